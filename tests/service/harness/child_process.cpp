/*
 * Starts a program as a child process with stdin on /dev/null, stdout on a pipe and stderr in a
 * file. A second close-on-exec pipe tells the parent whether exec happened: the parent reads end
 * of file when exec closes it, or the errno the child wrote when it failed. read_line gathers pipe
 * chunks in pending_ and hands them out a line at a time. wait() and running() reap the child and
 * record its end once, through ended(), in status_; after that, signal() and the destructor no
 * longer touch the pid. run_to_end puts these together: it reads lines until none come, waits for
 * the child, then reads the stderr file.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace chati::service::testing {

namespace {

// Writes the whole of `bytes` to `fd`; used between fork() and exec(), so only system calls.
void write_all(int fd, const void* bytes, std::size_t size) {
  const char* at = static_cast<const char*>(bytes);
  // Retries on EINTR. Any other error or a zero-byte write ends the loop silently.
  while (size > 0) {
    const ssize_t wrote = ::write(fd, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    at += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

child_process::child_process(const std::vector<std::string>& argv,
                             const std::vector<std::string>& extra_environment,
                             const std::filesystem::path& stderr_file) {
  // Everything the child needs is made before fork(): after it, only system calls are safe in a
  // test program that may run threads.
  std::vector<std::string> environment(extra_environment);
  // The extra entries are placed before the inherited ones.
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> env_pointers;
  // These pointers point into `environment` and `args`, which are not changed again before execve.
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> args(argv);
  std::vector<char*> arg_pointers;
  for (auto& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);
  const std::string err_path = stderr_file.string();

  int out[2];
  // O_CLOEXEC keeps both pipe ends away from the program. dup2 onto stdout gives the child a copy
  // that stays open across exec.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int exec_failed[2];  // closed by a successful exec; carries errno otherwise
  if (::pipe2(exec_failed, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  // Taken before fork so that the child can tell whether its parent ended before prctl took
  // effect. In that case getppid differs and the child exits.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test killed before its teardown (a time-out, a crash) takes its servers with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // If a file or a redirection fails, the child reports errno on the pipe and exits 127 without
    // running the program.
    if (err < 0 || in < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
        ::dup2(in, STDIN_FILENO) < 0) {
      const int error = errno;
      write_all(exec_failed[1], &error, sizeof error);
      ::_exit(127);
    }
    ::execve(arg_pointers.front(), arg_pointers.data(), env_pointers.data());
    const int error = errno;
    write_all(exec_failed[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(exec_failed[1]);
  stdout_fd_ = out[0];
  if (pid_ < 0) {
    ::close(exec_failed[0]);
    throw std::runtime_error("cannot fork to start " + args.front());
  }
  // This read blocks until exec closes the write end (got is 0) or the child writes an errno. It
  // can only see end of file because the parent closed its own copy above.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(exec_failed[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(exec_failed[0]);
  if (got > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(error));
  }
}

child_process::~child_process() {
  // Only a child not yet reaped is killed, since once status_ is set the pid may belong to another
  // process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

// Example: pending_ "a\nb" returns "a" and keeps "b". At end of output "b" is returned without a
// newline, and after that nothing.
std::optional<std::string> child_process::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    // Recomputed on each pass, so retries after EINTR or partial chunks never stretch the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{stdout_fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
    // read returned end of file or an error: whatever is pending is returned as the last line.
    if (got <= 0 && !pending_.empty()) return std::exchange(pending_, {});
    if (got <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
}

void child_process::signal(int number) {
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

int child_process::wait(std::chrono::milliseconds timeout) {
  // Once the end has been recorded, it is returned again without another wait.
  if (status_) return *status_;
  // A pidfd becomes readable when the process ends, which gives waitpid() a time-out.
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (exited < 0) return -1;
  pollfd ready{exited, POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  } while (polled < 0 && errno == EINTR);
  ::close(exited);
  // On a time-out or a poll error the child is not reaped, and a later wait() can still see it
  // end.
  if (polled <= 0) return -1;
  int status = 0;
  // The pidfd is readable, so this waitpid returns at once with the status.
  if (::waitpid(pid_, &status, 0) != pid_) return -1;
  return ended(status);
}

bool child_process::running() {
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  // WNOHANG returns 0 while the child still runs.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  ended(status);
  return false;
}

int child_process::ended(int status) {
  signalled_ = WIFSIGNALED(status);
  // A child that ended by a signal is recorded as -1, with signalled_ telling it apart from other
  // ends.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return *status_;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

finished_process run_to_end(const std::vector<std::string>& argv,
                            const std::filesystem::path& scratch,
                            const std::vector<std::string>& extra_environment,
                            std::chrono::milliseconds timeout) {
  // The child's stderr file in scratch, truncated by each run.
  const auto err_file = scratch / "stderr.txt";
  child_process child(argv, extra_environment, err_file);
  finished_process finished;
  while (auto line = child.read_line(timeout)) finished.out += *line + "\n";
  finished.exit_code = child.wait(timeout);
  finished.err = read_file(err_file);
  return finished;
}

}  // namespace chati::service::testing
