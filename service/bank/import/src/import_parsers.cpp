/*
 * Turns an import file's bytes into question rows. open_rows sniffs the file: kinds that are not
 * text are refused with a message, xlsx workbooks are read through sheet_reader, and text gets an
 * encoding from detect_encoding, loses its byte-order mark, and is read as JSON Lines when its
 * first non-blank character is '{', as CSV otherwise. csv_reader splits CSV text into records,
 * csv_rows maps header-named columns onto the question fields and jsonl_rows parses one object a
 * line; both decode through field_decoder and end each row with finish_row. A bad row comes back
 * with its error set instead of ending the read, so callers skip it and go on.
 */
#include "import/import_parsers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "file_kind.h"
#include "question/choice.h"
#include "question/normalize.h"
#include "question/pasted_options.h"
#include "question/stored_norm.h"
#include "sheet_records.h"
#include "text/gb18030.h"
#include "text/utf8.h"
#include "xlsx_sheet.h"

namespace chati::service {
namespace {

// Bound on each trimmed field, checked by finish_row.
constexpr std::size_t max_text_bytes = 64 * 1024;
// A JSON line past this holds more than a row's texts can be; parsing it would take memory many
// times its size.
constexpr std::size_t max_json_line_bytes = std::size_t{1} << 20;
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
constexpr std::string_view gb18030_bom = "\x84\x31\x95\x33";

// Text without such bytes is plain ASCII and needs no decoding check beyond UTF-8.
bool has_high_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Strips, from both ends, ASCII space and the bytes from tab to carriage return, plus the two
// three-byte sequences is_ws knows, one of them utf8_bom. is_ws gives the width of the space
// starting at i, or 0.
std::string_view trim(std::string_view s) {
  auto is_ws = [](std::string_view t, std::size_t i) -> std::size_t {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (t.substr(i).starts_with("\xE3\x80\x80") || t.substr(i).starts_with(utf8_bom)) return 3;
    return 0;
  };
  for (;;) {
    if (s.empty()) return s;
    if (std::size_t n = is_ws(s, 0)) {
      s.remove_prefix(n);
      continue;
    }
    const std::size_t last = s.size() - 1;
    // At the last byte only a one-byte space can match, since a three-byte one needs three bytes
    // from its start; those are looked for from size minus 3 below.
    if (is_ws(s, last)) {
      s.remove_suffix(1);
      continue;
    }
    if (s.size() >= 3 && is_ws(s, s.size() - 3) == 3) {
      s.remove_suffix(3);
      continue;
    }
    return s;
  }
}

// Why an answer given as letters ("B", "A、C") does not fit the question's options, or nothing.
std::string check_letter_answer(const question_row& r) {
  // No letters means the answer is not given as option letters, and there is nothing to check.
  const auto letters = answer_letters(r.answer);
  if (!letters) return {};
  // Options may also come inside the question text, as pasted from an exam page.
  const std::vector<pasted_option> options = r.options.empty()
                                                 ? split_pasted_options(r.question).options
                                                 : parse_stored_options(r.options);
  if (options.empty()) {
    if (!r.options.empty())
      return "answer " + *letters + " names options, but the options cannot be read";
    // Without options, a letter answer is refused only when the type holds the character searched
    // for here; otherwise it passes.
    if (r.type.find("选") != std::string::npos)
      return "answer " + *letters + " names options, but the question has none";
    return {};
  }
  for (char letter : *letters) {
    // Letters before 'A' wrap to a huge index and fail too. With options A to C, an answer D gives
    // index 3, not below 3, so the row is refused naming the last option's letter.
    if (static_cast<std::size_t>(letter - 'A') >= options.size()) {
      return std::string("answer names option ") + letter + ", but the options are only A to " +
             options.back().letter;
    }
  }
  return {};
}

// Trims the row, checks it and computes its normalised question; returns the reason it is bad.
std::string finish_row(parsed_row& out, answer_column answers) {
  // The order matters: every field is trimmed before its NUL and length checks, and the norm is
  // made only from trimmed, checked text. An empty result means the row is good.
  question_row& r = out.row;
  for (std::string* field : {&r.question, &r.answer, &r.options, &r.type}) {
    *field = std::string(trim(*field));
    if (field->find('\0') != std::string::npos) return "text contains a NUL character";
    if (field->size() > max_text_bytes) return "text longer than 64 KiB";
  }
  if (r.question.empty()) return "missing question";
  if (r.answer.empty() && answers == answer_column::required) return "missing answer";
  // An empty norm means nothing in the question could be matched against the bank, so such a row
  // is refused.
  out.norm = stored_norm(r.question, r.answer, r.options);
  if (out.norm.empty()) return "question has no letters or digits to match";
  return check_letter_answer(r);
}

// Empties a row for the next one, keeping its strings' memory.
void clear(parsed_row& row) {
  for (std::string* field : {&row.row.question, &row.row.answer, &row.row.options, &row.row.type,
                             &row.norm, &row.error}) {
    field->clear();
  }
  row.line = 0;
}

// Decodes the bytes of one field or line in the file's encoding.
class field_decoder {
 public:
  // The GB18030 decoder exists only for files read as GBK, and decode calls it only for bytes past
  // ASCII.
  explicit field_decoder(text_encoding enc) : enc_(enc) {
    if (enc_ == text_encoding::gb18030) gb_.emplace();
  }
  std::optional<std::string> decode(std::string_view bytes) {
    if (enc_ == text_encoding::utf8 || !has_high_byte(bytes)) {
      if (is_valid_utf8(bytes)) return std::string(bytes);
      return std::nullopt;
    }
    return gb_->decode(bytes);
  }
  const char* failure() const {
    return enc_ == text_encoding::utf8 ? "bytes that are not UTF-8"
                                       : "bytes that are not GBK/GB18030";
  }
  // Whether these texts of one line, in a file read as GBK, are UTF-8 instead: every one with
  // bytes past ASCII is valid UTF-8. Read as GBK, such a line would go in as gibberish.
  template <typename Texts>
  bool utf8_in_gbk(const Texts& texts) const {
    // Example: in a GBK file, a line whose only text past ASCII is valid UTF-8 gives true and is
    // refused; a line of plain ASCII gives false, since any stays false.
    if (enc_ != text_encoding::gb18030) return false;
    bool any = false;
    for (const auto& text : texts) {
      if (!has_high_byte(text)) continue;
      if (!is_valid_utf8(text)) return false;
      any = true;
    }
    return any;
  }
  static constexpr const char* utf8_in_gbk_failure = "text in UTF-8 in a file read as GBK";

