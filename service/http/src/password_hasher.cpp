#include "http/password_hasher.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <variant>

#include "http/password.h"
#include "log/log.h"
#include "password_messages.h"

extern char** environ;

namespace chati::service {
namespace {

// Fifty times what a hash takes on a quiet machine (a tenth of a second). At the lowest priority
// the process gets no core while others' work takes them all; past this it is taken to hang or
// to starve, and the request is hashed in the server's process rather than keep an operator
// waiting longer.
constexpr auto answer_deadline = std::chrono::seconds(5);

// What one exchange with the process came to.
using exchange_result = std::variant<password_reply, hasher_fault>;

exchange_result exchange(int socket, const std::string& request) {
  if (send(socket, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return hasher_fault::gone;
  const auto deadline = std::chrono::steady_clock::now() + answer_deadline;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return hasher_fault::too_slow;
    pollfd ready{socket, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return hasher_fault::gone;
    if (polled == 0) return hasher_fault::too_slow;
    break;
  }
  // One byte more than the largest reply, to tell one that was cut short.
  char reply[max_password_reply_bytes + 1];
  ssize_t got;
  do {
    got = recv(socket, reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return hasher_fault::gone;
  const auto decoded = decode_password_reply({reply, static_cast<std::size_t>(got)});
  if (!decoded) return hasher_fault::bad_answer;
  if (decoded->kind == password_reply_kind::failed) return hasher_fault::failed;
  return *decoded;
}

}  // namespace

std::string_view to_string(hasher_fault fault) {
  switch (fault) {
    case hasher_fault::could_not_start: return "could not be started";
    case hasher_fault::gone: return "is gone";
    case hasher_fault::too_slow: return "gave no answer in 5 s";
    case hasher_fault::failed: return "could not hash (out of memory)";
    case hasher_fault::bad_answer: return "answered nonsense";
  }
  return "failed";
}

password_hasher::password_hasher(std::string program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {
  const std::lock_guard lock(one_at_a_time_);
  if (!start()) {
    log_message(
        "chati-server: the password hashing process could not be started (%s); the next "
        "sign-in tries again\n",
        std::strerror(errno));
  }
}

password_hasher::~password_hasher() {
  const std::lock_guard lock(one_at_a_time_);
  end();
}

bool password_hasher::start() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  // The process's end becomes its standard input; every other descriptor of the server (its
  // listening sockets, connections, the bank) is closed in it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The signals the server's threads block or handle are the process's own again.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const std::string& each : arguments_) argv.push_back(const_cast<char*>(each.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    errno = spawned;
    return false;
  }
  pid_ = pid;
  socket_ = ends[0];
  return true;
}

void password_hasher::end() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  close(socket_);
  pid_ = -1;
  socket_ = -1;
}

std::optional<password_reply> password_hasher::ask(const std::string& request) {
  const std::lock_guard lock(one_at_a_time_);
  // A process found gone is replaced once, for this request; any other fault is not tried again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (pid_ < 0 && !start()) {
      log_message(
          "chati-server: the password hashing process could not be started (%s); "
          "hashing in the server's process\n",
          std::strerror(errno));
      return std::nullopt;
    }
    const exchange_result result = exchange(socket_, request);
    if (const auto* reply = std::get_if<password_reply>(&result)) return *reply;
    const hasher_fault fault = std::get<hasher_fault>(result);
    const bool again = fault == hasher_fault::gone && attempt == 0;
    log_message("chati-server: the password hashing process (pid %d) %s; %s\n",
                static_cast<int>(pid_), std::string(to_string(fault)).c_str(),
                again ? "starting another" : "hashing in the server's process");
    end();
    if (!again) break;
  }
  return std::nullopt;
}

std::string password_hasher::hash(std::string_view password) {
  if (password.size() > max_password_bytes) throw password_too_long();
  const auto reply = ask(encode(password_request{password_request_kind::hash, {}, password}));
  if (reply && reply->kind == password_reply_kind::hashed) return reply->hash;
  return hash_password(password);
}

bool password_hasher::matches(std::string_view hash, std::string_view password) {
  if (password.size() > max_password_bytes) return false;
  // No hash of crypto_pwhash_str is that long: one that is cannot match.
  if (hash.size() > max_hash_bytes) return false;
  const auto reply = ask(encode(password_request{password_request_kind::match, hash, password}));
  if (reply && reply->kind != password_reply_kind::hashed)
    return reply->kind == password_reply_kind::matches;
  return password_matches(hash, password);
}

}  // namespace chati::service
