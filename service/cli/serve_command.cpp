#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "command_line.h"
#include "console/operator_console.h"
#include "console/traffic_history.h"
#include "http/client_address.h"
#include "http/listen_address.h"
#include "http/lookup_server.h"
#include "http/query_path_warmup.h"
#include "live/live_index.h"
#include "live/waiting_index.h"
#include "log/log.h"
#include "misses/miss_recorder.h"
#include "misses/miss_writer.h"

namespace chati::service {
namespace {

constexpr std::string_view default_listen = "127.0.0.1:8765";
// What the unanswered questions counted between two writes to the bank may take.
constexpr std::size_t miss_memory_bytes = std::size_t{16} << 20;

// A range check that leaves the help's value names as they are.
template <typename Number>
CLI::Validator in_range(Number low, Number high) {
  CLI::Validator check = CLI::Range(low, high);
  check.description("");
  return check;
}

struct serve_options {
  std::string bank;  // empty: the default bank
  listen_address listen = *parse_listen_address(default_listen);
  std::optional<listen_address> admin_listen;
  std::string primary;       // where this server writes; empty: the bank itself
  std::string snapshot_dir;  // empty: the default
  bool record_misses = true;
  miss_writer_settings miss_writes;
  bool admin_behind_tls = false;
  std::string server_name;  // empty: this machine's name and the --listen port
  server_settings server;
};

// Checks a --listen value, so that a bad one is a usage error with its reason.
std::string check_listen_address(const std::string& text) {
  if (parse_listen_address(text)) return {};
  return "wants HOST:PORT with a port from 0 to 65535 (IPv6: [ADDR]:PORT), not '" + text + "'";
}

// Checks a --time-zone value against the system's zone files, which a misspelt zone would
// otherwise silently turn into UTC.
std::string check_time_zone(const std::string& zone) {
  if (!zone.empty() && zone.find("..") == std::string::npos && zone.front() != '/' &&
      std::filesystem::is_regular_file("/usr/share/zoneinfo/" + zone))
    return {};
  return "wants a zone of /usr/share/zoneinfo such as Asia/Shanghai, not '" + zone + "'";
}

// What the server's traffic history is kept under in the bank when --server-name does not say:
// the machine's name and the port asked for (not the one a port 0 was given, so that it is the
// same after a restart).
std::string default_server_name(const listen_address& listen) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
    std::snprintf(host, sizeof host, "localhost");
  return std::string(host) + ":" + std::to_string(listen.port);
}

// Checks a --trusted-proxy value.
std::string check_network(const std::string& text) {
  if (text.empty() || parse_address_network(text)) return {};  // empty: none (an unset variable)
  return "wants an address or ADDR/PREFIX (10.0.0.0/8, 2001:db8::/32), not '" + text + "'";
}

// Each connection is a descriptor: take what the system allows, and keep the connection cap
// below it with room for the bank and the listening socket.
std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

// Reads the command line into `options`; the exit status when serve ends at once (help, or a usage
// error), nothing when it goes on.
std::optional<int> parse_serve_options(int argc, char** argv, serve_options& options) {
  std::string bank_text, listen = std::string(default_listen);
  std::size_t cache_mb = options.server.cache_bytes >> 20;
  double keep_alive_seconds =
      std::chrono::duration<double>(options.server.keep_alive_timeout).count();
  double header_seconds = std::chrono::duration<double>(options.server.read_timeout).count();

  CLI::App app(
      "Answers the client's questions over HTTP: GET /tmbx/qutimu.php?w=QUESTION gives an HTML\n"
      "page (JSON with 'Accept: application/json'); GET /healthz tells the bank's size; GET "
      "/readyz\n"
      "answers 503 until the bank has been read.",
      "chati-server serve");
  app.set_help_flag("-h,--help", "show this help");
  app.add_option("--bank", bank_text,
                 "the question bank to answer from (default: " + default_bank_help() +
                     ", created with the sample questions when missing)")
      ->type_name("PATH");
  app.add_option("--listen", listen,
                 "where to listen (default: " + std::string(default_listen) +
                     "; port 0 picks a free port). Only this machine can connect unless HOST says "
                     "otherwise.")
      ->type_name("HOST:PORT")
      ->check(CLI::Validator(check_listen_address, ""));
  std::string admin_listen, record_misses = "on";
  app.add_option("--admin-listen", admin_listen,
                 "where to serve /metrics for monitoring and the operators' console (default: "
                 "nowhere). Keep it\n"
                 "off the students' network: 127.0.0.1, or an address only operators reach.")
      ->type_name("HOST:PORT")
      ->check(CLI::Validator(check_listen_address, ""));
  app.add_option("--record-misses", record_misses,
                 "count the questions found without a confident match, and write them to the bank "
                 "(default: on)")
      ->type_name("on|off")
      ->check(CLI::IsMember({"on", "off"}));
  std::uint64_t misses_mb = options.miss_writes.bounds.bytes >> 20;
  app.add_option("--misses-max-rows", options.miss_writes.bounds.rows,
                 "unanswered questions the bank keeps; past it the least asked and oldest go "
                 "(default: 100000)")
      ->type_name("N")
      ->check(in_range<std::size_t>(1, std::size_t{1} << 40));
  app.add_option("--misses-max-mb", misses_mb,
                 "what the unanswered questions may take in the bank, in MiB (default: 64)")
      ->type_name("MB")
      ->check(in_range<std::uint64_t>(1, std::uint64_t{1} << 30));
  app.add_option("--server-name", options.server_name,
                 "what this server's traffic history is kept under in the bank, apart from other "
                 "servers'\n(default: the machine's name and the --listen port, e.g. web1:8765)")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](const std::string& name) {
            return !name.empty() && name.size() <= 200 ? std::string()
                                                       : std::string("wants 1 to 200 characters");
          },
          ""));
  app.add_flag("--admin-behind-tls", options.admin_behind_tls,
               "the admin address is reached through TLS (nginx in front): the console's cookie is "
               "marked Secure");
  app.add_option("--primary", options.primary,
                 "the PostgreSQL primary to write to when --bank is a standby (default: --bank)")
      ->type_name("URL");
  app.add_option("--snapshot-dir", options.snapshot_dir,
                 "where the built index is kept between runs, to start in moments (default: beside "
                 "a bank file;\n"
                 "for PostgreSQL, beside the default bank)")
      ->type_name("DIR");
  app.add_option(
         "--rate-limit", options.server.query_rate_limit.per_second,
         "queries a second one client address may ask on the students' route, past its "
         "burst;\nmore get 429 (default: 20; 0: no limit). An IPv6 client counts by its /64.")
      ->type_name("N")
      ->check(in_range(0.0, 1e9));
  app.add_option("--rate-burst", options.server.query_rate_limit.burst,
                 "queries one client address may ask at once after a quiet while (default: 200)")
      ->type_name("N")
      ->check(in_range(1.0, 1e9));
  std::string time_zone;
  app.add_option("--time-zone", time_zone,
                 "the time zone the operators' console shows times in (default: TZ, else the "
                 "system's), e.g. Asia/Shanghai")
      ->type_name("ZONE")
      ->check(CLI::Validator(check_time_zone, ""));
  std::vector<std::string> trusted;
  app.add_option(
         "--trusted-proxy", trusted,
         "a proxy in front (nginx) whose X-Forwarded-For or X-Real-IP names the client, for "
         "the\nlimit per address and the console's sign-in throttle; repeatable (default: "
         "none: the\nheaders are ignored)")
      ->type_name("ADDR[/PREFIX]")
      ->check(CLI::Validator(check_network, ""));
  app.add_option("--threads", options.server.threads, "event-loop threads (default: one per core)")
      ->type_name("N")
      ->check(in_range(1, 256));
  app.add_option("--cache-mb", cache_mb,
                 "memory for answers to repeated questions, in MiB (default: 64; 0: none)")
      ->type_name("MB")
      ->check(in_range(0, 1 << 20));
  app.add_option("--max-connections", options.server.max_connections,
                 "connections open at once; past it new ones get 503 (default: 20000, at most what "
                 "the system allows)")
      ->type_name("N")
      ->check(in_range(1, 10000000));
  app.add_option("--keep-alive-timeout", keep_alive_seconds,
                 "seconds an idle connection is kept open (default: 60)")
      ->type_name("SECONDS")
      ->check(in_range(0.001, 86400.0));
  app.add_option(
         "--header-timeout", header_seconds,
         "seconds a client has to send a request's header; slower ones get 408 (default: 10)")
      ->type_name("SECONDS")
      ->check(in_range(0.001, 86400.0));
  app.footer(
      "Prints 'admin on http://HOST:PORT/' (with --admin-listen), then 'listening on\n"
      "http://HOST:PORT/' when ready; an access-log line per request goes to stderr. Stops on\n"
      "Ctrl-C or SIGTERM, writing the unanswered questions it counted to the bank first.\n");
  if (const auto status = parse_command_line(app, "serve", argc, argv)) return *status;
  if (app.count("--bank")) {
    if (bank_text.empty())
      return usage_error("serve", "--bank needs a file path or a postgresql:// URL");
    options.bank = bank_text;
  }
  options.listen = *parse_listen_address(listen);
  if (options.server_name.empty()) options.server_name = default_server_name(options.listen);
  if (!admin_listen.empty()) options.admin_listen = parse_listen_address(admin_listen);
  options.record_misses = record_misses == "on";
  options.miss_writes.bounds.bytes = misses_mb << 20;
  if (app.count("--primary") && !bank_location(options.primary).is_database()) {
    return usage_error("serve", "--primary wants a postgresql:// URL");
  }
  // Before any thread starts: the console's times follow TZ.
  if (!time_zone.empty()) {
    setenv("TZ", time_zone.c_str(), 1);
    tzset();
  }
  std::vector<address_network> proxies;
  for (const std::string& each : trusted) {
    if (!each.empty()) proxies.push_back(*parse_address_network(each));
  }
  options.server.proxies = trusted_proxies(std::move(proxies));
  options.server.cache_bytes = cache_mb << 20;
  options.server.keep_alive_timeout =
      std::chrono::milliseconds(static_cast<long>(keep_alive_seconds * 1000));
  options.server.read_timeout = std::chrono::milliseconds(static_cast<long>(header_seconds * 1000));
  return std::nullopt;
}

