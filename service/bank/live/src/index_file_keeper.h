#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "main_index.h"

namespace chati::service {

// Keeps the main index in its index file: takes it from there at start-up when it fits the bank,
// writes it in the background after the bank was read whole and after enough merges, and then
// answers from the file read back, so that a server holds the same memory whether it read its
// bank whole or started from the file. No file: all of it does nothing.
class index_file_keeper {
 public:
  // `rewrite_at`: the fewest merged questions worth writing the file again for.
  index_file_keeper(std::filesystem::path file, std::size_t rewrite_at);
  ~index_file_keeper();

  const std::filesystem::path& file() const { return file_; }

  // The main index from the file when it fits the bank `reader` reads; nothing, and why in the
  // log, when the bank has to be read whole. Throws bank_unavailable when the bank cannot be read.
  std::optional<main_index> load(bank_reader& reader);
  // The index just loaded is not used after all (`why`, said in the log).
  void drop_loaded(const std::exception& why);

  // Writes `main` unless a write is under way (the next merge's turn).
  void save(const main_index& main, bank_reader& reader);
  // After a merge that took `merged` questions in: writes `main` when a restart would otherwise
  // read too many changes from the log, or when it was read whole.
  void after_merge(std::size_t merged, bool read_whole, const main_index& main,
                   bank_reader& reader);
  // Once `main` is in the file, takes the file read back in its place; true when it did.
  bool take_written(main_index& main);

  // Waits for the write under way.
  void stop();

 private:
  std::filesystem::path file_;
  std::size_t rewrite_at_;
  std::future<bool> saving_;                       // whether it was written
  std::shared_ptr<const ngram_index> saved_from_;  // the main index being written
  std::string saved_identity_;                     // what it is written for
  std::size_t merged_since_saved_ = 0;
};

}  // namespace chati::service
