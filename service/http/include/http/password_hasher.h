#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chati::service {

struct password_reply;

// Why the hashing process did not answer a request; the request is then answered in the server's
// own process instead, and the fault logged.
enum class hasher_fault {
  could_not_start,  // no socket pair or no process (descriptors or processes used up)
  gone,             // it ended (killed, crashed) before or while it hashed
  too_slow,         // no answer within the deadline: killed, in case it hangs
  failed,           // it could not hash (out of memory)
  bad_answer,       // an answer of the wrong form
};
std::string_view to_string(hasher_fault fault);

// The server's passwords hashed in a process of its own (`program` run with `arguments`, the
// first of them its name: this program in its hashing mode), at the lowest CPU priority: each hash
// takes a core and 64 MiB for a tenth of a second, and in a process apart its memory is mapped and
// unmapped in a memory map that is not the server's, so the students' loops never wait on that
// map's lock, nor on the flushes of the other cores' address caches that an unmap costs, and they
// always preempt the hash. One request at a time, over a socket pair. A process that is gone is
// started again for the request; one that cannot be started, gives no answer in 5 s (hangs, or
// gets no core on a machine busy with other work) or answers nonsense is reported to the log sink
// and the request hashed in this process as before, so no sign-in is lost. Safe to call from any
// thread.
class password_hasher {
 public:
  // Starts the process (the first request starts it when this fails).
  password_hasher(std::string program, std::vector<std::string> arguments);
  ~password_hasher();  // kills the process and waits for it
  password_hasher(const password_hasher&) = delete;
  password_hasher& operator=(const password_hasher&) = delete;

  // As hash_password and password_matches (http/password.h). matches() is false for a password
  // past max_password_bytes; hash() throws password_too_long for one.
  std::string hash(std::string_view password);
  bool matches(std::string_view hash, std::string_view password);

 private:
  // The process's reply to `request` (an encoded password_request); nothing when it gave none,
  // the fault logged: the caller hashes in this process.
  std::optional<password_reply> ask(const std::string& request);
  bool start();  // false, with errno, when it could not
  void end();    // kills and reaps the process, if any

  const std::string program_;
  const std::vector<std::string> arguments_;
  std::mutex one_at_a_time_;
  pid_t pid_ = -1;
  int socket_ = -1;
};

// The hashing process's side: answers the requests read from `socket` (its standard input) until
// the server closes its end, at the lowest CPU priority and ending with the server. Returns the
// exit status: 0 when the server closed its end, 1 on a failure of the socket, 2 when `socket` is
// not a socket of the kind the server makes.
int answer_password_requests(int socket);

}  // namespace chati::service
