/*
 * Keeps each server's hourly traffic counts in the traffic_hour table of a bank file that must
 * already exist. The constructor opens the file for writing and creates the table if it is absent.
 * save writes a batch of hours and trims old ones in one transaction, and hours reads one server's
 * hours back in time order. Every database step runs inside sqlite_guarded with the bank's path,
 * and durations travel as text through durations_text and durations_of.
 */
#include <stdexcept>
#include <string>

#include "sqlite/stores.h"
#include "store/bank_errors.h"
#include "store/traffic_store.h"

namespace chati::service {
namespace {

// Outside the numbered layouts, like the bank's id: a server of this version adds it to a bank
// of any layout, and one of an older version ignores it.
constexpr const char* traffic_table =
    "CREATE TABLE IF NOT EXISTS traffic_hour("
    "  server TEXT NOT NULL,"
    "  hour_start INTEGER NOT NULL,"
    "  queries INTEGER NOT NULL,"
    "  answered INTEGER NOT NULL,"
    "  durations TEXT NOT NULL,"
    "  PRIMARY KEY(server, hour_start))";

class sqlite_traffic_store final : public traffic_store {
 public:
  // open_existing_bank_file refuses a missing file, so a traffic store never creates a bank. The
  // table is created on every open, which IF NOT EXISTS makes harmless when it is already there.
  explicit sqlite_traffic_store(const std::filesystem::path& bank)
      : bank_(bank), db_(open_existing_bank_file(bank)) {
    guarded([&] { sqlite_exec(db_.get(), traffic_table); });
  }

  void save(std::string_view server, const std::vector<traffic_hour>& hours,
            std::int64_t keep_since) override {
    guarded([&] {
      sqlite_transaction tx(db_.get());
      sqlite_statement put(db_.get(),
                           "INSERT OR REPLACE INTO traffic_hour(server, hour_start, queries, "
                           "answered, durations) VALUES(?1, ?2, ?3, ?4, ?5)");
      // INSERT OR REPLACE on the key (server, hour_start) lets a server send an hour again: the
      // newest counts replace the row instead of adding to it.
      for (const traffic_hour& h : hours) {
        const std::string durations = durations_text(h.durations);
        put.run({server, h.start, static_cast<std::int64_t>(h.queries),
                 static_cast<std::int64_t>(h.answered), durations});
      }
      // The trim ignores server, so hours of every server that started before keep_since are
      // deleted, in the same transaction as the writes.
      sqlite_statement(db_.get(), "DELETE FROM traffic_hour WHERE hour_start < ?1")
          .run({keep_since});
      tx.commit();
    });
  }

  std::vector<traffic_hour> hours(std::string_view server, std::int64_t since) override {
    return guarded([&] {
      sqlite_statement st(db_.get(),
                          "SELECT hour_start, queries, answered, durations FROM traffic_hour "
                          "WHERE server = ?1 AND hour_start >= ?2 ORDER BY hour_start");
      st.bind({server, since});
      std::vector<traffic_hour> out;
      // Counts come back from SQLite's signed integers cast to uint64. Durations text that does
      // not parse becomes an empty list.
      while (st.step()) {
        out.push_back({st.integer(0), static_cast<std::uint64_t>(st.integer(1)),
                       static_cast<std::uint64_t>(st.integer(2)), durations_of(st.text(3))});
      }
      return out;
    });
  }

 private:
  template <typename Work>
  auto guarded(Work work) -> decltype(work()) {
    return sqlite_guarded(bank_, std::move(work));
  }

  std::filesystem::path bank_;
  sqlite_connection db_;
};

}  // namespace

std::unique_ptr<traffic_store> open_sqlite_traffic_store(const std::filesystem::path& bank) {
  return std::make_unique<sqlite_traffic_store>(bank);
}

}  // namespace chati::service
