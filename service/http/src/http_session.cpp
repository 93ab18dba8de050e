#include "http_session.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "accept_header.h"
#include "access_log_batch.h"
#include "http/client_address.h"
#include "http/http_error.h"
#include "log/log.h"
#include "request_checks.h"

namespace chati::service {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using steady = std::chrono::steady_clock;

constexpr std::size_t max_request_line = 8 * 1024;
constexpr std::size_t max_header_fields_bytes = 32 * 1024;
constexpr std::size_t first_read_bytes = 1024;
// How long an answer may take to go out, and how long the unread rest of a refused request is
// read and dropped before closing (so the client's kernel does not discard the answer on a reset).
constexpr std::chrono::seconds write_timeout{10};
constexpr std::chrono::seconds linger_timeout{2};
constexpr std::size_t max_drained_bytes = 1 << 20;
// A form's body where its route sets no limit of its own: sign-in, a question, a click.
constexpr std::size_t small_form_bytes = 4 * 1024;
constexpr std::string_view continue_interim = "HTTP/1.1 100 Continue\r\n\r\n";

bool is_parse_error(beast::error_code error) {
  return error.category() == http::make_error_code(http::error::bad_target).category();
}

// The start of what a client sent that could not be read as a request, for the access log: up
// to the end of its first line.
std::string first_line_of(std::string_view received) {
  return std::string(
      received.substr(0, std::min(received.find_first_of("\r\n"), std::size_t{512})));
}

answer_format format_of(const http::request<http::string_body>& request) {
  const auto accept = request[http::field::accept];
  return accepts_json(std::string_view(accept.data(), accept.size())) ? answer_format::json
                                                                      : answer_format::html;
}

std::size_t header_fields_bytes(const http::fields& fields) {
  std::size_t total = 0;
  for (const auto& field : fields) total += field.name_string().size() + field.value().size() + 4;
  return total;
}

}  // namespace

http_session::http_session(boost::asio::ip::tcp::socket socket, const session_context& context,
                           bool counted)
    : context_(context),
      counted_(counted),
      stream_(std::move(socket)),
      header_deadline_(stream_.get_executor()) {
  beast::error_code ignored;
  stream_.socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  stream_.socket().non_blocking(true, ignored);  // answers are first written without waiting
  const auto remote = stream_.socket().remote_endpoint(ignored);
  if (!ignored) {
    peer_ = client_address(remote.address(), {}, {}, {});
    remote_address_ = peer_.to_string();
  }
}

http_session::~http_session() {
  if (counted_) context_.open_connections.fetch_sub(1, std::memory_order_relaxed);
  if (body_reserved_ > 0) context_.body_bytes->fetch_sub(body_reserved_, std::memory_order_relaxed);
}

void http_session::serve() { wait_for_request(); }

void http_session::refuse_busy() {
  started_ = steady::now();
  context_.metrics.count_refused_busy();
  send(answer_error(http_error(503), answer_format::html), false);
}

void http_session::wait_for_request() {
  // Pipelined: the next request is already here. Read on the next turn of the loop, as an answer
  // written at once comes back here without one.
  if (buffer_.size() > 0) {
    return boost::asio::post(stream_.get_executor(),
                             [self = shared_from_this()] { self->read_header(); });
  }
  stream_.expires_after(context_.settings.keep_alive_timeout);
  stream_.async_read_some(
      buffer_.prepare(first_read_bytes),
      [self = shared_from_this()](beast::error_code error, std::size_t received) {
        // An idle time-out or a client that left: closed without a word.
        if (error) return;
        self->buffer_.commit(received);
        self->read_header();
      });
}

