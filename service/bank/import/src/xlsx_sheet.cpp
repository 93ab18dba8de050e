#include "xlsx_sheet.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

namespace chati::service {
namespace {

// A part of a workbook larger than this is refused: a question bank is far smaller, and a small
// file that unpacks to gigabytes should not take the machine's memory.
constexpr zip_uint64_t max_part_bytes = 256u << 20;

struct workbook_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

  std::string read(const std::string& name) const {
    zip_stat_t stat;
    if (zip_stat(zip_.get(), name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      throw workbook_error("the workbook has no " + name);
    }
    if (stat.size > max_part_bytes) throw workbook_error(name + " is larger than 256 MiB");
    std::unique_ptr<zip_file_t, zip_file_closer> file(zip_fopen(zip_.get(), name.c_str(), 0));
    if (!file) throw workbook_error("cannot unpack " + name + ": " + zip_strerror(zip_.get()));
    std::string data(static_cast<std::size_t>(stat.size), '\0');
    if (zip_fread(file.get(), data.data(), stat.size) != static_cast<zip_int64_t>(stat.size)) {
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

// The text of a string item (<si> or <is>): its <t>, or the <t> of each run of rich text;
// phonetic guides (<rPh>, readings shown above CJK text) are not part of it.
std::string string_item(pugi::xml_node item) {
  std::string text;
  for (pugi::xml_node c : item.children()) {
    const std::string_view name = local(c.name());
    if (name == "t") {
      text += c.text().get();
    } else if (name == "r") {
      text += child(c, "t").text().get();
    }
  }
  return unescape_ooxml(std::move(text));
}

std::vector<std::string> shared_strings(const workbook_archive& zip,
                                        const std::vector<relationship>& rels) {
  std::vector<std::string> out;
  const auto part = target_of_type(rels, "/sharedStrings");
  if (!part) return out;
  const pugi::xml_document doc = zip.xml(*part);
  for (pugi::xml_node si : child(doc, "sst").children()) {
    if (local(si.name()) == "si") out.push_back(string_item(si));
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

std::string cell_text(pugi::xml_node cell, const std::vector<std::string>& shared) {
  const std::string_view type = cell.attribute("t").value();
  const pugi::xml_node value = child(cell, "v");
  if (type == "inlineStr") return string_item(child(cell, "is"));
  if (!value) return {};
  const char* v = value.text().get();
  if (type == "s") {
    const unsigned long index = std::strtoul(v, nullptr, 10);
    if (index >= shared.size())
      throw workbook_error("a cell names shared string " + std::string(v) +
                           ", which the workbook lacks");
    return shared[index];
  }
  if (type == "b") return std::string_view(v) == "1" ? "TRUE" : "FALSE";
  if (type == "str" || type == "e" || type == "d") return unescape_ooxml(v);
  return general_number(v);
}

}  // namespace

sheet_or_error read_first_sheet(std::string_view xlsx) {
  sheet_or_error result;
  try {
    const workbook_archive zip(xlsx);
    const auto workbook = target_of_type(relationships_of(zip, ""), "/officeDocument");
    if (!workbook) throw workbook_error("not an .xlsx workbook (no main part)");
    const std::vector<relationship> rels = relationships_of(zip, *workbook);
    const std::vector<std::string> shared = shared_strings(zip, rels);

    const pugi::xml_document book = zip.xml(*workbook);
    const pugi::xml_node first = child(child(child(book, "workbook"), "sheets"), "sheet");
    if (!first) throw workbook_error("the workbook has no sheet");
    const std::string id = relationship_id(first);
    std::string sheet_part;
    for (const relationship& r : rels) {
      if (r.id == id) sheet_part = r.target;
    }
    if (sheet_part.empty())
      throw workbook_error("the workbook does not say where its first sheet is");

    const pugi::xml_document sheet = zip.xml(sheet_part);
    std::size_t last_row = 0;
    for (pugi::xml_node row : child(child(sheet, "worksheet"), "sheetData").children()) {
      if (local(row.name()) != "row") continue;
      sheet_row out;
      out.number = row.attribute("r").as_ullong(last_row + 1);
      last_row = out.number;
      std::size_t next_column = 0;
      for (pugi::xml_node cell : row.children()) {
        if (local(cell.name()) != "c") continue;
        const std::size_t column = column_of(cell.attribute("r").value()).value_or(next_column);
        next_column = column + 1;
        std::string text = cell_text(cell, shared);
        if (text.empty()) continue;
        if (out.cells.size() <= column) out.cells.resize(column + 1);
        out.cells[column] = std::move(text);
      }
      if (!out.cells.empty()) result.rows.push_back(std::move(out));
    }
  } catch (const workbook_error& e) {
    result.rows.clear();
    result.error = e.what();
  }
  return result;
}

}  // namespace chati::service
