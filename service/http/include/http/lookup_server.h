#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/access_log.h"
#include "http/client_address.h"
#include "http/listen_address.h"
#include "http/route.h"
#include "http/traffic_observer.h"
#include "question/question_index.h"

namespace chati::service {

class miss_recorder;

// How many queries one client address may ask on the students' route.
struct rate_limit_settings {
  double per_second = 20;  // the steady rate; 0: no limit
  double burst = 200;      // asked at once after a quiet while
};

struct server_settings {
  // Event-loop threads; lookups run on them.
  std::size_t threads = default_threads();
  // How long a connection may stay idle before (or between) requests.
  std::chrono::milliseconds keep_alive_timeout = std::chrono::seconds(60);
  // How long a client has to send a request's header once its first byte came: one that
  // trickles it slower gets 408 and is closed.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(10);
  // Connections open at once on the students' address; past it, new ones get 503 and are closed.
  std::size_t max_connections = 20000;
  // The same on the admin address, a budget of its own: operators and monitoring get in however
  // many students are connected.
  std::size_t max_admin_connections = 256;
  // Bytes of rendered answers kept for repeated questions; 0 keeps none.
  std::size_t cache_bytes = std::size_t{64} << 20;
  log_sink access_log = stderr_log_sink();  // empty: no access log
  // Counts the questions found without a confident match; null: they are not counted. Must
  // outlive the server.
  miss_recorder* misses = nullptr;
  // Told of each query as it is answered (the console's traffic plots); null: nobody. Must
  // outlive the server.
  traffic_observer* traffic = nullptr;
  // Queries a client address may ask (a classroom behind one NAT shares one); past it, 429.
  rate_limit_settings query_rate_limit;
  // The proxies in front (nginx) whose X-Forwarded-For and X-Real-IP name the client.
  trusted_proxies proxies;

  static std::size_t default_threads();
};

struct bind_result {
  std::optional<int> port;  // the port actually bound
  std::string error;        // why not, for the user
};

// The lookup service over HTTP: GET /tmbx/qutimu.php?w=..., GET /healthz, GET /readyz; and, on an
// admin address of its own when one is bound, GET /metrics and the routes added for it (the
// operators' console). The index must outlive the server.
class lookup_server {
 public:
  explicit lookup_server(const question_index& index, server_settings settings = {});
  ~lookup_server();

  lookup_server(const lookup_server&) = delete;
  lookup_server& operator=(const lookup_server&) = delete;

  // Opens the listening socket; connections are queued from then on, so the address can be
  // announced before run().
  bind_result bind(const listen_address& address);
  // Opens the admin address, for operators and monitoring only (never the students' address).
  bind_result bind_admin(const listen_address& address);

  // Routes of the admin address beside /metrics, whose request bodies (forms, uploads) are read;
  // added before run(). What their handlers use must outlive the server's run().
  void add_admin_routes(std::vector<route> routes);

  // Hits among the queries the answer cache was asked for, in [0, 1]; 0 before any. From any
  // thread.
  double cache_hit_rate() const;

  // Serves until stop(). False when it could not (not bound).
  bool run();

  // Stops serving from any thread; run() then returns.
  void stop();
  // Stops serving when one of these signals arrives (SIGINT, SIGTERM): a signal set on the
  // server's first loop, so that no thread of its own waits for them. `arrived` is told the
  // signal first.
  void stop_on_signals(std::initializer_list<int> signals, std::function<void(int)> arrived);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace chati::service