void http_session::read_header() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(max_request_line + max_header_fields_bytes));
  parser_->body_limit(
      std::numeric_limits<std::uint64_t>::max());  // a body is never read, only refused
  header_timed_out_ = false;
  const std::uint64_t request = ++requests_started_;
  // A header usually comes whole in one packet: parsed from what was read, it needs neither the
  // deadline's timer nor another read.
  beast::error_code error;
  buffer_.consume(parser_->put(buffer_.data(), error));
  if (!error && !parser_->is_header_done()) error = http::error::need_more;
  if (error != http::error::need_more) return on_header(error);
  // The stream's own time-out would close the socket, leaving no way to say 408; this timer
  // cancels the read instead. The stream's deadline stays as a backstop.
  header_deadline_.expires_after(context_.settings.read_timeout);
  header_deadline_.async_wait([self = shared_from_this(), request](beast::error_code error) {
    if (error || request != self->requests_started_ || !self->parser_ ||
        self->parser_->is_header_done())
      return;
    self->header_timed_out_ = true;
    beast::error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
  stream_.expires_after(context_.settings.read_timeout + write_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                            self->on_header(error);
                          });
}

void http_session::on_header(beast::error_code error) {
  header_deadline_.cancel();
  started_ = steady::now();
  if (header_timed_out_) {
    context_.metrics.count_timed_out();
    return send(answer_error(http_error(408), answer_format::html), false);
  }
  if (error) return answer_unreadable(error);
  answer_request();
}

void http_session::answer_unreadable(beast::error_code error) {
  // A client that closed or reset the connection, before or in the middle of a request, is not
  // there to be answered.
  if (!is_parse_error(error) || error == http::error::end_of_stream ||
      error == http::error::partial_message)
    return;
  // The parser takes the request line off the buffer once it is whole: what is left there
  // starts with the line only when the line itself could not be read.
  const auto& request = parser_->get();
  const bool line_read = !request.target().empty();
  if (!line_read)
    unread_line_ = first_line_of({static_cast<const char*>(buffer_.data().data()), buffer_.size()});
  int status = 400;
  if (error == http::error::header_limit) {
    const bool line_too_long =
        !line_read ||
        request.method_string().size() + request.target().size() + 10 > max_request_line;
    status = line_too_long ? 414 : 431;
  }
  send(answer_error(http_error(status), answer_format::html), false);
}

void http_session::answer_request() {
  const auto& request = parser_->get();
  const std::string_view method(request.method_string().data(), request.method_string().size());
  const std::string_view target(request.target().data(), request.target().size());
  const answer_format format = format_of(request);
  // Only the admin address reads bodies, of POSTs only.
  const bool takes_body = context_.max_body_bytes > 0 && request.method() == http::verb::post;
  // Elsewhere the service reads no request body; one left unread would be parsed as the next
  // request.
  const bool keep_alive = request.keep_alive() && (takes_body || !leaves_body_unread(*parser_));
  try {
    if (method.size() + target.size() + 10 > max_request_line) throw http_error(414);
    if (header_fields_bytes(request) > max_header_fields_bytes) throw http_error(431);
    check_request_header(*parser_);
    target_ = origin_form(target);
    if (takes_body) {
      check_body(context_.routes.find(method, target_));
      return read_body();
    }
  } catch (const http_error& refusal) {
    // A body not read leaves the connection unusable.
    return send(answer_error(refusal, format),
                keep_alive && !ends_connection(refusal.status()) && !takes_body);
  }
  route_request(keep_alive);
}

void http_session::check_body(const route& chosen) {
  const auto& request = parser_->get();
  // A form's handler needs its whole body: one whose length is not told up front (chunked) or
  // that has none would be answered as an empty form.
  if (parser_->chunked() || !parser_->content_length())
    throw http_error(411, "表单要带 Content-Length（不接受分块传输）。");
  const std::uint64_t length = *parser_->content_length();
  if (length == 0) throw http_error(400, "表单是空的。");
  const auto header = [&](http::field field) {
    return std::string_view(request[field].data(), request[field].size());
  };
  const routed_request asked{target_,
                             format_of(request),
                             {request.method_string().data(), request.method_string().size()},
                             header(http::field::cookie),
                             {},
                             header(http::field::content_type),
                             remote_address_};
  const std::size_t wanted = chosen.body_limit ? chosen.body_limit(asked) : 0;
  const std::size_t limit =
      std::min(context_.max_body_bytes, wanted > 0 ? wanted : small_form_bytes);
  if (length > limit) {
    throw http_error(413, limit < context_.max_body_bytes
                              ? "请求太大：登录之前只接受很小的表单。"
                              : "请求太大：上传的文件不能超过 32 MiB，请分成几个文件。");
  }
  const std::size_t size = static_cast<std::size_t>(length);
  if (context_.body_bytes->fetch_add(size, std::memory_order_relaxed) + size >
      context_.max_total_body_bytes) {
    context_.body_bytes->fetch_sub(size, std::memory_order_relaxed);
    throw http_error(503, "正在接收的上传太多，请稍后再试。");
  }
  body_reserved_ = size;
}

