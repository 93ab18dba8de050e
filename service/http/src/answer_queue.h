#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace chati::service {

// The answers of one connection that are ready and not yet written, in the order their requests
// came: the answers to a pipelined batch go out together, in one write. Each answer is its header
// as written on the wire and its body as it came (not copied).
class answer_queue {
 public:
  // Takes `response`'s body; a response to HEAD is given without one.
  void add(boost::beast::http::response<boost::beast::http::string_body>& response);

  bool empty() const { return first_ == parts_.size(); }
  std::size_t answers() const { return (parts_.size() - first_) / 2; }
  std::size_t bytes() const { return bytes_; }

  // What is left to write, at most `max_buffers` pieces (one system call takes that many).
  std::vector<boost::asio::const_buffer> buffers(std::size_t max_buffers) const;
  // `written` bytes of buffers() are out.
  void consume(std::size_t written);

 private:
  std::vector<std::string> parts_;  // header, body, header, body...
  std::size_t first_ = 0;           // the first part not written whole
  std::size_t offset_ = 0;          // of parts_[first_], already written
  std::size_t bytes_ = 0;           // left to write
};

}  // namespace chati::service
