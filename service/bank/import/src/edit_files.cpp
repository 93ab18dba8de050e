/*
 * Applies import, replace or remove edits to a question bank, from files named on the command line
 * through edit_files or from text in memory through edit_text. Rows come from open_rows through
 * read_ahead_rows, each good row goes through apply into one bank_edit, and count and keep_key
 * tally the outcomes and collect audit keys. Nothing is committed until the last row is read, so a
 * reader error drops that file's edit whole. A bank that cannot be opened ends the run through
 * bank_open_failed; any other failure only counts the file as failed.
 */
#include "import/edit_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "import/edit_text.h"
#include "import/import_parsers.h"
#include "import/read_ahead_rows.h"
#include "import_progress.h"
#include "log/log.h"
#include "question/stored_norm.h"
#include "store/bank_location.h"
#include "store/bank_store.h"
#include "store/operator_store.h"

namespace chati::service {
namespace {

// Remove matches on the normalised question and the given answer only; import and replace hand
// over the whole row. The throw is reached only by a value outside the three kinds.
bank_edit::outcome apply(bank_edit& edit, edit_kind kind, const parsed_row& row) {
  switch (kind) {
    case edit_kind::import: return edit.add(row.row, row.norm);
    case edit_kind::replace: return edit.replace(row.row, row.norm);
    case edit_kind::remove: return edit.remove(row.norm, row.row.answer);
  }
  throw std::logic_error("unknown edit");
}

void count(edit_totals& totals, bank_edit::outcome outcome) {
  switch (outcome) {
    case bank_edit::outcome::added: ++totals.added; break;
    case bank_edit::outcome::merged: ++totals.merged; break;
    case bank_edit::outcome::replaced: ++totals.replaced; break;
    case bank_edit::outcome::removed: ++totals.removed; break;
    case bank_edit::outcome::unknown: ++totals.unknown; break;
  }
}

// The audit's key of the question a row changed; none for a row that changed nothing.
void keep_key(std::vector<std::int64_t>& keys, bank_edit::outcome outcome, const parsed_row& row) {
  // The key is taken from searched_norm of the row's norm rather than from the norm itself.
  if (outcome != bank_edit::outcome::unknown)
    keys.push_back(audit_question_key(searched_norm(row.norm)));
}

// One audit entry for a file done from the command line; the edit stays done if it cannot be
// written, with a word in the log.
void audit_file(const bank_location& bank, const std::string& author, edit_kind kind,
                const std::string& name, const edit_totals& file,
                const std::vector<std::int64_t>& keys) {
  // Indexed by the edit kind's integer value, so the labels must follow the order of edit_kind's
  // values.
  static constexpr const char* actions[] = {"命令行导入", "命令行导入（--replace）", "命令行删除"};
  std::string counts;
  // Puts a separator before every pair but the first, which finds counts empty; each kind then
  // gets its own two counters, and skipped is added for all three.
  auto add = [&counts](const char* what, std::size_t n) {
    counts += (counts.empty() ? "" : "，") + std::string(what) + " " + std::to_string(n);
  };
  switch (kind) {
    case edit_kind::import: add("新增", file.added), add("合并", file.merged); break;
    case edit_kind::replace: add("修改", file.replaced), add("不在题库", file.unknown); break;
    case edit_kind::remove: add("删除", file.removed), add("不在题库", file.unknown); break;
  }
  add("跳过", file.skipped);
  std::error_code ec;
  // An absolute path names the file whatever the working directory; when it cannot be made, ec is
  // set and the name is written as given.
  const auto path = std::filesystem::absolute(name, ec);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  try {
    // The operator store is opened per file; a runtime_error from opening or writing it is caught,
    // so the committed edit stands and the next files still run.
    open_operator_store(bank)->record_file_change(
        {0, now, author, actions[static_cast<int>(kind)], "",
         "文件 " + (ec ? name : path.string()) + "：" + counts, ""},
        keys);
  } catch (const std::runtime_error& e) {
    log_message("%s: done, but not written to the audit: %s\n", name.c_str(), e.what());
  }
}

// A type of its own lets edit_files tell a bank that cannot be opened, which ends the run, from
// the failure of one file.
struct bank_open_failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Edits with one file in one transaction; returns false (and the bank is unchanged) when it fails.
bool edit_file(const bank_location& bank, const std::string& name, edit_kind kind,
               const std::string& author, edit_totals& sum) {
  std::string error;
  const auto data = read_whole_file(name, error);
  if (!data) {
    log_message("%s: cannot read: %s\n", name.c_str(), error.c_str());
    return false;
  }
  auto opened = open_rows(
      *data, kind == edit_kind::remove ? answer_column::optional : answer_column::required);
  if (!opened.rows) {
    log_message("%s: %s\n", name.c_str(), opened.error.c_str());
    return false;
  }
  std::unique_ptr<bank_edit> edit;
  // Any runtime_error from looking for or opening the bank becomes bank_open_failed, which passes
  // out of edit_file uncaught.
  try {
    // A mistyped path would otherwise become an empty bank without a word: import says so on a
    // line of its own, remove has nothing to remove from.
    if (!bank.is_database() && !std::filesystem::exists(bank.file())) {
      if (kind == edit_kind::remove) throw bank_open_failed("no bank at " + bank.text());
      log_message("chati-server: no bank at %s yet: making a new one there\n", bank.text().c_str());
    }
    edit = begin_bank_edit(bank);
  } catch (const std::runtime_error& e) {
    throw bank_open_failed(e.what());
  }
  edit_totals file;
  std::vector<std::int64_t> keys;
  import_progress progress(name, data->size());
  try {
    // Declared inside the try so an exception of the reader thread, thrown again by next(), lands
    // in the catch below before any commit.
    read_ahead_rows rows(std::move(opened.rows));
    parsed_row row;
    std::size_t n = 0;
    while (rows.next(row)) {
      if (!row.error.empty()) {
        progress.message(name + ":" + std::to_string(row.line) + ": " + row.error);
        ++file.skipped;
      } else {
        const auto outcome = apply(*edit, kind, row);
        if (outcome == bank_edit::outcome::unknown) {
          progress.message(name + ":" + std::to_string(row.line) + ": not in the bank");
        }
        count(file, outcome);
        keep_key(keys, outcome, row);
      }
      // The progress counters, shared under a lock, are updated once every 1024 rows, and once
      // more after the loop for the last count.
      if (++n % 1024 == 0) progress.update(n, rows.offset());
    }
    progress.update(n, rows.offset());
    // Marked before commit so the progress line shows the bank being written while commit runs.
    progress.rows_done();
    edit->commit();
  } catch (const std::runtime_error& e) {
    // message erases any drawn progress line first, so the error stands on a line of its own.
    progress.message(name + ": not " + (kind == edit_kind::remove ? "removed" : "imported") + ": " +
                     e.what());
    return false;
  }
  // Only committed files are audited and added into the run's sum.
  audit_file(bank, author, kind, name, file, keys);
  sum.added += file.added;
  sum.merged += file.merged;
  sum.replaced += file.replaced;
  sum.removed += file.removed;
  sum.unknown += file.unknown;
  sum.skipped += file.skipped;
  return true;
}

}  // namespace

// Runs the same row loop as edit_file over text in memory, without progress or audit; problems
// past problems_kept are only counted. Errors from opening the bank or from the reader pass to the
// caller, and the commit comes only after the last row.
text_edit edit_text(const bank_location& bank, std::string_view data, edit_kind kind) {
  text_edit out;
  auto opened = open_rows(
      data, kind == edit_kind::remove ? answer_column::optional : answer_column::required);
  if (!opened.rows) {
    out.problems.push_back(opened.error);
    return out;
  }
  const auto edit = begin_bank_edit(bank);
  read_ahead_rows rows(std::move(opened.rows));
  parsed_row row;
  const auto problem = [&out](std::size_t line, std::string_view why) {
    if (out.problems.size() < problems_kept) {
      out.problems.push_back(std::to_string(line) + ": " + std::string(why));
    } else {
      ++out.more_problems;
    }
  };
  while (rows.next(row)) {
    if (!row.error.empty()) {
      problem(row.line, row.error);
      ++out.totals.skipped;
      continue;
    }
    const auto outcome = apply(*edit, kind, row);
    if (outcome == bank_edit::outcome::unknown) problem(row.line, "not in the bank");
    count(out.totals, outcome);
    keep_key(out.question_keys, outcome, row);
  }
  edit->commit();
  return out;
}

// A directory is refused with its own message before opening; a failed open reports the reason
// from errno.
std::optional<std::string> read_whole_file(const std::string& name, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) {
    error = "is a directory";
    return std::nullopt;
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string data;
  // A file of known size is read in one go: character by character, with the string growing as
  // it goes, reading took a tenth of an import.
  const auto size =
      std::filesystem::is_regular_file(name, ec) ? std::filesystem::file_size(name, ec) : 0;
  if (!ec && size > 0) {
    data.resize(size);
    in.read(data.data(), static_cast<std::streamsize>(size));
    // A file shorter than reported keeps only what was read: 100 bytes reported but 80 read leaves
    // 80. Clearing eof and fail lets the append go on; a bad stream is reported below.
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (!in.bad()) in.clear();
  }
  // What the size did not tell: a pipe, a file that grew meanwhile.
  data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  return data;
}

// Each file has its own transaction, so earlier files stay committed when a later one fails. A
// bank failure stops the loop, and files after it are not counted.
edit_totals edit_files(const bank_location& bank, const std::vector<std::string>& files,
                       edit_kind kind, const std::string& author) {
  edit_totals sum;
  for (const std::string& name : files) {
    ++sum.files;
    try {
      if (!edit_file(bank, name, kind, author, sum)) ++sum.failed;
    } catch (const bank_open_failed& e) {
      log_message("chati-server: %s\n", e.what());
      ++sum.failed;
      sum.bank_failed = true;
      break;
    }
  }
  return sum;
}

}  // namespace chati::service
