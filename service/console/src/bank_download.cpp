#include "bank_download.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <string_view>
#include <system_error>
#include <utility>

#include "console_page_parts.h"
#include "console_sessions.h"
#include "http/http_error.h"
#include "log/log.h"
#include "store/bank_backup.h"

namespace chati::service {
namespace {

// Held by the connection sending the copy: when it lets go, the copy goes and the next may start.
struct copy_in_progress {
  copy_in_progress(std::shared_ptr<std::atomic<bool>> flag, std::filesystem::path where)
      : busy(std::move(flag)), file(std::move(where)) {}
  copy_in_progress(const copy_in_progress&) = delete;
  copy_in_progress& operator=(const copy_in_progress&) = delete;

  std::shared_ptr<std::atomic<bool>> busy;
  std::filesystem::path file;
  ~copy_in_progress() {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    busy->store(false);
  }
};

// A name every browser keeps as it is: the bank file's own name, other characters as '_'.
std::string download_name(const std::filesystem::path& bank) {
  std::string name = bank.stem().string();
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) c = '_';
  }
  return (name.empty() ? "bank" : name) + "-" + local_time(std::time(nullptr), "%Y%m%d-%H%M%S") +
         ".sqlite";
}

constexpr std::string_view copy_prefix = ".chati-download-";

// A copy is named after the server making it, `.chati-download-PID-TOKEN` (and SQLite's
// `….partial.PID` while it is written), so that a server starting can tell the copies of servers
// that ended without removing them (killed, a power cut) from those of servers still running on
// the same folder.
bool left_by_an_ended_server(const std::string& name) {
  if (!name.starts_with(copy_prefix)) return false;
  const char* first = name.data() + copy_prefix.size();
  const char* last = name.data() + name.size();
  pid_t pid = 0;
  const auto [after, error] = std::from_chars(first, last, pid);
  if (error != std::errc() || after == last || *after != '-' || pid <= 0) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void remove_copies_of_ended_servers(const std::filesystem::path& folder) {
  std::error_code error;
  int removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code ignored;
    if (left_by_an_ended_server(entry.path().filename().string()) &&
        std::filesystem::remove(entry.path(), ignored))
      ++removed;
  }
  if (removed > 0) {
    log_message("chati-server: removed %d backup copies left in %s by servers that ended\n",
                removed, folder.c_str());
  }
}

}  // namespace

bank_download::bank_download(std::filesystem::path folder) : folder_(std::move(folder)) {
  remove_copies_of_ended_servers(folder_);
}

bank_download::copy bank_download::make(const bank_location& bank) {
  if (bank.is_database()) {
    throw http_error(
        409, "PostgreSQL 题库请在主库上用 pg_dump 备份：" + pg_dump_command(bank, "chati.dump"));
  }
  if (busy_->exchange(true)) {
    throw http_error(409, "已有一个备份正在生成或下载，请等它完成后再试。");
  }
  // From here on the hold clears the flag and removes the file, whatever happens.
  auto hold = std::make_shared<copy_in_progress>(
      busy_, folder_ / (std::string(copy_prefix) + std::to_string(::getpid()) + "-" +
                        random_token().substr(0, 16)));
  const backup_summary made = back_up_bank(bank, hold->file);
  copy out;
  out.file_name = download_name(bank.file());
  out.bytes = made.bytes;
  out.answer.content_type = "application/vnd.sqlite3";
  out.answer.headers.emplace_back("Content-Disposition",
                                  "attachment; filename=\"" + out.file_name + "\"");
  out.answer.headers.emplace_back("Cache-Control", "no-store");
  out.answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  out.answer.file = answer_file{hold->file, hold};
  return out;
}

}  // namespace chati::service