 private:
  text_encoding enc_;
  std::optional<gb18030_decoder> gb_;
};

// The ' that `misses` puts before a CSV cell a spreadsheet would run as a formula.
void drop_formula_guard(std::string& cell) {
  // Only a quote before one of these six characters is dropped: a cell holding a quote and then
  // =SUM loses the quote, while one holding a quote and then abc keeps it.
  if (cell.size() >= 2 && cell[0] == '\'' &&
      std::string_view("=+-@\t\r").find(cell[1]) != std::string_view::npos) {
    cell.erase(0, 1);
  }
}

enum class column { question, answer, options, type, other };

column column_named(std::string name) {
  // Only ASCII capitals are lowered, so Question and QUESTION match while other bytes stay as they
  // are.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (name == "question" || name == "题目" || name == "问题") return column::question;
  if (name == "answer" || name == "答案") return column::answer;
  if (name == "options" || name == "选项") return column::options;
  if (name == "type" || name == "题型" || name == "类型") return column::type;
  return column::other;
}

// The rows of a CSV file or of a sheet: a header row naming the columns, then one question a row.
class csv_rows : public row_reader {
 public:
  // `unit` is what a record's number counts in messages: "line" or "row".
  csv_rows(std::unique_ptr<record_source> records, const char* unit, text_encoding enc,
           answer_column answers)
      : reader_(std::move(records)), unit_(unit), decoder_(enc), answers_(answers) {}

