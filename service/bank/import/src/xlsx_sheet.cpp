#include "xlsx_sheet.h"

#include <expat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>
#include <pugixml.hpp>

namespace chati::service {
namespace {

// A part of a workbook larger than this is refused: a question bank is far smaller. Parts read
// whole into a tree (the workbook, relationships) are far smaller still; the sheet and its strings
// are read as they are unpacked.
constexpr zip_uint64_t max_part_bytes = 256u << 20;
constexpr zip_uint64_t max_tree_part_bytes = 4u << 20;
// Bytes unpacked at a time.
constexpr std::size_t unpack_chunk = 64 * 1024;

struct zip_closer {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct zip_file_closer {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class workbook_archive {
 public:
  explicit workbook_archive(std::string_view data) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (source) {
      zip_.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
      if (!zip_) zip_source_free(source);
    }
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!zip_) throw workbook_error("not a readable .xlsx workbook (" + reason + ")");
  }

  bool has(const std::string& name) const {
    return zip_name_locate(zip_.get(), name.c_str(), 0) >= 0;
  }

  // The part `name` opened for reading, and its size once unpacked.
  std::unique_ptr<zip_file_t, zip_file_closer> open(const std::string& name, zip_uint64_t most,
                                                    zip_uint64_t& size) const {
    zip_stat_t stat;
    if (zip_stat(zip_.get(), name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      throw workbook_error("the workbook has no " + name);
    }
    if (stat.size > most) {
      throw workbook_error(name + " is larger than " + std::to_string(most >> 20) + " MiB");
    }
    std::unique_ptr<zip_file_t, zip_file_closer> file(zip_fopen(zip_.get(), name.c_str(), 0));
    if (!file) throw workbook_error("cannot unpack " + name + ": " + zip_strerror(zip_.get()));
    size = stat.size;
    return file;
  }

  std::string read(const std::string& name) const {
    zip_uint64_t size = 0;
    const auto file = open(name, max_tree_part_bytes, size);
    std::string data(static_cast<std::size_t>(size), '\0');
    if (zip_fread(file.get(), data.data(), size) != static_cast<zip_int64_t>(size)) {
      throw workbook_error("cannot unpack " + name + ": " + zip_file_strerror(file.get()));
    }
    return data;
  }

  pugi::xml_document xml(const std::string& name) const {
    const std::string data = read(name);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(data.data(), data.size());
    if (!parsed) throw workbook_error(name + " is not well-formed XML: " + parsed.description());
    return doc;
  }

 private:
  std::unique_ptr<zip_t, zip_closer> zip_;
};

// Element and attribute names without their namespace prefix: writers differ in the prefixes
// they use for the same namespace.
std::string_view local(const char* name) {
  const std::string_view n(name);
  const std::size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node c : parent.children()) {
    if (local(c.name()) == name) return c;
  }
  return {};
}

// The relationship id of an element (r:id, whatever the prefix).
std::string relationship_id(pugi::xml_node node) {
  for (pugi::xml_attribute a : node.attributes()) {
    if (local(a.name()) == "id" && std::string_view(a.name()).find(':') != std::string_view::npos)
      return a.value();
  }
  return {};
}

// The folder of a part, for resolving the targets of its relationships: "xl/" for
// "xl/workbook.xml".
std::string folder_of(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// Relationship targets are relative to the part's folder (with "../" steps, which some writers
// use), or absolute from the package root.
std::string resolve(const std::string& folder, std::string_view target) {
  std::vector<std::string> parts;
  std::string path =
      target.starts_with('/') ? std::string(target.substr(1)) : folder + std::string(target);
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

// The relationships of a part: id -> (type, resolved target).
struct relationship {
  std::string id, type, target;
};

std::vector<relationship> relationships_of(const workbook_archive& zip, const std::string& part) {
  const std::string folder = folder_of(part);
  const std::string rels = folder + "_rels/" + part.substr(folder.size()) + ".rels";
  std::vector<relationship> out;
  if (!zip.has(rels)) return out;
  const pugi::xml_document doc = zip.xml(rels);
  for (pugi::xml_node r : child(doc, "Relationships").children()) {
    if (local(r.name()) != "Relationship") continue;
    out.push_back({r.attribute("Id").value(), r.attribute("Type").value(),
                   resolve(folder, r.attribute("Target").value())});
  }
  return out;
}

std::optional<std::string> target_of_type(const std::vector<relationship>& rels,
                                          std::string_view type_suffix) {
  for (const relationship& r : rels) {
    if (std::string_view(r.type).ends_with(type_suffix)) return r.target;
  }
  return std::nullopt;
}

// Writers escape characters XML cannot hold as _xHHHH_ (e.g. _x000D_ for a carriage return).
std::string unescape_ooxml(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      char* end = nullptr;
      const std::string hex = text.substr(i + 2, 4);
      const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 4) {
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// A number as the General format shows it: at most 15 significant digits, which drops the
// binary noise of values such as 0.1 + 0.2; plain decimals (0.000001, not 1E-06) except for very
// large or very small numbers, which take Excel's exponent (1E+20).
std::string general_number(const char* value) {
  char* end = nullptr;
  const double number = std::strtod(value, &end);
  if (end == value || !std::isfinite(number)) return value;
  if (number == 0) return "0";
  char text[400];
  const double magnitude = std::fabs(number);
  if (magnitude < 1e-9 || magnitude >= 1e15) {
    std::snprintf(text, sizeof text, "%.15G", number);
    return text;
  }
  const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
  std::snprintf(text, sizeof text, "%.*f", std::max(0, 14 - exponent), number);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

// The column of a cell reference ("C7" -> 2), or nothing when it has none.
std::optional<std::size_t> column_of(std::string_view ref) {
  std::size_t column = 0, letters = 0;
  for (char c : ref) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
    if (++letters > 3) return std::nullopt;  // past XFD, the last column
  }
  if (letters == 0) return std::nullopt;
  return column - 1;
}

// The name of a column, as the sheet names it: 0 -> "A", 1023 -> "AMJ".
std::string column_name(std::size_t column) {
  std::string name;
  for (++column; column > 0; column = (column - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
  return name;
}

const char* attribute(const XML_Char** attributes, std::string_view name) {
  for (; attributes[0]; attributes += 2) {
    if (attributes[0] == name) return attributes[1];
  }
  return nullptr;
}

// A part parsed as it is unpacked, a chunk at a time, by a handler of its elements and text
// (`start`, `end`, `text`). A handler stops the parse with fail() (an error) or pause() (to give
// what it has read so far; parse() then goes on where it stopped).
class part_parser {
 public:
  part_parser() : parser_(XML_ParserCreate(nullptr)) {
    if (!parser_) throw std::bad_alloc();
  }
  ~part_parser() { XML_ParserFree(parser_); }
  part_parser(const part_parser&) = delete;
  part_parser& operator=(const part_parser&) = delete;

  template <typename Handler>
  void begin(const workbook_archive& zip, const std::string& name, Handler& handler) {
    file_.reset();
    file_ = zip.open(name, max_part_bytes, size_);
    name_ = name;
    read_ = 0;
    fed_last_ = finished_ = paused_ = false;
    failure_.clear();
    XML_ParserReset(parser_, nullptr);
    XML_SetUserData(parser_, &handler);
    XML_SetElementHandler(
        parser_,
        [](void* h, const XML_Char* element, const XML_Char** attributes) {
          static_cast<Handler*>(h)->start(local(element), attributes);
        },
        [](void* h, const XML_Char* element) { static_cast<Handler*>(h)->end(local(element)); });
    XML_SetCharacterDataHandler(parser_, [](void* h, const XML_Char* text, int length) {
      static_cast<Handler*>(h)->text(std::string_view(text, static_cast<std::size_t>(length)));
    });
  }

  // Parses on until the handler pauses (true) or the part ends (false). Throws workbook_error.
  bool parse() {
    while (!finished_) {
      XML_Status status;
      if (paused_) {
        paused_ = false;
        status = XML_ResumeParser(parser_);
      } else {
        const zip_int64_t n = zip_fread(file_.get(), chunk_.data(), chunk_.size());
        if (n < 0)
          throw workbook_error("cannot unpack " + name_ + ": " + zip_file_strerror(file_.get()));
        read_ += static_cast<zip_uint64_t>(n);
        if (read_ > max_part_bytes) throw workbook_error(name_ + " is larger than 256 MiB");
        fed_last_ = n == 0;
        status = XML_Parse(parser_, chunk_.data(), static_cast<int>(n), fed_last_);
      }
      if (status == XML_STATUS_ERROR) {
        finished_ = true;
        if (!failure_.empty()) throw workbook_error(failure_);
        throw workbook_error(
            name_ + " is not well-formed XML: " + XML_ErrorString(XML_GetErrorCode(parser_)) +
            " at line " + std::to_string(XML_GetCurrentLineNumber(parser_)));
      }
      if (status == XML_STATUS_SUSPENDED) {
        paused_ = true;
        return true;
      }
      if (fed_last_) finished_ = true;
    }
    return false;
  }

  void fail(std::string why) {
    failure_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }
  void pause() { XML_StopParser(parser_, XML_TRUE); }

  double share_read() const {
    return size_ == 0 ? 1.0
                      : std::min(1.0, static_cast<double>(read_) / static_cast<double>(size_));
  }

 private:
  XML_Parser parser_;
  std::unique_ptr<zip_file_t, zip_file_closer> file_;
  std::string name_;
  zip_uint64_t size_ = 0, read_ = 0;
  bool fed_last_ = false, finished_ = false, paused_ = false;
  std::string failure_;
  std::array<char, unpack_chunk> chunk_;
};

// The text of string items (<si> in the shared strings, <is> in a cell): its <t>, or the <t> of
// each run of rich text; phonetic guides (<rPh>, readings shown above CJK text) are not part of it.
class string_item_text {
 public:
  void start(std::string_view element) {
    if (element == "rPh") ++phonetic_;
    if (element == "t" && phonetic_ == 0) in_text_ = true;
  }
  void end(std::string_view element) {
    if (element == "rPh" && phonetic_ > 0) --phonetic_;
    if (element == "t") in_text_ = false;
  }
  // False when the text would pass `most` bytes.
  bool text(std::string_view part, std::string& into, std::size_t most) const {
    if (!in_text_) return true;
    if (into.size() + part.size() > most) return false;
    into += part;
    return true;
  }
  void reset() { phonetic_ = 0, in_text_ = false; }

 private:
  int phonetic_ = 0;
  bool in_text_ = false;
};

// The workbook's shared strings, one after another: the first `kept_in_memory` bytes in memory,
// the rest in a temporary file, so that a workbook of long texts (its part may unpack to 256 MiB)
// takes disk rather than the server's memory. Every string lies whole on one side.
class shared_strings {
 public:
  static constexpr std::size_t kept_in_memory = 32u << 20;

  std::size_t size() const { return ends_.size(); }

  // False when the temporary file cannot take it.
  bool add(std::string_view text) {
    if (!spill_ && texts_.size() + text.size() > kept_in_memory) {
      spill_.reset(std::tmpfile());
      if (!spill_) return false;
    }
    if (spill_) {
      if (std::fwrite(text.data(), 1, text.size(), spill_.get()) != text.size()) return false;
      spilled_ += text.size();
    } else {
      texts_ += text;
    }
    ends_.push_back(texts_.size() + spilled_);
    return true;
  }
  // After the last add; false when what went to the file cannot be read back.
  bool finish() { return !spill_ || std::fflush(spill_.get()) == 0; }

  // String `i` (below size()) into `out`; false when the file cannot be read.
  bool at(std::size_t i, std::string& out) const {
    const std::uint64_t from = i == 0 ? 0 : ends_[i - 1], to = ends_[i];
    if (to <= texts_.size()) {
      out.assign(texts_, from, to - from);
      return true;
    }
    out.resize(to - from);
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got = ::pread(::fileno(spill_.get()), out.data() + done, out.size() - done,
                                  static_cast<off_t>(from - texts_.size() + done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::string texts_;
  std::vector<std::uint64_t> ends_;
  std::unique_ptr<std::FILE, file_closer> spill_;
  std::uint64_t spilled_ = 0;
};

class shared_strings_reader {
 public:
  shared_strings_reader(part_parser& parser, shared_strings& out) : parser_(parser), out_(out) {}

  void start(std::string_view element, const XML_Char**) {
    if (element == "si") {
      in_item_ = true;
      item_.clear();
      text_.reset();
    } else if (in_item_) {
      text_.start(element);
    }
  }
  void end(std::string_view element) {
    if (element != "si") {
      if (in_item_) text_.end(element);
      return;
    }
    in_item_ = false;
    if (out_.size() == max_sheet_cells) {
      parser_.fail("the workbook has more than " + std::to_string(max_sheet_cells) +
                   " shared strings");
      return;
    }
    if (!out_.add(unescape_ooxml(std::move(item_))))
      parser_.fail("no room for the workbook's shared strings in the temporary folder");
    item_.clear();
  }
  void text(std::string_view part) {
    if (in_item_ && !text_.text(part, item_, max_part_bytes))
      parser_.fail("a shared string is too long");
  }

 private:
  part_parser& parser_;
  shared_strings& out_;
  bool in_item_ = false;
  std::string item_;
  string_item_text text_;
};

// The rows of a sheet, given one at a time to `ready`.
class sheet_rows_reader {
 public:
  sheet_rows_reader(part_parser& parser, const shared_strings& shared)
      : parser_(parser), shared_(shared) {}

  void reset() {
    in_data_ = in_row_ = in_cell_ = in_value_ = in_inline_ = false;
    last_row_ = 0;
    cells_ = 0;
    ready.reset();
  }

  void start(std::string_view element, const XML_Char** attributes) {
    if (element == "sheetData") {
      in_data_ = true;
    } else if (!in_data_) {
      return;
    } else if (element == "row") {
      in_row_ = true;
      const char* r = attribute(attributes, "r");
      row_.number = r ? std::strtoull(r, nullptr, 10) : last_row_ + 1;
      if (row_.number == 0) row_.number = last_row_ + 1;
      last_row_ = row_.number;
      row_.cells.clear();
      row_bytes_ = 0;
      next_column_ = 0;
    } else if (element == "c" && in_row_) {
      if (++cells_ > max_sheet_cells) {
        parser_.fail("the sheet has more than " + std::to_string(max_sheet_cells) + " cells");
        return;
      }
      in_cell_ = true;
      has_value_ = false;
      value_.clear();
      const char* r = attribute(attributes, "r");
      column_ = (r ? column_of(r) : std::nullopt).value_or(next_column_);
      next_column_ = column_ + 1;
      const char* t = attribute(attributes, "t");
      type_ = t ? t : "";
    } else if (in_cell_ && element == "v") {
      in_value_ = has_value_ = true;
    } else if (in_cell_ && element == "is") {
      in_inline_ = has_value_ = true;
      inline_text_.reset();
    } else if (in_inline_) {
      inline_text_.start(element);
    }
  }

  void end(std::string_view element) {
    if (!in_data_) return;
    if (element == "sheetData") {
      in_data_ = false;
    } else if (element == "v") {
      in_value_ = false;
    } else if (element == "is") {
      in_inline_ = false;
    } else if (in_inline_) {
      inline_text_.end(element);
    } else if (element == "c" && in_cell_) {
      in_cell_ = false;
      end_cell();
    } else if (element == "row" && in_row_) {
      in_row_ = false;
      if (!row_.cells.empty()) {
        ready = std::move(row_);
        row_ = {};
        parser_.pause();
      }
    }
  }

  void text(std::string_view part) {
    if (in_value_) {
      if (value_.size() + part.size() > max_sheet_row_bytes) return too_much_text();
      value_ += part;
    } else if (in_inline_ && !inline_text_.text(part, value_, max_sheet_row_bytes)) {
      too_much_text();
    }
  }

  std::optional<sheet_row> ready;

 private:
  void too_much_text() {
    parser_.fail("row " + std::to_string(row_.number) + " holds more than " +
                 std::to_string(max_sheet_row_bytes >> 20) + " MiB of text");
  }

  void end_cell() {
    if (!has_value_) return;
    std::string text;
    if (type_ == "inlineStr") {
      text = unescape_ooxml(std::move(value_));
    } else if (type_ == "s") {
      const unsigned long long index = std::strtoull(value_.c_str(), nullptr, 10);
      if (index >= shared_.size()) {
        return parser_.fail("a cell names shared string " + value_ + ", which the workbook lacks");
      }
      if (!shared_.at(index, text))
        return parser_.fail("the workbook's shared strings could not be read back");
    } else if (type_ == "b") {
      text = value_ == "1" ? "TRUE" : "FALSE";
    } else if (type_ == "str" || type_ == "e" || type_ == "d") {
      text = unescape_ooxml(std::move(value_));
    } else {
      text = general_number(value_.c_str());
    }
    value_.clear();
    if (text.empty()) return;
    if (column_ >= max_sheet_columns) {
      return parser_.fail("cell " + column_name(column_) + std::to_string(row_.number) +
                          " is past column " + column_name(max_sheet_columns - 1) +
                          ", the last one read");
    }
    row_bytes_ += text.size();
    if (row_bytes_ > max_sheet_row_bytes) return too_much_text();
    if (row_.cells.size() <= column_) row_.cells.resize(column_ + 1);
    row_.cells[column_] = std::move(text);
  }

  part_parser& parser_;
  const shared_strings& shared_;
  bool in_data_ = false, in_row_ = false, in_cell_ = false, in_value_ = false, in_inline_ = false;
  bool has_value_ = false;
  sheet_row row_;
  std::size_t last_row_ = 0, row_bytes_ = 0, next_column_ = 0, column_ = 0;
  std::uint64_t cells_ = 0;
  std::string type_, value_;
  string_item_text inline_text_;
};

}  // namespace

struct sheet_reader::state {
  explicit state(std::string_view xlsx) : zip(xlsx), rows(parser, shared) {}

  workbook_archive zip;
  std::string sheet_part;
  shared_strings shared;
  part_parser parser;
  sheet_rows_reader rows;
  bool failed = false;
};

sheet_reader::sheet_reader(std::string_view xlsx) : state_(std::make_unique<state>(xlsx)) {
  state& s = *state_;
  const auto workbook = target_of_type(relationships_of(s.zip, ""), "/officeDocument");
  if (!workbook) throw workbook_error("not an .xlsx workbook (no main part)");
  const std::vector<relationship> rels = relationships_of(s.zip, *workbook);
  if (const auto strings = target_of_type(rels, "/sharedStrings")) {
    shared_strings_reader reader(s.parser, s.shared);
    s.parser.begin(s.zip, *strings, reader);
    while (s.parser.parse()) {
    }
    if (!s.shared.finish())
      throw workbook_error("no room for the workbook's shared strings in the temporary folder");
  }

  const pugi::xml_document book = s.zip.xml(*workbook);
  const pugi::xml_node first = child(child(child(book, "workbook"), "sheets"), "sheet");
  if (!first) throw workbook_error("the workbook has no sheet");
  const std::string id = relationship_id(first);
  for (const relationship& r : rels) {
    if (r.id == id) s.sheet_part = r.target;
  }
  if (s.sheet_part.empty())
    throw workbook_error("the workbook does not say where its first sheet is");
  rewind();
}

sheet_reader::~sheet_reader() = default;

void sheet_reader::rewind() {
  state& s = *state_;
  s.rows.reset();
  s.failed = false;
  s.parser.begin(s.zip, s.sheet_part, s.rows);
}

bool sheet_reader::next(sheet_row& out) {
  state& s = *state_;
  if (s.failed) return false;
  try {
    while (!s.rows.ready) {
      if (!s.parser.parse() && !s.rows.ready) return false;
    }
  } catch (const workbook_error&) {
    s.failed = true;
    throw;
  }
  out = std::move(*s.rows.ready);
  s.rows.ready.reset();
  return true;
}

double sheet_reader::share_read() const { return state_->parser.share_read(); }

}  // namespace chati::service
