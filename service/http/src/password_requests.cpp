#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "http/password.h"
#include "http/password_hasher.h"
#include "password_messages.h"

namespace chati::service {
namespace {

// SCHED_IDLE runs it only when a core has nothing else to run, so the server's loops always
// preempt it; nice 19 where that is refused.
void take_lowest_priority() {
  const sched_param none{};
  if (sched_setscheduler(0, SCHED_IDLE, &none) != 0) setpriority(PRIO_PROCESS, 0, 19);
}

password_reply answer(const password_request& request) {
  if (request.kind == password_request_kind::match) {
    return {password_matches(request.hash, request.password) ? password_reply_kind::matches
                                                             : password_reply_kind::differs,
            {}};
  }
  try {
    return {password_reply_kind::hashed, hash_password(request.password)};
  } catch (const std::exception&) {
    return {password_reply_kind::failed, {}};  // out of memory: the server hashes it itself
  }
}

}  // namespace

int answer_password_requests(int socket) {
  int type = 0;
  socklen_t type_size = sizeof type;
  if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_SEQPACKET)
    return 2;
  // Ends with the server. Had the server ended before this, its end of the socket is closed and
  // the first read below says so.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Ctrl-C at a terminal reaches the whole group: the server stops gracefully, and may still
  // want a sign-in answered meanwhile; this process ends when the server does.
  std::signal(SIGINT, SIG_IGN);
  take_lowest_priority();
  // One byte more than the largest request, to tell one that was cut short.
  std::vector<char> message(max_password_request_bytes + 1);
  for (;;) {
    const ssize_t got = recv(socket, message.data(), message.size(), 0);
    if (got == 0) return 0;  // the server closed its end
    if (got < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    const auto request = decode_password_request({message.data(), static_cast<std::size_t>(got)});
    const std::string reply =
        encode(request ? answer(*request) : password_reply{password_reply_kind::failed, {}});
    if (send(socket, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
      if (errno == EPIPE) return 0;
      return 1;
    }
  }
}

}  // namespace chati::service
