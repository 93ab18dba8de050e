#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "question/question.h"

namespace chati::service {

enum class text_encoding { utf8, gb18030 };

// UTF-8 when the bytes are UTF-8, else GB18030 when most lines that are not UTF-8 decode as
// GB18030 (so that one bad row does not turn a whole UTF-8 file into garbage).
text_encoding detect_encoding(std::string_view data);

// Fields a CSV record (or a sheet's row) may have: a question bank needs a handful, and each field
// costs memory however short.
inline constexpr std::size_t max_csv_fields = 1024;

// One CSV record (RFC 4180) as raw bytes, with the line it starts on.
struct csv_record {
  std::size_t line = 0;
  std::vector<std::string> fields;
  std::string error;  // broken quoting; the reader then resumes on the line after `line`
};

// Records of text fields, each with the line (of a CSV file) or row (of a sheet) it starts on.
class record_source {
 public:
  virtual ~record_source() = default;
  // Reads the next record, skipping blank ones; false at the end of the data.
  virtual bool next(csv_record& out) = 0;
  // Bytes of the file read so far.
  virtual std::size_t offset() const = 0;
};

class csv_reader : public record_source {
 public:
  explicit csv_reader(std::string_view data) : data_(data) {}
  bool next(csv_record& out) override;
  std::size_t offset() const override { return pos_; }

 private:
  bool read_field(std::string& field, std::string& error);
  void resume_after_line(std::size_t start, std::size_t start_line);

  std::string_view data_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

// One question read from an import file, checked and decoded, or the reason it is unusable.
struct parsed_row {
  std::size_t line = 0;
  question_row row;
  std::string norm;   // the normalised question, UTF-8
  std::string error;  // empty when the row is good
};

class row_reader {
 public:
  virtual ~row_reader() = default;
  // Reads the next row, good or bad; false at the end of the file.
  virtual bool next(parsed_row& out) = 0;
  // Bytes of the file read so far.
  virtual std::size_t offset() const = 0;
};

struct row_reader_or_error {
  std::unique_ptr<row_reader> rows;
  std::string error;  // why the file cannot be imported at all (e.g. a missing column)
};

// Whether rows must have an answer: a file of questions to remove may leave it out.
enum class answer_column { required, optional };

// Reads the questions of an import file: CSV with a header row naming `question` and `answer`
// (optionally `options` and `type`), JSON Lines with the same keys (the file starts with `{`), or
// the first sheet of an Excel workbook with a header row as in CSV (rows are reported by their
// number in the sheet). Other files that are not text are refused with a line that says what they
// seem to be. `data` must outlive the reader.
row_reader_or_error open_rows(std::string_view data,
                              answer_column answers = answer_column::required);

}  // namespace chati::service
