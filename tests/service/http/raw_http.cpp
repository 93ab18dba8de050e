#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sstream>

namespace chati::service::testing {

raw_connection::raw_connection(int port, std::chrono::milliseconds timeout, const char* from) {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket_ < 0) return;
  timeval limit{};
  // The timeout is split into seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
      ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    ::close(socket_);
    socket_ = -1;
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

raw_connection::~raw_connection() {
  if (socket_ >= 0) ::close(socket_);
}

bool raw_connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. The loop resends after partial writes.
    const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Appends at most one chunk per call. It returns false on close, on error, or when the receive
// timeout expires.
bool raw_connection::fill() {
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

std::optional<raw_response> raw_connection::receive(bool head_request) {
  std::size_t header_end;
  // Headers may arrive in pieces, so the buffer is filled until the blank line appears.
  while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  raw_response response;
  const std::string head = buffer_.substr(0, header_end);
  buffer_.erase(0, header_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 200" is the shortest valid line at 12 characters, and the code always sits at
  // offsets 9 to 11.
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.")) return std::nullopt;
  response.status = std::stoi(status_line.substr(9, 3));
  // The head ends before its final CRLF, so the last header line has no line end; npos takes the
  // rest of the head.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    // Only leading spaces are trimmed; any trailing whitespace stays in the value.
    value.erase(0, value.find_first_not_of(' '));
    // Repeated headers are joined as a list, the way HTTP reads them.
    auto& slot = response.headers[name];
    slot = slot.empty() ? value : slot + ", " + value;
  }
  const std::string length = response.header("content-length");
  // A reply to HEAD announces a length but carries no body. Without Content-Length the body is
  // taken as empty.
  const std::size_t body_length = head_request || length.empty() ? 0 : std::stoul(length);
  while (buffer_.size() < body_length) {
    if (!fill()) return std::nullopt;
  }
  response.body = buffer_.substr(0, body_length);
  // Bytes past this body stay in buffer_ for the next receive on the same connection.
  buffer_.erase(0, body_length);
  return response;
}

// Drains and discards any data. It returns true on an orderly close or a reset, and false once the
// receive timeout expires.
bool raw_connection::closed_by_server() {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
    if (got > 0) continue;
    if (got == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;  // a reset closes too; a time-out does not
  }
}

// poll also reports a hang-up or error as ready, so true does not mean data is waiting.
bool raw_connection::readable_within(std::chrono::milliseconds timeout) const {
  pollfd watched{socket_, POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(timeout.count())) > 0;
}

// Each call opens a connection with a 20 s timeout, which closes when it goes out of scope. It
// yields nullopt if connecting, sending or parsing fails.
std::optional<raw_response> request_once(int port, std::string_view request, bool head_request,
                                         const char* from) {
  raw_connection connection(port, std::chrono::seconds(20), from);
  if (!connection.connected() || !connection.send(request)) return std::nullopt;
  return connection.receive(head_request);
}

// Each line in extra_headers must end with CRLF; the final CRLF ends the header block.
std::string get_request(std::string_view target, std::string_view extra_headers) {
  std::string request = "GET ";
  request += target;
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  request += extra_headers;
  request += "\r\n";
  return request;
}

// The key is everything before the last space, labels included, so
// `chati_lookups_total{outcome="answered"} 4` maps that whole name to 4.
std::map<std::string, double> samples_of(const std::string& metrics_page) {
  std::map<std::string, double> out;
  std::istringstream lines(metrics_page);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

}  // namespace chati::service::testing
