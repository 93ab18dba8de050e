#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bank/question_index.h"
#include "bank/question.h"
#include "temp_dir.h"

namespace chati::service::testing {

void write_file(const std::filesystem::path& file, std::string_view bytes);
std::string read_file(const std::filesystem::path& file);

struct process_result {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs a program to its end with stdout and stderr captured in files under `dir`.
process_result run_process(const std::vector<std::string>& args, const std::filesystem::path& dir);

// Starts a program in the background (output thrown away); returns its process id.
int start_process(const std::vector<std::string>& args);

// Writes `rows` into a new bank file `bank`, as import stores them, and opens the index over it.
std::unique_ptr<question_index> index_of_rows(const std::filesystem::path& bank, std::span<const question_row> rows);

}  // namespace chati::service::testing