  // Reads the header; returns why the file cannot be read, or nothing.
  std::string read_header() {
    // Every header cell must decode, even of a column that is not read, and the names found are
    // listed in the message for a missing column.
    csv_record header;
    if (!reader_->next(header)) return "empty file: no header row";
    if (!header.error.empty())
      return unit_ + " " + std::to_string(header.line) + ": " + header.error;
    std::string found;
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
      auto name = decoder_.decode(header.fields[i]);
      if (!name)
        return unit_ + " " + std::to_string(header.line) + ": header has " + decoder_.failure();
      const std::string trimmed(trim(*name));
      found += (found.empty() ? "" : ", ") + trimmed;
      const column c = column_named(trimmed);
      // The first column with a name wins; a later one with the same name is ignored.
      if (c != column::other && !index_[static_cast<int>(c)]) index_[static_cast<int>(c)] = i;
    }
    // Columns with other names are not read but still count towards the width every record must
    // have.
    width_ = header.fields.size();
    for (column need : {column::question, column::answer}) {
      if (need == column::answer && answers_ == answer_column::optional) continue;
      if (!index_[static_cast<int>(need)]) {
        return std::string("missing column \"") +
               (need == column::question ? "question" : "answer") +
               "\" in the header row (found: " + found + ")";
      }
    }
    return {};
  }

  // Returns false only at the end of the records; every other record becomes a row carrying its
  // line, and the first problem found is its error, in the order record, encoding, width,
  // decoding, then finish_row.
  bool next(parsed_row& out) override {
    if (!reader_->next(record_)) return false;
    clear(out);
    out.line = record_.line;
    if (!record_.error.empty()) {
      out.error = record_.error;
      return true;
    }
    if (decoder_.utf8_in_gbk(record_.fields)) {
      out.error = field_decoder::utf8_in_gbk_failure;
      return true;
    }
    if (record_.fields.size() != width_) {
      out.error = "expected " + std::to_string(width_) + " fields, found " +
                  std::to_string(record_.fields.size());
      return true;
    }
    std::string* targets[] = {&out.row.question, &out.row.answer, &out.row.options, &out.row.type};
    // index_ and targets both follow the order of the column enum: question, answer, options,
    // type.
    for (int c = 0; c < 4; ++c) {
      if (!index_[c]) continue;
      auto text = decoder_.decode(record_.fields[*index_[c]]);
      if (!text) {
        out.error = decoder_.failure();
        return true;
      }
      *targets[c] = std::move(*text);
      // Only CSV text counts its records in lines; cells of a sheet keep a leading quote.
      if (unit_ == "line") drop_formula_guard(*targets[c]);
    }
    out.error = finish_row(out, answers_);
    return true;
  }

  std::size_t offset() const override { return reader_->offset(); }

 private:
  std::unique_ptr<record_source> reader_;
  std::string unit_;
  field_decoder decoder_;
  answer_column answers_;
  csv_record record_;
  // Indexed by the column enum's value; empty where the header has no such column.
  std::optional<std::size_t> index_[4];
  std::size_t width_ = 0;
};

// JSON Lines are parsed by the JSON library the service writes its answers with.
class jsonl_rows : public row_reader {
 public:
  jsonl_rows(std::string_view data, text_encoding enc, answer_column answers)
      : data_(data), decoder_(enc), answers_(answers) {}

  // Blank lines give no row but still move line_ on, so numbers in messages match the file's
  // lines.
  bool next(parsed_row& out) override {
    for (;;) {
      if (pos_ >= data_.size()) return false;
      std::size_t end = data_.find('\n', pos_);
      if (end == std::string_view::npos) end = data_.size();
      std::string_view line = data_.substr(pos_, end - pos_);
      // After a last line without a newline this goes one past the end, which offset() clamps.
      pos_ = end + 1;
      const std::size_t number = line_++;
      if (trim(line).empty()) continue;
      clear(out);
      out.line = number;
      // The length is checked before decoding and parsing, so an overlong line costs nothing more.
      if (line.size() > max_json_line_bytes) {
        out.error = "line longer than 1 MiB";
        return true;
      }
      if (decoder_.utf8_in_gbk(std::array<std::string_view, 1>{line})) {
        out.error = field_decoder::utf8_in_gbk_failure;
        return true;
      }
      auto text = decoder_.decode(line);
      if (!text) {
        out.error = decoder_.failure();
      } else {
        out.error = parse(*text, out.row);
        if (out.error.empty()) out.error = finish_row(out, answers_);
      }
      return true;
    }
  }

