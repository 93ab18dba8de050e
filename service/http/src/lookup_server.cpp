/*
 * Runs the lookup service on one io_context per thread. state builds the cache, metrics, rate
 * limit and route tables, and keeps two listeners: the students' address is accepted on every loop
 * through sockets that share one port, the admin address only on the first loop. Callers
 * construct, bind (and may bind_admin, add_admin_routes and stop_on_signals), then call run, which
 * serves the first loop on the calling thread and the others on threads of their own until stop
 * ends every loop. Each acceptor's sessions live on the loop that accepted them.
 */
#include "http/lookup_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "access_log_batch.h"
#include "address_rate_limit.h"
#include "answer_cache.h"
#include "http_session.h"
#include "metrics_text.h"
#include "misses/miss_recorder.h"
#include "routes.h"
#include "service_metrics.h"

namespace chati::service {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The console's forms and uploads: a file of questions fits, a flood does not; nor several at
// once.
constexpr std::size_t max_admin_body = std::size_t{32} << 20;
// 32 MiB for one body and 96 MiB in all: room for three of the largest bodies at once.
constexpr std::size_t max_admin_bodies = std::size_t{96} << 20;

// The paths requests are counted by in /metrics.
std::vector<std::string> counted_paths() { return {"/tmbx/qutimu.php", "/healthz", "/metrics"}; }

std::string explain_bind_failure(const listen_address& address,
                                 const boost::system::error_code& error) {
  // A taken port gets its own message naming port and host; any other error keeps the system's
  // message.
  if (error == net::error::address_in_use) {
    return "port " + std::to_string(address.port) + " on " + address.host +
           " is already in use (is another chati-server running?)";
  }
  return "cannot listen on " + to_string(address) + ": " + error.message();
}

}  // namespace

// One event loop per thread, each with its own connections, so that a connection's work never
// needs a lock. Each loop accepts the students' connections on a listening socket of its own, all
// bound to one port: the kernel spreads new connections over them, so no busy loop holds up the
// connections meant for the others.
struct lookup_server::state {
  // The listening sockets of one address and the sessions they start, with their budget of
  // connections.
  struct listener {
    // Null until the state's constructor points it at the students' or the admin context.
    const session_context* context = nullptr;
    std::size_t max_connections = 0;
    // The students' listener gets one socket per loop; the admin listener keeps the single one.
    std::size_t loops_accepting = 1;
    std::vector<tcp::acceptor> acceptors;  // the i-th on the i-th loop
    // One timer per acceptor, at the same index, for retrying after a failed accept.
    std::vector<net::steady_timer> retry_accept;
    bool is_open() const { return !acceptors.empty(); }
  };

  // Members are built in declaration order, so cache and the rest see settings already moved in,
  // and the contexts take the counters declared before them; the students' context leaves
  // max_body_bytes at 0, so their bodies are never read. With a query rate of 0 per second there
  // is no limiter and the routes get a null pointer.
  state(const question_index& served, server_settings chosen)
      : index(served),
        settings(std::move(chosen)),
        cache(settings.cache_bytes),
        metrics(counted_paths(), settings.traffic),
        query_limit(settings.query_rate_limit.per_second > 0
                        ? std::make_unique<address_rate_limit>(settings.query_rate_limit)
                        : nullptr),
        routes(service_routes(index, cache, {&metrics, settings.misses}, query_limit.get())),
        admin_routes(admin_route_table()),
        context{routes, settings, open_connections, metrics},
        admin_context{admin_routes,   settings,          open_admin_connections, metrics,
                      max_admin_body, &admin_body_bytes, max_admin_bodies} {
    // A thread count of 0 still gets one loop; each io_context is told it runs on one thread.
    const std::size_t count = std::max<std::size_t>(1, settings.threads);
    for (std::size_t i = 0; i < count; ++i) {
      loops.push_back(std::make_unique<net::io_context>(1));
      // The work guards keep each loop's run from returning while it has nothing to do; only stop
      // ends it.
      keep_running.push_back(net::make_work_guard(*loops.back()));
    }
    students.max_connections = settings.max_connections;
    admin.max_connections = settings.max_admin_connections;
    students.loops_accepting = loops.size();
    students.context = &context;
    admin.context = &admin_context;
  }

