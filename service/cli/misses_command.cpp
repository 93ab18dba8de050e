/*
 * Implements chati-server misses, which works on the bank's counts of unanswered questions in two
 * modes. By default it asks the miss store for the top N entries, optionally only recent ones, and
 * prints them as CSV or JSON Lines with empty answer columns to be filled in and imported. With
 * --forget it reads questions from files in import's format and drops their keys from the miss
 * store file by file. It also records one operator audit entry for each file. Errors end with
 * status 1, usage errors with 2.
 */
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "command_line.h"
#include "import/edit_files.h"
#include "import/listed_questions.h"
#include "store/miss_store.h"
#include "store/operator_store.h"

namespace chati::service {
namespace {

constexpr const char* help_text =
    "Usage: chati-server misses [--bank BANK] [--top N] [--since DAYS] [--format csv|json]\n"
    "       chati-server misses [--bank BANK] --forget FILE...\n"
    "\n"
    "Lists the questions the bank could not answer, most asked first, as the servers counted\n"
    "them (a question is counted under its normalised form, with one example as asked).\n"
    "\n"
    "  --bank BANK      a bank file or a postgresql:// URL (the primary)\n"
    "  --top N          at most N questions (default: 100)\n"
    "  --since DAYS     only questions asked in the last DAYS days\n"
    "  --format FORMAT  csv (default) or json (JSON Lines)\n"
    "  --forget FILE... drop the questions listed in these files (the format import reads,\n"
    "                   the answer column optional): they will not be answered\n"
    "  -h, --help       show this help\n"
    "\n"
    "The CSV is ready to be filled in and imported: its columns are question, answer, options\n"
    "and type, then count, first_seen and last_seen (UTC), which import ignores. A question\n"
    "starting with =, +, -, @ or a tab has a ' before it, so that a spreadsheet does not run it\n"
    "as a formula; import takes it away. Once imported, a question leaves the list as soon as a\n"
    "running server finds it answered.\n";

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// gmtime_r gives UTC to match the trailing Z, and the 20-character result fits in 32 bytes.
std::string utc_text(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

// A CSV field, quoted when it holds a separator, a quote or a line break (RFC 4180). A text that
// a spreadsheet would run as a formula (=, +, -, @, a tab or a carriage return first: what students
// typed) gets a ' before it, which spreadsheets show as text and import takes away again.
std::string csv_field(std::string_view text) {
  std::string cell;
  // Only the first byte is checked, and the ' is added before quoting, so =a,b comes out as
  // "'=a,b".
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    cell = "'";
  cell += text;
  // A field with no comma, quote or line break goes out bare: 2+2 stays 2+2, while -1 becomes '-1.
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string out = "\"";
  for (const char c : cell) {
    // Each quote is doubled inside the quoted field, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void print_csv(const std::vector<miss_entry>& misses) {
  std::printf("question,answer,options,type,count,first_seen,last_seen\n");
  for (const miss_entry& m : misses) {
    // The empty answer, options and type columns leave each row ready to fill in, and count is
    // cast to long long to match %lld.
    std::printf("%s,,,,%lld,%s,%s\n", csv_field(m.example).c_str(), static_cast<long long>(m.count),
                utc_text(m.first_seen).c_str(), utc_text(m.last_seen).c_str());
  }
}

void print_json_lines(const std::vector<miss_entry>& misses) {
  for (const miss_entry& m : misses) {
    // ordered_json keeps the keys in this order. Unlike the CSV, each line also carries nearest
    // and nearest_score.
    const nlohmann::ordered_json line = {{"question", m.example},
                                         {"answer", ""},
                                         {"options", ""},
                                         {"type", ""},
                                         {"count", m.count},
                                         {"first_seen", utc_text(m.first_seen)},
                                         {"last_seen", utc_text(m.last_seen)},
                                         {"nearest", m.nearest},
                                         {"nearest_score", m.nearest_score}};
    // The replace error handler writes invalid UTF-8 in an example as replacement characters
    // instead of throwing, so one bad question does not end the listing.
    std::printf(
        "%s\n",
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  }
}

// The keys of the questions listed in files; bad rows are reported as FILE:LINE: reason.
bool keys_in_files(const std::vector<std::string>& files, std::vector<std::string>& keys) {
  // An unreadable file, or a listing that reports an error, makes the result false, yet the keys
  // found are still appended. Rows with problems are printed but do not change the result.
  bool all_read = true;
  for (const std::string& name : files) {
    std::string error;
    const auto data = read_whole_file(name, error);
    // A read failure becomes a listing with no keys and an error, so both kinds of failure are
    // reported the same way.
    const listed_questions listed =
        data ? questions_listed_in(*data) : listed_questions{{}, {}, "cannot read: " + error};
    if (!listed.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), listed.error.c_str());
      all_read = false;
    }
    for (const std::string& problem : listed.problems)
      std::fprintf(stderr, "%s:%s\n", name.c_str(), problem.c_str());
    keys.insert(keys.end(), listed.keys.begin(), listed.keys.end());
  }
  return all_read;
}

int run(int argc, char** argv) {
  CLI::App app;
  app.set_help_flag();
  bool help = false;
  std::string bank, format = "csv";
  std::size_t top = 100;
  double since_days = 0;
  std::vector<std::string> forget;
  app.add_flag("-h,--help", help);
  auto* bank_option = app.add_option("--bank", bank);
  // --top must be between 1 and 10000000 and --since between 0 and 36500 days; CLI11 reports other
  // values as usage errors.
  app.add_option("--top", top)->check(CLI::Range(std::size_t{1}, std::size_t{10000000}));
  auto* since_option = app.add_option("--since", since_days)->check(CLI::Range(0.0, 36500.0));
  app.add_option("--format", format)->check(CLI::IsMember({"csv", "json"}));
  // expected(1, -1) makes --forget take one or more files.
  app.add_option("--forget", forget)->expected(1, -1);
  if (const auto status = parse_command_line(app, "misses", argc, argv)) return *status;
  if (help) {
    std::fputs(help_text, stdout);
    return 0;
  }
  if (bank_option->count() && bank.empty())
    return usage_error("misses", "--bank needs a file or a URL");
  try {
    const bank_location location = chosen_bank(bank);
    const auto store = open_miss_store(location);
    // --forget ends the command here, so --top, --since and --format are parsed but not used with
    // it.
    if (!forget.empty()) {
      bool all_read = true;
      std::size_t gone = 0, listed = 0;
      const auto audit = open_operator_store(location);
      for (const std::string& file : forget) {
        std::vector<std::string> keys;
        // keys_in_files runs before && so that every file is read even after one has failed.
        all_read = keys_in_files({file}, keys) && all_read;
        // forget returns how many keys were among the misses, and keys.size() - file_gone is the
        // rest. For example, 10 listed and 7 forgotten leaves 3 not among them.
        const std::size_t file_gone = store->forget(keys);
        gone += file_gone;
        listed += keys.size();
        // One audit entry a file, as for import and remove.
        std::error_code ec;
        // With the error_code overload, absolute does not throw; when it fails, the audit names
        // the file as it was given.
        const auto path = std::filesystem::absolute(file, ec);
        // Each audit entry carries only this file's counts, not the running totals.
        audit->record({0, unix_seconds_now(), os_user(), "命令行忽略未答", "",
                       "文件 " + (ec ? file : path.string()) + "：忽略 " +
                           std::to_string(file_gone) + "，不在未答中 " +
                           std::to_string(keys.size() - file_gone)});
      }
      std::printf("%zu forgotten, %zu not among the unanswered questions\n", gone, listed - gone);
      // Returns 1 when any file could not be read whole, even though the keys from the other files
      // were forgotten.
      return all_read ? 0 : 1;
    }
    std::optional<std::int64_t> since;
    if (since_option->count()) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      // Days become seconds before now, truncated to whole seconds: --since 1.5 gives now -
      // 129600.
      since = now - static_cast<std::int64_t>(since_days * 86400);
    }
    const std::vector<miss_entry> misses = store->top(top, since);
    format == "json" ? print_json_lines(misses) : print_csv(misses);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chati-server misses: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

extern const command misses_command{
    "misses", "list the questions the bank could not answer, most asked first", run};

}  // namespace chati::service