// The index to answer from. A database that is not up yet (a replica's standby restarting with the
// machine) is waited for, with 503 answered meanwhile: the server never gives up on it. Throws
// std::runtime_error when the bank is a file that cannot be read.
std::unique_ptr<waiting_index> open_index(const bank_location& bank, const serve_options& options) {
  live_index_settings settings;
  settings.index_file = index_file_of(bank, options.snapshot_dir);
  return std::make_unique<waiting_index>(bank, settings);
}

// This very program (even when its file has been replaced since, by an upgrade) in its mode for
// hashing passwords: `chati-server hash-passwords` in `ps`.
hasher_command password_hasher_command() {
  return {"/proc/self/exe", {"chati-server", "hash-passwords"}};
}

// Opens the admin address (when asked) and the students' address, and says where they are, in
// that order: the second line tells a supervisor that the server is ready. False, with the reason
// on stderr, when one cannot be opened.
bool bind_addresses(lookup_server& server, const serve_options& options) {
  if (options.admin_listen) {
    const bind_result admin = server.bind_admin(*options.admin_listen);
    if (!admin.port) {
      std::fprintf(stderr, "chati-server serve: --admin-listen: %s\n", admin.error.c_str());
      return false;
    }
    std::printf("admin on http://%s/\n",
                to_string(listen_address{options.admin_listen->host, *admin.port}).c_str());
  }
  const bind_result bound = server.bind(options.listen);
  if (!bound.port) {
    std::fprintf(stderr, "chati-server serve: %s\n", bound.error.c_str());
    return false;
  }
  std::printf("listening on http://%s/\n",
              to_string(listen_address{options.listen.host, *bound.port}).c_str());
  std::fflush(stdout);
  return true;
}

