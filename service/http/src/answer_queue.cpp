/*
 * Queues finished HTTP answers for one connection as alternating header and body strings, and
 * hands them out as buffers for gathered writes. add() renders a response's header with Beast and
 * moves its body in. buffers() returns the unwritten tail, and consume() moves past what a write
 * reported. Each write must be followed by consume() with its byte count before buffers() is
 * called again.
 */
#include "answer_queue.h"

#include <algorithm>
#include <utility>

#include <boost/beast/http/serializer.hpp>

namespace chati::service {

namespace http = boost::beast::http;

void answer_queue::add(http::response<http::string_body>& response) {
  std::string header;
  http::response_serializer<http::string_body> serializer(response);
  // split(true) makes the serializer stop once the header is produced, so the loop collects only
  // header bytes and the body is moved in unchanged.
  serializer.split(true);
  boost::beast::error_code error;
  while (!error && !serializer.is_header_done()) {
    serializer.next(error, [&](boost::beast::error_code&, const auto& buffers) {
      std::size_t size = 0;
      for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
        header.append(static_cast<const char*>(buffer.data()), buffer.size());
        size += buffer.size();
      }
      serializer.consume(size);
    });
  }
  bytes_ += header.size() + response.body().size();
  parts_.push_back(std::move(header));
  parts_.push_back(std::move(response.body()));
}

std::vector<boost::asio::const_buffer> answer_queue::buffers(std::size_t max_buffers) const {
  std::vector<boost::asio::const_buffer> pieces;
  pieces.reserve(std::min(max_buffers, parts_.size() - first_));
  for (std::size_t part = first_; part < parts_.size() && pieces.size() < max_buffers; ++part) {
    // Only the first unwritten part can start part-way through; an empty part, such as the body of
    // a HEAD answer, gives no buffer.
    const std::size_t skip = part == first_ ? offset_ : 0;
    if (parts_[part].size() > skip)
      pieces.emplace_back(parts_[part].data() + skip, parts_[part].size() - skip);
  }
  return pieces;
}

void answer_queue::consume(std::size_t written) {
  bytes_ -= written;
  // A zero-size part passes this test with any count, so it is skipped. Example: parts of 100 and
  // 20 bytes, offset 30, written 80: the 70 bytes left of the first part are passed, and the
  // second part gets offset 10.
  while (first_ < parts_.size() && written >= parts_[first_].size() - offset_) {
    written -= parts_[first_].size() - offset_;
    offset_ = 0;
    ++first_;
  }
  if (first_ < parts_.size()) offset_ += written;
  if (first_ == parts_.size()) {  // all out: the storage is used again for the next answers
    parts_.clear();
    first_ = 0;
  }
}

}  // namespace chati::service
