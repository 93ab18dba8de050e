/*
 * Streams a query's rows out of PostgreSQL with a binary COPY, handing a callback each row's
 * leading 64-bit integer and its text columns. message_reader walks one CopyData message
 * big-endian and throws on any read past its end. copy_rows checks the header once, reads rows up
 * to the trailer, then drains the command's results.
 */
#include "postgres/binary_copy.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "postgres/connection.h"

namespace chati::service {
namespace {

// The binary COPY signature is 11 bytes with a NUL inside, so its length is given explicitly.
constexpr std::string_view copy_signature{"PGCOPY\n\377\r\n\0", 11};

struct pq_freer {
  void operator()(char* p) const { PQfreemem(p); }
};

// A cursor over one CopyData message; the format is big-endian throughout.
class message_reader {
 public:
  explicit message_reader(std::string_view data) : data_(data) {}
  bool empty() const { return at_ == data_.size(); }

  std::string_view bytes(std::size_t n) {
    // Compared as bytes remaining, so that a huge n cannot overflow at_ + n.
    if (data_.size() - at_ < n) throw std::runtime_error("malformed COPY data from the bank");
    const std::string_view out = data_.substr(at_, n);
    at_ += n;
    return out;
  }
  std::uint64_t number(std::size_t size) {
    std::uint64_t v = 0;
    for (unsigned char c : bytes(size)) v = (v << 8) | c;
    return v;
  }
  // Two 0xFF bytes give 65535, which the cast turns into -1, the trailer's field count.
  std::int16_t int16() { return static_cast<std::int16_t>(number(2)); }
  std::int32_t int32() { return static_cast<std::int32_t>(number(4)); }
  std::int64_t int64() { return static_cast<std::int64_t>(number(8)); }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

}  // namespace

void copy_rows(PGconn* conn, std::string_view query, const copy_row& row) {
  const std::string sql = "COPY (" + std::string(query) + ") TO STDOUT (FORMAT binary)";
  const pg_result started(PQexec(conn, sql.c_str()));
  if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
    throw std::runtime_error(pg_error_text(conn, started.get()));
  }
  bool header_read = false, trailer_read = false;
  std::array<std::string_view, copy_text_columns> texts;
  for (;;) {
    char* raw = nullptr;
    // Blocks until a message comes; a negative size ends the loop, and the results read below
    // carry the server's outcome.
    const int size = PQgetCopyData(conn, &raw, 0);
    if (size < 0) break;
    const std::unique_ptr<char, pq_freer> message(raw);
    message_reader in({raw, static_cast<std::size_t>(size)});
    // The header is expected only at the start of the first message, ahead of its rows.
    if (!header_read) {
      if (in.bytes(copy_signature.size()) != copy_signature)
        throw std::runtime_error("unexpected COPY format");
      in.int32();                                      // flags: none that matter without OIDs
      in.bytes(static_cast<std::size_t>(in.int32()));  // header extension
      header_read = true;
    }
    while (!in.empty()) {
      const int fields = in.int16();
      if (fields == -1) {
        trailer_read = true;
        continue;
      }
      // A row must hold an 8-byte integer plus copy_text_columns texts; a NULL text is refused.
      if (fields != copy_text_columns + 1 || in.int32() != 8)
        throw std::runtime_error("unexpected COPY row");
      const std::int64_t first = in.int64();
      // The views point into this message, which is freed when the iteration ends, so the callback
      // must copy anything it keeps.
      for (auto& text : texts) {
        const std::int32_t length = in.int32();
        if (length < 0) throw std::runtime_error("unexpected NULL in COPY row");
        text = in.bytes(static_cast<std::size_t>(length));
      }
      row(first, texts);
    }
  }
  // The COPY's own outcome, then the end of the command.
  for (pg_result r(PQgetResult(conn)); r; r.reset(PQgetResult(conn))) {
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
      throw std::runtime_error(pg_error_text(conn, r.get()));
  }
  // Without the trailer the stream stopped short, even when the server reported success.
  if (!trailer_read) throw std::runtime_error("COPY from the bank ended early");
}

}  // namespace chati::service
