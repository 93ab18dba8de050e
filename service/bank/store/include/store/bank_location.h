#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace chati::service {

enum class bank_kind {
  file,      // a SQLite file
  database,  // a PostgreSQL database
};

// Where a bank is, as --bank names it: a postgresql:// (or postgres://) URL is a database, any
// other text a file's path. Read once from what the user gave; the code that follows asks it the
// kind of bank instead of looking at the text again. Made from text without ceremony, as a
// std::filesystem::path is.
class bank_location {
 public:
  bank_location(std::string_view text);
  bank_location(const std::string& text) : bank_location(std::string_view(text)) {}
  bank_location(const char* text) : bank_location(std::string_view(text)) {}

  bank_kind kind() const { return kind_; }
  bool is_database() const { return kind_ == bank_kind::database; }
  // As given: the file's path or the database's URL (with its password, if it holds one).
  const std::string& text() const { return text_; }
  std::filesystem::path file() const { return text_; }
  // As logs and /healthz show it: the file's path, or "postgresql://USER@HOST:PORT/DATABASE" (only
  // those parts of the URL, whatever else it holds).
  std::string shown() const;

 private:
  bank_kind kind_;
  std::string text_;
};

// Where the commands look when no --bank is given: ~/.local/share/chati/bank.sqlite
// ($XDG_DATA_HOME is honoured). Throws std::runtime_error when there is no home directory.
std::filesystem::path default_bank_path();

}  // namespace chati::service