void http_session::read_body() {
  parser_->body_limit(context_.max_body_bytes);
  stream_.expires_after(context_.settings.read_timeout + write_timeout);
  const auto read = [self = shared_from_this()] {
    http::async_read(self->stream_, self->buffer_, *self->parser_,
                     [self](beast::error_code error, std::size_t) {
                       // A client that left or sent less than it announced: nobody to answer.
                       if (error) return;
                       self->route_request(self->parser_->get().keep_alive());
                     });
  };
  // A client that waits for leave to send its body is given it, unless the body is already
  // coming.
  const auto expect = parser_->get()[http::field::expect];
  if (!beast::iequals(expect, "100-continue") || buffer_.size() > 0) return read();
  boost::asio::async_write(stream_, boost::asio::buffer(continue_interim),
                           [read](beast::error_code error, std::size_t) {
                             if (!error) read();
                           });
}

void http_session::route_request(bool keep_alive) {
  const auto& request = parser_->get();
  const std::string_view method(request.method_string().data(), request.method_string().size());
  const answer_format format = format_of(request);
  try {
    const auto header = [&](http::field field) {
      return std::string_view(request[field].data(), request[field].size());
    };
    // Behind a trusted proxy the client is the one it names, request by request (a proxy's
    // connection carries many clients' queries).
    boost::asio::ip::address client = peer_;
    if (!context_.settings.proxies.empty() && context_.settings.proxies.trusts(peer_)) {
      std::string forwarded_for;
      const auto [first, last] = request.equal_range("X-Forwarded-For");
      for (auto field = first; field != last; ++field) {
        if (!forwarded_for.empty()) forwarded_for += ',';
        forwarded_for.append(field->value().data(), field->value().size());
      }
      client =
          client_address(peer_, forwarded_for,
                         std::string_view(request["X-Real-IP"].data(), request["X-Real-IP"].size()),
                         context_.settings.proxies);
      remote_address_ = client.to_string();
    }
    const routed_request routed{target_,         format,
                                method,          header(http::field::cookie),
                                request.body(),  header(http::field::content_type),
                                remote_address_, client};
    const route& chosen = context_.routes.find(method, target_);
    if (!chosen.deferred) return send(chosen.handler(routed), keep_alive);
    // The request and its body stay in this session, which nothing reads into until answered.
    chosen.deferred(routed, [self = shared_from_this(), keep_alive](http_answer answer) {
      boost::asio::post(self->stream_.get_executor(),
                        [self, keep_alive, answer = std::move(answer)]() mutable {
                          self->send(std::move(answer), keep_alive);
                        });
    });
  } catch (const http_error& refusal) {
    send(answer_error(refusal, format), keep_alive && !ends_connection(refusal.status()));
  } catch (const std::exception& failure) {
    const std::string path = target_.substr(0, target_.find('?'));
    log_message("chati-server: error answering %s %s: %s\n", std::string(method).c_str(),
                path.c_str(), failure.what());
    send(answer_error(http_error(500), format), keep_alive);
  }
}

void http_session::send(http_answer answer, bool keep_alive) {
  const bool parsed = parser_ && parser_->is_header_done();
  const bool head = parsed && parser_->get().method() == http::verb::head;
  serializer_.reset();
  response_ = {};
  response_.version(parsed && parser_->get().version() == 10 ? 10 : 11);
  response_.result(static_cast<unsigned>(answer.status));
  if (answer.file && !head) return send_file(std::move(answer), keep_alive);
  response_.set(http::field::content_type, answer.content_type);
  for (const auto& [name, value] : answer.headers) response_.insert(name, value);
  response_.keep_alive(keep_alive);
  response_.content_length(answer.body.size());
  if (!head) response_.body() = std::move(answer.body);
  serializer_.emplace(response_);
  // An answer usually fits in the socket's buffer: written at once, it needs neither the write
  // deadline's timer nor another turn of the loop.
  beast::error_code error;
  while (!error && !serializer_->is_done()) http::write_some(stream_.socket(), *serializer_, error);
  if (error != boost::asio::error::would_block) return on_sent(error, keep_alive);
  stream_.expires_after(write_timeout);
  http::async_write(stream_, *serializer_,
                    [self = shared_from_this(), keep_alive](beast::error_code error, std::size_t) {
                      self->on_sent(error, keep_alive);
                    });
}