int serve(int argc, char** argv) {
  serve_options options;
  if (const auto status = parse_serve_options(argc, argv, options)) return *status;
  // What the libraries report and the access log go to stderr, through one writer.
  const log_sink sink = stderr_log_sink();
  set_log_sink(sink);
  options.server.access_log = sink;

  std::optional<bank_location> bank;
  std::unique_ptr<waiting_index> index;
  try {
    // Here, on the thread of the first loop, and not at the first questions.
    warm_query_path();
    bank = chosen_bank(options.bank);
    index = open_index(*bank, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chati-server serve: %s\n", e.what());
    return 1;
  }
  // Where the server writes: the primary of a standby, else the bank itself.
  const bank_location written = options.primary.empty() ? *bank : bank_location(options.primary);
  const std::size_t descriptors = raise_descriptor_limit();
  options.server.max_connections =
      std::min(options.server.max_connections, descriptors > 128 ? descriptors - 64 : 64);
  // The console's traffic plots, told of each query by the server.
  traffic_history traffic;
  if (options.admin_listen) options.server.traffic = &traffic;
  std::optional<miss_recorder> misses;
  if (options.record_misses) {
    misses.emplace(miss_memory_bytes);
    options.server.misses = &*misses;
  }

  lookup_server server(*index, options.server);
  server.stop_on_signals({SIGINT, SIGTERM}, [](int signal) {
    log_message("chati-server: stopping on signal %d\n", signal);
  });
  index->start();
  // Stopped, writing what is left, when serve returns: after the server has stopped serving. The
  // console's traffic by hour is kept in the bank with the misses.
  if (options.admin_listen) {
    options.miss_writes.traffic = &traffic;
    options.miss_writes.server_name = options.server_name;
  }
  std::optional<miss_writer> miss_writes;
  if (misses || options.admin_listen) {
    miss_writes.emplace(misses ? &*misses : nullptr, written, *index, options.miss_writes);
    miss_writes->start();
  }
  std::optional<operator_console> console;
  if (options.admin_listen) {
    console.emplace(*index, server, traffic,
                    console_settings{written, options.admin_behind_tls, options.server_name,
                                     index_file_of(*bank, options.snapshot_dir).parent_path(),
                                     password_hasher_command()});
    server.add_admin_routes(console->routes());
  }
  if (!bind_addresses(server, options)) return 1;
  if (!server.run()) {
    std::fprintf(stderr, "chati-server serve: the server stopped unexpectedly\n");
    return 1;
  }
  return 0;
}

}  // namespace

extern const command serve_command{"serve", "answer the client's queries over HTTP", serve};

}  // namespace chati::service
