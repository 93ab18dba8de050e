#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "http/http_answer.h"
#include "store/bank_location.h"

namespace chati::service {

// The bank file as a download from the console: a copy made as `chati-server backup` makes it
// (one consistent state of the bank, with an identity of its own) into a hidden file of `folder`,
// sent from there a piece at a time and removed once sent or when the connection drops; copies
// left by a server that ended without removing them go when a server starts on the folder. One at
// a time per server: a copy of a large bank is costly.
class bank_download {
 public:
  explicit bank_download(std::filesystem::path folder);

  struct copy {
    http_answer answer;  // the file as an attachment, named after the bank and the local time
    std::string file_name;
    std::uintmax_t bytes = 0;
  };
  // Makes the copy; slow (the whole bank is read): call it off the students' loops. Throws
  // http_error 409 while another copy is made or sent and for a PostgreSQL bank (pg_dump backs it
  // up), std::runtime_error when the copy cannot be made.
  copy make(const bank_location& bank);

 private:
  std::filesystem::path folder_;
  // Shared with the answers being sent, which may outlive the console.
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace chati::service
