#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bank/live_index.h"
#include "bank_store.h"
#include "stored_norm.h"

namespace chati::service::testing {

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

int spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) _exit(127);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

process_result run_process(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  const auto out = dir / "process.out";
  const auto err = dir / "process.err";
  const pid_t pid = spawn(args, out.string(), err.string());
  int status = 0;
  waitpid(pid, &status, 0);
  process_result r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

int start_process(const std::vector<std::string>& args) { return spawn(args, "/dev/null", "/dev/null"); }

std::unique_ptr<question_index> index_of_rows(const std::filesystem::path& bank, std::span<const question_row> rows) {
  {
    auto edit = begin_bank_edit(bank.string());
    for (const auto& row : rows) edit->add(row, stored_norm(row.question, row.answer, row.options));
    edit->commit();
  }
  return std::make_unique<live_index>(bank.string());
}

}  // namespace chati::service::testing
