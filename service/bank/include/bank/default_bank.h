#pragma once

#include <filesystem>

namespace chati::service {

// Where the commands look when no --bank is given: ~/.local/share/chati/bank.sqlite
// ($XDG_DATA_HOME is honoured). Throws std::runtime_error when there is no home directory.
std::filesystem::path default_bank_path();

// Creates the sample bank at `bank` if no file is there yet (the built-in questions, plus poetry
// questions made from the poems of the fortunes-zh package when it is installed, as setup does).
// Throws std::runtime_error on failure.
void ensure_sample_bank(const std::filesystem::path& bank);

}  // namespace chati::service
