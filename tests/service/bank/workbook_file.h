#pragma once

#include <filesystem>
#include <string>

namespace chati::service::testing {

// Writes an Excel workbook whose first sheet holds `sheet_data` (the XML inside <sheetData>),
// packed as writers pack it (deflated), with its strings inline.
void write_workbook(const std::filesystem::path& file, const std::string& sheet_data);

// A cell holding `text` as an inline string: inline_cell("B2", "北京").
std::string inline_cell(const std::string& reference, const std::string& text);

}  // namespace chati::service::testing
