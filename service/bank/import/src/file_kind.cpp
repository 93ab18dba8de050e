#include "file_kind.h"

#include <algorithm>
#include <array>

namespace chati::service {
namespace {

struct signature {
  std::string_view magic;
  const char* what;
};

// Files people take for question banks, by the bytes they start with.
constexpr std::array<signature, 12> signatures{{
    {"%PDF-", "a PDF document"},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "an old Office document (.doc or .xls)"},
    {"{\\rtf", "an RTF document"},
    {"<?xml", "an XML document"},
    {"\x89PNG", "a PNG image"},
    {"\xFF\xD8\xFF", "a JPEG image"},
    {"GIF8", "a GIF image"},
    {"\x1F\x8B", "a gzip archive"},
    {"Rar!", "a RAR archive"},
    {"7z\xBC\xAF", "a 7-Zip archive"},
    {"\xFF\xFE", "text in UTF-16 (save it as UTF-8)"},
    {"\xFE\xFF", "text in UTF-16 (save it as UTF-8)"},
}};

// A zip archive lists the names of its parts unpacked, so the kind of Office file shows in its
// bytes without unpacking it.
sniffed_file zip_kind(std::string_view data) {
  auto holds = [data](std::string_view name) { return data.find(name) != std::string_view::npos; };
  if (holds("xl/workbook")) return {file_kind::xlsx, {}};
  if (holds("word/document")) return {file_kind::other, "a Word document (.docx)"};
  if (holds("ppt/presentation")) return {file_kind::other, "a PowerPoint presentation (.pptx)"};
  if (holds("opendocument.spreadsheet"))
    return {file_kind::other, "an OpenDocument spreadsheet (.ods)"};
  if (holds("opendocument.text")) return {file_kind::other, "an OpenDocument text (.odt)"};
  return {file_kind::other, "a zip archive"};
}

}  // namespace

sniffed_file sniff_file(std::string_view data) {
  if (data.starts_with("PK\x03\x04")) return zip_kind(data);
  for (const signature& s : signatures) {
    if (data.starts_with(s.magic)) return {file_kind::other, s.what};
  }
  // Text has no NUL bytes; a file with one early on is data of some other kind.
  const std::string_view head = data.substr(0, 8192);
  if (std::find(head.begin(), head.end(), '\0') != head.end())
    return {file_kind::other, "binary data, not text"};
  return {file_kind::text, {}};
}

}  // namespace chati::service
