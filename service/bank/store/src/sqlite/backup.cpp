#include <unistd.h>

#include <system_error>

#include "postgres/connection.h"
#include "sqlite/connection.h"
#include "sqlite/schema.h"
#include "store/bank_backup.h"

namespace chati::service {
namespace {

namespace fs = std::filesystem;

// The copy's own identity: where the bank keeps a random id, the copy gets a new one.
void give_copy_its_own_identity(sqlite3* copy) {
  if (sqlite_number(
          copy, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'bank_id'") > 0)
    sqlite_exec(copy, "UPDATE bank_id SET id = lower(hex(randomblob(16)))");
}

}  // namespace

// The parts of a postgresql:// URL pg_dump wants, as the logs show the bank.
std::string pg_dump_command(const bank_location& bank, const fs::path& file) {
  std::string shown = url_without_password(bank.text());  // postgresql://USER@HOST:PORT/DATABASE
  std::string_view rest = std::string_view(shown).substr(shown.find("://") + 3);
  const auto at = rest.find('@');
  const std::string_view user = at == std::string_view::npos ? "" : rest.substr(0, at);
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  const std::string_view host_port = rest.substr(0, rest.find('/'));
  const std::string_view database =
      rest.find('/') == std::string_view::npos ? "" : rest.substr(rest.find('/') + 1);
  const auto colon = host_port.rfind(':');
  std::string command = "pg_dump -Fc";
  command += " -h " + std::string(host_port.substr(0, colon));
  if (colon != std::string_view::npos) command += " -p " + std::string(host_port.substr(colon + 1));
  if (!user.empty()) command += " -U " + std::string(user);
  command += " -f " + file.string() + " " + std::string(database);
  return command;
}

backup_summary back_up_bank(const bank_location& bank, const fs::path& file) {
  if (bank.is_database()) {
    throw backup_by_pg_dump(
        "a PostgreSQL bank is backed up with PostgreSQL's pg_dump, on the "
        "primary: " +
        pg_dump_command(bank, file));
  }
  const fs::path source_path = bank.file();
  std::error_code ec;
  if (fs::equivalent(source_path, file, ec))
    throw std::runtime_error(file.string() + " is the bank itself");
  if (fs::is_directory(file, ec)) throw std::runtime_error(file.string() + " is a directory");
  const sqlite_connection source = open_bank_file_for_reading(source_path);

  const fs::path partial = file.string() + ".partial." + std::to_string(getpid());
  fs::remove(partial, ec);
  backup_summary summary;
  try {
    const sqlite_connection copy = sqlite_open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_busy_timeout(copy.get(), 10000);
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.get(), "main");
    if (backup == nullptr) throw std::runtime_error(sqlite3_errmsg(copy.get()));
    // All pages in one step: the source is read in one transaction, so the copy is one state of
    // the bank. An import that commits meanwhile waits for it (readers are never held up).
    int status;
    do {
      status = sqlite3_backup_step(backup, -1);
      if (status == SQLITE_BUSY || status == SQLITE_LOCKED) sqlite3_sleep(50);
    } while (status == SQLITE_BUSY || status == SQLITE_LOCKED || status == SQLITE_OK);
    sqlite3_backup_finish(backup);
    if (status != SQLITE_DONE) throw std::runtime_error(sqlite3_errstr(status));
    give_copy_its_own_identity(copy.get());
    summary.questions = sqlite_number(copy.get(), "SELECT count(*) FROM question");
  } catch (const std::runtime_error& e) {
    fs::remove(partial, ec);
    throw std::runtime_error("cannot back up " + source_path.string() + " to " + file.string() +
                             ": " + e.what());
  }
  // SQLite synced the copy to disk as it committed: renamed whole, a crash leaves the old file
  // or the new one.
  fs::rename(partial, file, ec);
  if (ec) {
    fs::remove(partial);
    throw std::runtime_error("cannot write " + file.string() + ": " + ec.message());
  }
  summary.bytes = fs::file_size(file, ec);
  return summary;
}

}  // namespace chati::service
