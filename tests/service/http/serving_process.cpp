/*
 * Starts "chati-server serve" as a child on a free loopback port and wraps it with helpers that
 * ask a question, read /healthz and stop the process. process_ is built from log_file_, and port_
 * is read from process_, so those members must be declared in that order. Reading the port blocks
 * until the ready lines appear, and it also fills admin_port_ when an admin line comes first.
 */
#include "serving_process.h"

#include <csignal>
#include <regex>

#include "percent_encode.h"
#include "raw_http.h"

namespace chati::service::testing {
namespace {

// Reads the lines the server prints when ready: the admin address first, when it has one.
int read_announced_port(child_process& server, int& admin_port) {
  for (;;) {
    const auto line = server.read_line(std::chrono::seconds(60));
    std::smatch parts;
    // Returns 0 on a 60-second timeout, and also for any line that is neither the admin line nor
    // the listening line.
    if (!line) return 0;
    if (std::regex_match(*line, parts, std::regex(R"(admin on http://127\.0\.0\.1:(\d+)/)"))) {
      admin_port = std::stoi(parts[1]);
      continue;
    }
    if (!std::regex_match(*line, parts, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)")))
      return 0;
    return std::stoi(parts[1]);
  }
}

std::vector<std::string> serve_arguments(const std::string& bank,
                                         const std::vector<std::string>& extra_args) {
  std::vector<std::string> out = {CHATI_SERVER_PATH, "serve",      "--bank", bank,
                                  "--listen",        "127.0.0.1:0"};
  out.insert(out.end(), extra_args.begin(), extra_args.end());
  return out;
}

}  // namespace

serving_process::serving_process(const std::string& bank, const std::filesystem::path& scratch,
                                 const std::vector<std::string>& extra_args)
    : log_file_(scratch /
                ("serve-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                 ".err")),
      process_(serve_arguments(bank, extra_args), {}, log_file_),
      port_(read_announced_port(process_, admin_port_)) {}

int serving_process::stop() {
  process_.signal(SIGTERM);
  return process_.wait(std::chrono::seconds(60));
}

std::string serving_process::log() const { return read_file(log_file_); }

// Asks for JSON. Gives nothing when there is no response, a status other than 200, or an
// unparsable body. Gives an empty string when matches is empty, and otherwise the first match's
// answer.
std::optional<std::string> serving_process::answer_of(const std::string& question) const {
  const auto response =
      request_once(port_, get_request("/tmbx/qutimu.php?w=" + percent_encode_all(question),
                                      "Accept: application/json\r\n"));
  if (!response || response->status != 200) return std::nullopt;
  // With exceptions turned off, a bad body becomes a discarded value instead of throwing.
  const auto body = nlohmann::json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  const auto& matches = body["matches"];
  return matches.empty() ? std::string() : matches[0]["answer"].get<std::string>();
}

nlohmann::json serving_process::health() const {
  const auto response = request_once(port_, get_request("/healthz"));
  // Returns JSON null when there is no response or the status is not 200, and a discarded value
  // when the body does not parse.
  if (!response || response->status != 200) return nullptr;
  return nlohmann::json::parse(response->body, nullptr, false);
}

finished_process run_server_command(std::vector<std::string> args,
                                    const std::filesystem::path& scratch) {
  args.insert(args.begin(), CHATI_SERVER_PATH);
  // Unlike the serve_command fixture, passes no environment, so XDG_DATA_HOME is not redirected.
  return run_to_end(args, scratch);
}

}  // namespace chati::service::testing
