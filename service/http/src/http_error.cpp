/*
 * Builds the service's HTTP refusals: a status with its usual message or a given one, a 405
 * carrying the allowed methods, and a 429 carrying a whole-second retry time. It also tells which
 * statuses end the connection.
 */
#include "http/http_error.h"

#include <utility>

namespace chati::service {
namespace {

std::string usual_message(int status) {
  switch (status) {
    case 400: return "请求的格式不正确。";
    case 404: return "没有这个页面。查题的地址是 /tmbx/qutimu.php?w=题目";
    case 405: return "这个地址只接受 GET 和 HEAD 请求。";
    case 408: return "请求没有在限定的时间内发完。";
    case 413: return "请求太大：上传的文件不能超过 32 MiB，请分成几个文件。";
    case 414: return "请求的地址太长（超过 8 KiB），请缩短题目后再查。";
    case 429: return "查询太频繁了，请稍等片刻再查。";
    case 431: return "请求头太大。";
    case 500: return "服务内部出错，请稍后再试。";
    case 503: return "服务正忙（连接太多），请稍后再试。";
    default: return "无法处理这个请求。";
  }
}

}  // namespace

http_error::http_error(int status) : http_error(status, usual_message(status)) {}

http_error::http_error(int status, const std::string& message)
    : std::runtime_error(message), status_(status) {}

http_error http_error::method_not_allowed(std::string allow) {
  http_error refusal(405);
  refusal.allow_ = std::move(allow);
  return refusal;
}

http_error http_error::too_many_requests(std::chrono::nanoseconds wait) {
  http_error refusal(429);
  // Rounded up: a client that waits as told is let through.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  // Never below one second: a wait of 0 or 300 ms gives "1", and 1.2 s gives "2".
  refusal.retry_after_ = std::to_string(seconds < 1 ? 1 : seconds);
  return refusal;
}

// The session drops keep-alive for these, so the connection closes after answering a malformed,
// late or oversized request, or one met while the server is full.
bool ends_connection(int status) {
  return status == 400 || status == 408 || status == 414 || status == 431 || status == 503;
}

}  // namespace chati::service