  std::size_t offset() const override { return std::min(pos_, data_.size()); }

 private:
  // A number stands for its text; options may come as an array, one option a line.
  static std::string parse(const std::string& line, question_row& row) {
    // Without exceptions: a bad line is an ordinary row, reported and skipped. The parser also
    // refuses an escaped surrogate without its pair, which would not be UTF-8.
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) return "not valid JSON";
    if (!value.is_object()) return "not a JSON object";
    const char* names[] = {"question", "answer", "options", "type"};
    std::string* targets[] = {&row.question, &row.answer, &row.options, &row.type};
    for (int c = 0; c < 4; ++c) {
      const auto field = value.find(names[c]);
      if (field == value.end() || field->is_null()) continue;
      if (c == 2 && field->is_array()) {
        bool first = true;
        for (const auto& option : *field) {
          if (option.is_null()) continue;
          // exchange returns the old value, so a newline goes before every option but the first.
          if (!std::exchange(first, false)) *targets[c] += '\n';
          *targets[c] += option.is_string() ? option.get_ref<const std::string&>() : option.dump();
        }
      } else if (field->is_string()) {
        *targets[c] = field->get_ref<const std::string&>();
      } else if (field->is_number()) {
        *targets[c] = field->dump();
      } else {
        return std::string("\"") + names[c] + "\" is not text";
      }
    }
    return "";
  }

  std::string_view data_;
  field_decoder decoder_;
  answer_column answers_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

// A GB18030 byte-order mark decides at once, as does a file that is valid UTF-8 throughout.
// Otherwise each line with bytes past ASCII votes: UTF-8 if valid as such, GBK if the decoder
// takes it, neither if both fail. Three GBK lines against one UTF-8 line give GB18030; a tie goes
// to UTF-8.
text_encoding detect_encoding(std::string_view data) {
  if (data.starts_with(gb18030_bom)) return text_encoding::gb18030;
  if (is_valid_utf8(data)) return text_encoding::utf8;
  gb18030_decoder gb;
  std::size_t utf8_lines = 0, gb_lines = 0;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find('\n', pos);
    if (end == std::string_view::npos) end = data.size();
    const std::string_view line = data.substr(pos, end - pos);
    pos = end + 1;
    if (!has_high_byte(line)) continue;
    if (is_valid_utf8(line)) {
      ++utf8_lines;
    } else if (gb.decode(line)) {
      ++gb_lines;
    }
  }
  return gb_lines > utf8_lines ? text_encoding::gb18030 : text_encoding::utf8;
}

// Reading goes on after the first newline from the record's start, and the next record is numbered
// one past the line it began on.
void csv_reader::resume_after_line(std::size_t start, std::size_t start_line) {
  const std::size_t nl = data_.find('\n', start);
  pos_ = nl == std::string_view::npos ? data_.size() : nl + 1;
  line_ = start_line + 1;
}

// Reads one field at pos_; returns true when the record goes on (a comma followed).
bool csv_reader::read_field(std::string& field, std::string& error) {
  const std::size_t n = data_.size();
  // A quoted field runs to a quote that is not doubled: a doubled quote gives one quote, so a"b
  // comes from its quoted, doubled form. Newlines inside are kept and counted into line_.
  if (pos_ < n && data_[pos_] == '"') {
    ++pos_;
    for (;;) {
      const std::size_t q = data_.find('"', pos_);
      if (q == std::string_view::npos) {
        error = "quoted field is never closed";
        return false;
      }
      const std::string_view part = data_.substr(pos_, q - pos_);
      line_ += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
      field.append(part);
      pos_ = q + 1;
      if (pos_ < n && data_[pos_] == '"') {
        field.push_back('"');
        ++pos_;
        continue;
      }
      break;
    }
    // After the closing quote only a comma, LF, CRLF or the end of the data may follow.
    if (pos_ >= n) return false;
    if (data_[pos_] == ',') {
      ++pos_;
      return true;
    }
    if (data_[pos_] == '\n' || (data_[pos_] == '\r' && pos_ + 1 < n && data_[pos_ + 1] == '\n')) {
      pos_ += data_[pos_] == '\r' ? 2 : 1;
      ++line_;
      return false;
    }
    error = "text after the closing quote of a field";
    return false;
  }
  const std::size_t start = pos_;
  // An unquoted field runs to a comma or LF, and a carriage return before LF is dropped, so abc
  // before CRLF gives abc.
  while (pos_ < n && data_[pos_] != ',' && data_[pos_] != '\n') {
    if (data_[pos_] == '"') {
      error = "quote inside an unquoted field";
      return false;
    }
    ++pos_;
  }
  std::size_t end = pos_;
  if (pos_ < n && data_[pos_] == '\n' && end > start && data_[end - 1] == '\r') --end;
  field.assign(data_.substr(start, end - start));
  if (pos_ >= n) return false;
  if (data_[pos_] == ',') {
    ++pos_;
    return true;
  }
  // Steps over the newline that ended the record.
  ++pos_;
  ++line_;
  return false;
}

