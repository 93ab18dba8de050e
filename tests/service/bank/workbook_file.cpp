/*
 * Writes minimal .xlsx workbooks for import tests. A single sheet's rows come from cells that
 * inline_cell and shared_cell build as XML text. write_workbook wraps them with the content types,
 * relationships and workbook parts, adds a shared strings part, and zips all of it with libzip.
 */
#include "workbook_file.h"

#include <zip.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace chati::service::testing {
namespace {

constexpr const char* relationships_ns =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// With a last argument of 0, libzip does not own the buffer, and it reads the data only at
// zip_close. So the text must stay alive until then, which is why write_workbook keeps every part
// in a vector. On success the archive owns the source.
void add(zip_t* zip, const char* name, const std::string& text) {
  zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
  if (!source || zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);
    throw std::runtime_error(std::string("cannot add ") + name + ": " + zip_strerror(zip));
  }
}

}  // namespace

// The caller's text is placed as is between the <t> tags.
std::string inline_cell(const std::string& reference, const std::string& text) {
  return "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// The cell holds an index into the shared_strings list later given to write_workbook; index 0 is
// its first string.
std::string shared_cell(const std::string& reference, std::size_t index) {
  return "<c r=\"" + reference + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
}

void write_workbook(const std::filesystem::path& file, const std::string& sheet_data,
                    const std::vector<std::string>& shared_strings) {
  // Only these parts and a shared strings part are written. The workbook names one sheet and
  // points to it through rId1 in its relationships file.
  std::vector<std::pair<const char*, std::string>> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships><Relationship "
                   "Id=\"rId1\" Type=\"") +
           relationships_ns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns:r=\"") +
           relationships_ns +
           "\"><sheets><sheet name=\"题库\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships><Relationship "
                   "Id=\"rId1\" Type=\"") +
           relationships_ns +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship "
           "Id=\"rId2\" Type=\"" +
           relationships_ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><sheetData>" + sheet_data +
           "</sheetData></worksheet>"},
  };
  std::string strings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst>";
  for (const std::string& text : shared_strings) strings += "<si><t>" + text + "</t></si>";
  // The shared strings part is written even when the list is empty.
  parts.emplace_back("xl/sharedStrings.xml", strings + "</sst>");
  int error = 0;
  // ZIP_TRUNCATE replaces any existing file at that path rather than adding to it.
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("cannot write " + file.string());
  for (const auto& [name, text] : parts) add(zip, name, text);
  // zip_close is where the parts are actually read and written. On failure the handle stays open,
  // so the message is copied before zip_discard frees it.
  if (zip_close(zip) != 0) {
    const std::string why = zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error("cannot write " + file.string() + ": " + why);
  }
}

}  // namespace chati::service::testing