  std::vector<route> admin_route_table() {
    std::vector<route> table = {
        {"/metrics",
         {"GET"},
         [this](const routed_request&) {
           metrics_gauges gauges;
           gauges.questions = index.size();
           gauges.bank = index.status();
           gauges.cache_bytes = cache.bytes();
           // Both addresses' connections are summed; relaxed loads are enough for a gauge.
           gauges.open_connections = open_connections.load(std::memory_order_relaxed) +
                                     open_admin_connections.load(std::memory_order_relaxed);
           if (settings.misses) gauges.misses = settings.misses->counts();
           return http_answer{
               200, std::string(metrics_text::content_type), metrics.exposition(gauges), {}, {}};
         }},
    };
    return table;
  }

  // Runs on the loop of `from.acceptors[which]`, where the sessions it starts live.
  void accept(listener& from, std::size_t which) {
    tcp::acceptor& acceptor = from.acceptors[which];
    acceptor.async_accept(
        [this, &from, &acceptor, which](boost::system::error_code error, tcp::socket socket) {
          // A closed acceptor aborts its pending accept, which ends this chain of accepts.
          if (error == net::error::operation_aborted || !acceptor.is_open()) return;
          if (error) {
            // Out of descriptors (or a connection gone before it was taken): try again shortly
            // rather than spin.
            net::steady_timer& retry = from.retry_accept[which];
            // A failed accept waits 50 ms on the acceptor's timer before accepting again; a
            // cancelled wait ends the chain.
            retry.expires_after(std::chrono::milliseconds(50));
            retry.async_wait([this, &from, which](boost::system::error_code waited) {
              if (!waited) accept(from, which);
            });
            return;
          }
          std::atomic<std::size_t>& open = from.context->open_connections;
          // The place is taken before the check so that two loops cannot both take the last one:
          // with a limit of 2 and 1 open, the first sees 1 and keeps its place (2 open), the
          // second sees 2 and gives its back.
          const bool room = open.fetch_add(1, std::memory_order_relaxed) < from.max_connections;
          if (!room) open.fetch_sub(1, std::memory_order_relaxed);
          auto session = std::make_shared<http_session>(std::move(socket), *from.context, room);
          // A refused connection still gets a session, marked as not counted, that answers 503 and
          // closes.
          room ? session->serve() : session->refuse_busy();
          // The next accept is queued at once, whatever became of this connection.
          accept(from, which);
        });
  }

  bind_result bind(listener& to, const listen_address& address);
  boost::system::error_code bind_sockets(listener& to, tcp::endpoint endpoint);

  const question_index& index;
  server_settings settings;
  answer_cache cache;
  service_metrics metrics;
  std::unique_ptr<address_rate_limit> query_limit;
  router routes;
  router admin_routes;
  std::atomic<std::size_t> open_connections{0}, open_admin_connections{0};
  std::atomic<std::size_t> admin_body_bytes{0};
  session_context context;
  session_context admin_context;
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_running;
  listener students;
  listener admin;
  std::optional<net::signal_set> stop_signals;  // on the first loop
  std::atomic<bool> stopping{false};
};

