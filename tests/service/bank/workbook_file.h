#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace chati::service::testing {

// Writes an Excel workbook whose first sheet holds `sheet_data` (the XML inside <sheetData>),
// packed as writers pack it (deflated), with its strings inline or in `shared_strings` (which
// shared_cell names by their index).
void write_workbook(const std::filesystem::path& file, const std::string& sheet_data,
                    const std::vector<std::string>& shared_strings = {});

// A cell holding `text` as an inline string: inline_cell("B2", "北京").
std::string inline_cell(const std::string& reference, const std::string& text);
// A cell holding shared string `index`: shared_cell("A2", 0).
std::string shared_cell(const std::string& reference, std::size_t index);

}  // namespace chati::service::testing
