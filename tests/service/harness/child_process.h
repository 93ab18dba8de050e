#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chati::service::testing {

// A program run as a real process, its stdout read line by line and its stderr kept in a file.
// It is killed when the test program ends, however it ends.
class child_process {
 public:
  child_process(const std::vector<std::string>& argv,
                const std::vector<std::string>& extra_environment,
                const std::filesystem::path& stderr_file);
  ~child_process();  // kills it if it still runs
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // The next line of stdout without its newline (the last one may have none); nothing at end of
  // output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void signal(int number);
  // The exit status, or -1 when it does not end within `timeout` or died of a signal.
  int wait(std::chrono::milliseconds timeout);
  // Whether it has not ended yet (does not wait).
  bool running();
  // Whether it ended by a signal (after wait() saw it end).
  bool ended_by_signal() const { return signalled_; }
  // Its process id, for what /proc tells of it.
  pid_t pid() const { return pid_; }

 private:
  int ended(int status);  // keeps what waitpid() told of its end; the exit status or -1

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
  std::optional<int> status_;
  bool signalled_ = false;
};

struct finished_process {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end (at most `timeout`) and returns what it printed; `scratch` holds its
// stderr meanwhile.
finished_process run_to_end(const std::vector<std::string>& argv,
                            const std::filesystem::path& scratch,
                            const std::vector<std::string>& extra_environment = {},
                            std::chrono::milliseconds timeout = std::chrono::minutes(2));

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace chati::service::testing