// The file is read as the socket takes it, a piece a write, each write with its own deadline: a
// slow client may take minutes for a large file but must keep taking it.
void http_session::send_file(http_answer answer, bool keep_alive) {
  held_until_sent_ = std::move(answer.file->held_until_sent);
  http::file_body::value_type file;
  beast::error_code error;
  file.open(answer.file->path.c_str(), beast::file_mode::scan, error);
  if (error) {
    log_message("chati-server: cannot send %s: %s\n", answer.file->path.c_str(),
                error.message().c_str());
    held_until_sent_.reset();
    return send(answer_error(http_error(500), answer_format::html), false);
  }
  file_bytes_ = file.size();
  file_response_.emplace();
  file_response_->version(response_.version());
  file_response_->result(response_.result());
  file_response_->set(http::field::content_type, answer.content_type);
  for (const auto& [name, value] : answer.headers) file_response_->insert(name, value);
  file_response_->keep_alive(keep_alive);
  file_response_->body() = std::move(file);
  file_response_->prepare_payload();
  file_serializer_.emplace(*file_response_);
  write_file_piece(keep_alive);
}

void http_session::write_file_piece(bool keep_alive) {
  stream_.expires_after(write_timeout);
  http::async_write_some(
      stream_, *file_serializer_,
      [self = shared_from_this(), keep_alive](beast::error_code error, std::size_t) {
        if (error || self->file_serializer_->is_done()) return self->on_sent(error, keep_alive);
        self->write_file_piece(keep_alive);
      });
}

void http_session::on_sent(beast::error_code error, bool keep_alive) {
  std::string_view method, target;
  if (parser_ && !parser_->get().target().empty()) {
    const auto& request = parser_->get();
    method = std::string_view(request.method_string().data(), request.method_string().size());
    target = std::string_view(request.target().data(), request.target().size());
  } else {
    method = std::string_view(unread_line_).substr(0, unread_line_.find(' '));
    if (method.size() < unread_line_.size())
      target = std::string_view(unread_line_).substr(method.size() + 1);
    target = target.substr(0, target.rfind(' '));
  }
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - started_);
  const int status = static_cast<int>(response_.result_int());
  context_.metrics.count_request(target.substr(0, target.find('?')), status, took);
  if (context_.settings.access_log) {
    log_after_ready_work(
        context_.settings.access_log, stream_.get_executor(),
        format_access_line({std::chrono::system_clock::now(), remote_address_, method, target,
                            status, took, file_response_ ? file_bytes_ : response_.body().size()}));
  }
  // The file answer's parts go now: its route's hold (the file removed, say) after the file is
  // closed.
  file_serializer_.reset();
  file_response_.reset();
  held_until_sent_.reset();
  if (body_reserved_ > 0) {
    context_.body_bytes->fetch_sub(body_reserved_, std::memory_order_relaxed);
    body_reserved_ = 0;
  }
  if (error) return;
  if (!keep_alive) return close_after_answer();
  parser_.reset();
  unread_line_.clear();
  wait_for_request();
}

void http_session::close_after_answer() {
  beast::error_code error;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
  if (error) return;
  buffer_.clear();
  stream_.expires_after(linger_timeout);
  drain();
}

void http_session::drain() {
  stream_.async_read_some(
      buffer_.prepare(4096),
      [self = shared_from_this()](beast::error_code error, std::size_t received) {
        self->drained_ += received;
        if (error || self->drained_ > max_drained_bytes) return;
        self->drain();
      });
}

}  // namespace chati::service
