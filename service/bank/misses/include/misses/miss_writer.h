#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "misses/hourly_traffic.h"
#include "misses/miss_recorder.h"
#include "question/question_index.h"
#include "store/bank_location.h"
#include "store/miss_store.h"

namespace chati::service {

struct miss_writer_settings {
  // How often what was counted is written to the bank; also once more at stop.
  std::chrono::milliseconds interval{5000};
  // Kept entries looked at a write for whether the index answers them now.
  std::size_t checked_per_write = 200;
  // What the bank keeps: past it, the least asked go at each write.
  miss_bounds bounds;
  // The server's traffic by hour, kept in the bank under `server_name` (none: not kept). Read
  // back when the writer starts, written at each write after that (the hours since the last one),
  // and trimmed to the hours kept, whichever server wrote them.
  hourly_traffic* traffic = nullptr;
  std::string server_name;
};

// Writes what a recorder counted to the bank in batches, off the request path, on a thread of its
// own; with the same thread and period, keeps the server's traffic by hour there. Kept entries that
// the index answers by now (imported since they were asked) are dropped from the bank a page at a
// time, one page a write. While the bank cannot be written, batches stay in the recorder (within
// its bound) and are written later.
class miss_writer {
 public:
  // `bank` is where the entries go: the SQLite file, or the PostgreSQL primary. The recorder (none:
  // only the traffic is kept), the index and the settings' traffic must outlive the writer.
  miss_writer(miss_recorder* recorder, bank_location bank, const question_index& index,
              miss_writer_settings settings = {});
  ~miss_writer();  // stops, writing what is left
  miss_writer(const miss_writer&) = delete;
  miss_writer& operator=(const miss_writer&) = delete;

  void start();
  // Writes what is left and waits for the thread.
  void stop();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace chati::service