bool csv_reader::next(csv_record& out) {
  for (;;) {
    if (pos_ >= data_.size()) return false;
    const std::size_t start = pos_;
    out.line = line_;
    out.fields.clear();
    out.error.clear();
    bool more = true;
    while (more) {
      // Checked before each new field, so a record of more than max_csv_fields fields is refused
      // whole.
      if (out.fields.size() == max_csv_fields) {
        out.error = "more than " + std::to_string(max_csv_fields) + " fields";
        resume_after_line(start, out.line);
        out.fields.clear();
        return true;
      }
      out.fields.emplace_back();
      more = read_field(out.fields.back(), out.error);
      // A record with an error comes back without fields, and reading goes on at the next line.
      if (!out.error.empty()) {
        resume_after_line(start, out.line);
        out.fields.clear();
        return true;
      }
    }
    // A blank line gives one empty field and starts with a line break; a line of two quotes starts
    // with a quote and is kept as a record.
    const bool blank = out.fields.size() == 1 && out.fields[0].empty() &&
                       (data_[start] == '\n' || data_[start] == '\r');
    if (!blank) return true;
  }
}

row_reader_or_error open_rows(std::string_view data, answer_column answers) {
  row_reader_or_error result;
  const sniffed_file sniffed = sniff_file(data);
  if (sniffed.kind == file_kind::other) {
    result.error =
        "this seems to be " + sniffed.what + "; import and remove read " + readable_files;
    return result;
  }
  if (sniffed.kind == file_kind::xlsx) {
    try {
      // workbook_error from either pass or from the header ends up in result.error.
      auto sheet = std::make_unique<sheet_reader>(data);
      // Read through once first, keeping nothing: a workbook past a bound is refused whole,
      // before any of its rows is taken in.
      sheet_row row;
      while (sheet->next(row)) {
      }
      sheet->rewind();
      // Cells are taken as UTF-8, and the unit row keeps their leading quotes.
      auto rows =
          std::make_unique<csv_rows>(std::make_unique<sheet_records>(std::move(sheet), data.size()),
                                     "row", text_encoding::utf8, answers);
      result.error = rows->read_header();
      if (result.error.empty()) result.rows = std::move(rows);
    } catch (const workbook_error& e) {
      result.error = e.what();
    }
    return result;
  }
  // The encoding is detected on the data with its mark, which detect_encoding needs for the
  // GB18030 case; the marks are stripped afterwards.
  const text_encoding enc = detect_encoding(data);
  if (data.starts_with(utf8_bom)) data.remove_prefix(utf8_bom.size());
  if (data.starts_with(gb18030_bom)) data.remove_prefix(gb18030_bom.size());
  // Only a first non-blank '{' selects JSON Lines; anything else is read as CSV and must have a
  // header naming the columns.
  const std::size_t first = data.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && data[first] == '{') {
    result.rows = std::make_unique<jsonl_rows>(data, enc, answers);
    return result;
  }
  auto csv = std::make_unique<csv_rows>(std::make_unique<csv_reader>(data), "line", enc, answers);
  result.error = csv->read_header();
  if (result.error.empty()) result.rows = std::move(csv);
  return result;
}

}  // namespace chati::service
