#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/lookup_server.h"
#include "query_endpoint.h"
#include "request_checks.h"
#include "router.h"
#include "service_metrics.h"

namespace chati::service {

// What the sessions of one server share.
struct session_context {
  const router& routes;
  const server_settings& settings;
  // The address's own connections, counted by the sessions that serve.
  std::atomic<std::size_t>& open_connections;
  service_metrics& metrics;  // every answer sent is counted there
  // The largest request body read (POST forms and uploads of the admin address); 0: a body is
  // never read, only refused or left.
  std::size_t max_body_bytes = 0;
  // The bytes of the bodies read and not yet answered on the address, and what they may add up
  // to: past it, a request with a body gets 503.
  std::atomic<std::size_t>* body_bytes = nullptr;
  std::size_t max_total_body_bytes = 0;
};

// One client connection, from accept to close: waits for a request (the keep-alive time-out),
// reads its header (the header deadline), answers it and waits for the next. Reads are
// asynchronous, so an idle connection holds a socket and a small buffer, never a thread. All of
// a session's work runs on the event loop of its socket.
class http_session : public std::enable_shared_from_this<http_session> {
 public:
  http_session(boost::asio::ip::tcp::socket socket, const session_context& context, bool counted);
  ~http_session();

  // Serves requests until the client leaves or a limit ends the connection.
  void serve();
  // Answers 503 without reading a request, and closes: the server has too many connections.
  void refuse_busy();

 private:
  using request_parser = request_header_parser;

  void wait_for_request();
  void read_header();
  void on_header(boost::beast::error_code error);
  void answer_request();
  void check_body(const route& chosen);
  void read_body();
  void route_request(bool keep_alive);
  void answer_unreadable(boost::beast::error_code error);
  void send(http_answer answer, bool keep_alive);
  void send_file(http_answer answer, bool keep_alive);
  void write_file_piece(bool keep_alive);
  void on_sent(boost::beast::error_code error, bool keep_alive);
  void close_after_answer();
  void drain();

  const session_context& context_;
  const bool counted_;
  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer header_deadline_;
  std::uint64_t requests_started_ = 0;
  bool header_timed_out_ = false;
  boost::beast::flat_buffer buffer_;
  std::optional<request_parser> parser_;
  boost::beast::http::response<boost::beast::http::string_body> response_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>>
      serializer_;
  // An answer whose body is a file, and what its route holds until it is sent.
  std::optional<boost::beast::http::response<boost::beast::http::file_body>> file_response_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::file_body>>
      file_serializer_;
  std::uint64_t file_bytes_ = 0;
  std::shared_ptr<const void> held_until_sent_;
  boost::asio::ip::address peer_;  // the other end of the connection
  std::string remote_address_;     // the client's, as written in the access log
  std::string target_;             // the request's target in origin form, as its route sees it
  std::size_t body_reserved_ = 0;  // of context_.body_bytes, given back when answered
  std::string unread_line_;        // the first line of what could not be read as a request
  std::chrono::steady_clock::time_point started_;
  std::size_t drained_ = 0;
};

}  // namespace chati::service