std::size_t server_settings::default_threads() {
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

lookup_server::lookup_server(const question_index& index, server_settings settings)
    : state_(std::make_unique<state>(index, std::move(settings))) {}

lookup_server::~lookup_server() {
  // Stopping the loops first means no handler runs while the state below is torn down.
  stop();
  // Sessions are freed with the loops' pending work, before the rest of the state they use.
  state_->stop_signals.reset();
  for (state::listener* each : {&state_->students, &state_->admin}) {
    each->acceptors.clear();
    each->retry_accept.clear();
  }
  // The work guards refer to the loops' executors, so they go before the loops themselves.
  state_->keep_running.clear();
  state_->loops.clear();
}

bind_result lookup_server::bind(const listen_address& address) {
  return state_->bind(state_->students, address);
}

bind_result lookup_server::bind_admin(const listen_address& address) {
  return state_->bind(state_->admin, address);
}

bind_result lookup_server::state::bind(listener& to, const listen_address& address) {
  boost::system::error_code error;
  // Resolving runs synchronously; passive asks for addresses to listen on, and numeric_service
  // takes the port as a number, never a service name.
  tcp::resolver resolver(*loops.front());
  const auto found =
      resolver.resolve(address.host, std::to_string(address.port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error || found.empty()) {
    return {std::nullopt, "cannot resolve host '" + address.host + "': " + error.message()};
  }
  // Each resolved endpoint is tried in turn and the first that binds wins; the port returned is
  // the socket's own, the one picked when 0 was asked. Only the last endpoint's error is reported.
  for (const auto& entry : found) {
    error = bind_sockets(to, entry.endpoint());
    if (!error) return {to.acceptors.front().local_endpoint().port(), {}};
  }
  return {std::nullopt, explain_bind_failure(address, error)};
}

boost::system::error_code lookup_server::state::bind_sockets(listener& to, tcp::endpoint endpoint) {
  boost::system::error_code error;
  // Sockets left by an earlier endpoint's attempt are dropped before this one is tried.
  to.acceptors.clear();
  to.retry_accept.clear();
  const bool shared = to.loops_accepting > 1;
  if (shared) {
    // Sockets that share a port (SO_REUSEPORT) would share it with another server of the same
    // user too: a socket that does not share it finds such a server, and picks the free port
    // when asked for any.
    tcp::acceptor probe(*loops.front());
    probe.open(endpoint.protocol(), error);
    if (!error) probe.set_option(net::socket_base::reuse_address(true), error);
    if (!error) probe.bind(endpoint, error);
    if (error) return error;
    // Every socket then binds the probe's port: asked for port 0, the probe gets some free port
    // and all the loops' sockets bind that one. The probe keeps the port until this function
    // returns.
    endpoint.port(probe.local_endpoint().port());
  }
  for (std::size_t i = 0; i < to.loops_accepting; ++i) {
    tcp::acceptor& acceptor = to.acceptors.emplace_back(*loops[i]);
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
    const int on = 1;
    // SO_REUSEPORT is set on the native handle; a failure takes errno into the returned error.
    if (!error && shared &&
        setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      error.assign(errno, boost::system::system_category());
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
      // Clearing the acceptors leaves the listener closed, so is_open reports false and run
      // refuses to start.
      to.acceptors.clear();
      return error;
    }
    // The timer is added only once its acceptor is listening, keeping both vectors aligned by
    // index.
    to.retry_accept.emplace_back(*loops[i]);
  }
  return error;
}

void lookup_server::add_admin_routes(std::vector<route> routes) {
  state_->admin_routes.add(std::move(routes));
}

double lookup_server::cache_hit_rate() const { return state_->metrics.cache_hit_rate(); }

bool lookup_server::run() {
  // Without a students' address there is nothing to serve; a stop already asked for makes run
  // return at once.
  if (!state_->students.is_open()) return false;
  if (state_->stopping) return true;
  for (std::size_t i = 0; i < state_->students.acceptors.size(); ++i)
    net::post(*state_->loops[i], [this, i] { state_->accept(state_->students, i); });
  if (state_->admin.is_open())
    net::post(*state_->loops.front(), [this] { state_->accept(state_->admin, 0); });
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < state_->loops.size(); ++i) {
    // The other loops run on threads of their own; each flushes the access log once its loop has
    // returned.
    others.emplace_back([loop = state_->loops[i].get()] {
      loop->run();
      flush_access_log();
    });
  }
  // The first loop runs on the calling thread, which blocks here until stop, then waits for the
  // other threads.
  state_->loops.front()->run();
  flush_access_log();
  for (std::thread& each : others) each.join();
  return true;
}

void lookup_server::stop_on_signals(std::initializer_list<int> numbers,
                                    std::function<void(int)> arrived) {
  // The signal set lives on the first loop; a second call replaces the earlier set.
  net::signal_set& signals = state_->stop_signals.emplace(*state_->loops.front());
  for (const int number : numbers) signals.add(number);
  signals.async_wait(
      [this, arrived = std::move(arrived)](boost::system::error_code error, int number) {
        // An error, such as the wait being cancelled when the set is destroyed, does not stop the
        // server.
        if (error) return;
        if (arrived) arrived(number);
        stop();
      });
}

void lookup_server::stop() {
  // The flag makes a later run return at once; stopping each loop makes a running run return.
  state_->stopping = true;
  for (const auto& loop : state_->loops) loop->stop();
}

}  // namespace chati::service
