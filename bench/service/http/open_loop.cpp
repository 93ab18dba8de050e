// An open-loop HTTP load generator: requests go out at a fixed rate whatever the server does, and
// each one's latency counts from the moment it was due, not from when a connection was free to
// send it. A closed-loop tool (wrk) waits for an answer before sending the next request, so a
// slow server slows the load down and its queueing never shows in the figures.
//
// URLs come from a file, one path a line, asked in order (a URL is asked twice only when the
// run needs more requests than the file has lines). Keep-alive connections, opened before the
// run starts; a due request waits in a queue until one of them is free, and that wait is part of
// its latency. One event loop on one thread: it never competes with itself for a lock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using clock_type = std::chrono::steady_clock;

struct options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string urls;
  double rate = 1000;
  double seconds = 10;
  std::size_t connections = 64;
  double grace_seconds = 5;  // how long answers still due are waited for after the last send
  bool json = false;
};

// What became of the requests of a run.
struct tally {
  std::vector<std::int64_t> latencies_ns;  // of the answered requests, from their due time
  // The same, by the second of the run they were due in: where in the run the slow ones were.
  std::vector<std::vector<std::int64_t>> latencies_by_second_ns;
  std::vector<std::int64_t> send_lag_ns;  // from due time to the write, queueing included
  // From due time to when this program woke up to queue it: its own lateness, which on a busy
  // machine is the scheduler's; not the server's doing, yet part of every latency.
  std::vector<std::int64_t> wake_lag_ns;
  std::size_t scheduled = 0;
  std::size_t sent = 0;
  std::size_t not_2xx = 0;
  std::size_t errors = 0;  // connections lost, answers not read
  std::size_t late = 0;    // still unanswered when the run ended
};

class load_run;

// One keep-alive connection: sends one request, reads its answer, takes the next due one.
class connection {
 public:
  connection(net::io_context& loop, load_run& run) : socket_(loop), run_(run) {}
  void open(const tcp::resolver::results_type& at) {
    net::connect(socket_, at);
    socket_.set_option(tcp::no_delay(true));
  }
  void send(const std::string& request_text, clock_type::time_point due);

 private:
  void read_answer();

  tcp::socket socket_;
  load_run& run_;
  bool busy_ = false;
  clock_type::time_point due_;
  std::string request_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
  friend class load_run;
};

class load_run {
 public:
  load_run(net::io_context& loop, const options& o, std::vector<std::string> paths)
      : loop_(loop), options_(o), paths_(std::move(paths)), timer_(loop) {
    tcp::resolver resolver(loop);
    const auto at = resolver.resolve(o.host, std::to_string(o.port));
    for (std::size_t i = 0; i < o.connections; ++i) {
      connections_.push_back(std::make_unique<connection>(loop, *this));
      connections_.back()->open(at);
      idle_.push_back(connections_.back().get());
    }
    total_ = static_cast<std::size_t>(std::llround(o.rate * o.seconds));
    interval_ = std::chrono::duration<double>(1.0 / o.rate);
  }

  tally run() {
    start_ = clock_type::now() + std::chrono::milliseconds(10);
    result_.latencies_ns.reserve(total_);
    result_.send_lag_ns.reserve(total_);
    result_.wake_lag_ns.reserve(total_);
    wait_for_next();
    loop_.run();
    result_.late = result_.sent - result_.latencies_ns.size() - result_.errors - result_.not_2xx;
    return std::move(result_);
  }

  void first_error(boost::system::error_code error) {
    if (result_.errors == 0) std::cerr << "open_loop: first error: " << error.message() << "\n";
  }

  // `reusable`: the connection stays open for the next request.
  void answered(connection& c, bool ok, unsigned status, bool reusable) {
    c.busy_ = false;
    if (!ok) {
      ++result_.errors;
    } else if (status / 100 != 2) {
      ++result_.not_2xx;
    } else {
      const std::int64_t latency = (clock_type::now() - c.due_).count();
      result_.latencies_ns.push_back(latency);
      const auto second = static_cast<std::size_t>(
          std::chrono::duration_cast<std::chrono::seconds>(c.due_ - start_).count());
      if (result_.latencies_by_second_ns.size() <= second)
        result_.latencies_by_second_ns.resize(second + 1);
      result_.latencies_by_second_ns[second].push_back(latency);
    }
    if (reusable) {
      idle_.push_back(&c);
      dispatch();
    }
    finish_if_done();
  }

 private:
  clock_type::time_point due_time(std::size_t i) const {
    return start_ +
           std::chrono::duration_cast<clock_type::duration>(interval_ * static_cast<double>(i));
  }

  std::string request_text(std::size_t i) const {
    const std::string& path = paths_[i % paths_.size()];
    return "GET " + path + " HTTP/1.1\r\nHost: " + options_.host +
           "\r\nUser-Agent: open_loop\r\n\r\n";
  }

  // Takes every request due by now into the queue, hands out what free connections can take, and
  // sleeps until the next one is due.
  void wait_for_next() {
    const auto now = clock_type::now();
    while (next_ < total_ && due_time(next_) <= now) {
      result_.wake_lag_ns.push_back((now - due_time(next_)).count());
      queue_.push_back(next_++);
    }
    result_.scheduled = next_;
    dispatch();
    if (next_ < total_) {
      timer_.expires_at(due_time(next_));
      timer_.async_wait([this](boost::system::error_code error) {
        if (!error) wait_for_next();
      });
    } else if (!grace_armed_) {
      grace_armed_ = true;
      timer_.expires_at(due_time(total_) +
                        std::chrono::duration_cast<clock_type::duration>(
                            std::chrono::duration<double>(options_.grace_seconds)));
      timer_.async_wait([this](boost::system::error_code error) {
        if (!error) stop();
      });
      finish_if_done();
    }
  }

  // Sends due requests on idle connections, oldest first.
  void dispatch() {
    while (!queue_.empty() && !idle_.empty()) {
      connection& c = *idle_.back();
      idle_.pop_back();
      const std::size_t i = queue_.front();
      queue_.pop_front();
      const auto due = due_time(i);
      result_.send_lag_ns.push_back((clock_type::now() - due).count());
      ++result_.sent;
      c.send(request_text(i), due);
    }
  }

  void finish_if_done() {
    if (!grace_armed_ || !queue_.empty()) return;
    for (const auto& c : connections_) {
      if (c->busy_) return;
    }
    stop();
  }

  void stop() {
    // Requests never sent because every connection was lost or stuck count as late.
    result_.sent += queue_.size();
    queue_.clear();
    timer_.cancel();
    loop_.stop();
  }

  net::io_context& loop_;
  const options& options_;
  std::vector<std::string> paths_;
  net::steady_timer timer_;
  std::vector<std::unique_ptr<connection>> connections_;
  std::vector<connection*> idle_;
  std::deque<std::size_t> queue_;  // due requests not yet sent
  std::size_t total_ = 0;
  std::size_t next_ = 0;
  std::chrono::duration<double> interval_{};
  clock_type::time_point start_;
  bool grace_armed_ = false;
  tally result_;
};

void connection::send(const std::string& request_text, clock_type::time_point due) {
  busy_ = true;
  due_ = due;
  request_ = request_text;
  net::async_write(socket_, net::buffer(request_),
                   [this](boost::system::error_code error, std::size_t) {
                     if (error) {
                       run_.first_error(error);
                       return run_.answered(*this, false, 0, false);
                     }
                     read_answer();
                   });
}

void connection::read_answer() {
  parser_.emplace();
  parser_->body_limit(64 << 20);
  http::async_read(socket_, buffer_, *parser_,
                   [this](boost::system::error_code error, std::size_t) {
                     if (error) {
                       run_.first_error(error);
                       return run_.answered(*this, false, 0, false);
                     }
                     const auto& answer = parser_->get();
                     run_.answered(*this, true, answer.result_int(), answer.keep_alive());
                   });
}

double percentile_ms(std::vector<std::int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto at =
      static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size()))) - 1;
  return static_cast<double>(sorted[std::min(at, sorted.size() - 1)]) / 1e6;
}

std::vector<std::string> read_paths(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  if (paths.empty()) throw std::runtime_error(file + " holds no URL");
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  CLI::App app{"Open-loop HTTP load at a fixed rate; latency from each request's due time."};
  app.add_option("--port", o.port, "server port on --host")->required();
  app.add_option("--host", o.host, "server address");
  app.add_option("--urls", o.urls, "file of request paths, one a line, asked in order")->required();
  app.add_option("--rate", o.rate, "requests a second, offered whatever the answers")
      ->check(CLI::PositiveNumber);
  app.add_option("--seconds", o.seconds, "how long requests are sent")->check(CLI::PositiveNumber);
  app.add_option("--connections", o.connections, "keep-alive connections")
      ->check(CLI::PositiveNumber);
  app.add_option("--grace", o.grace_seconds,
                 "seconds answers are still waited for after the last send");
  app.add_flag("--json", o.json, "one line of JSON instead of text");
  CLI11_PARSE(app, argc, argv);

  try {
    net::io_context loop(1);
    load_run run(loop, o, read_paths(o.urls));
    const auto began = clock_type::now();
    tally t = run.run();
    const double took = std::chrono::duration<double>(clock_type::now() - began).count();
    std::sort(t.latencies_ns.begin(), t.latencies_ns.end());
    std::sort(t.send_lag_ns.begin(), t.send_lag_ns.end());
    std::sort(t.wake_lag_ns.begin(), t.wake_lag_ns.end());
    const double answered_rate = static_cast<double>(t.latencies_ns.size()) / o.seconds;
    const double p[] = {50, 90, 99, 99.9};
    double at[4];
    for (int i = 0; i < 4; ++i) at[i] = percentile_ms(t.latencies_ns, p[i]);
    const double max_ms =
        t.latencies_ns.empty() ? 0 : static_cast<double>(t.latencies_ns.back()) / 1e6;
    const double lag_p99 = percentile_ms(t.send_lag_ns, 99);
    const double wake_p99 = percentile_ms(t.wake_lag_ns, 99);
    std::string p99_by_second;
    for (auto& second : t.latencies_by_second_ns) {
      std::sort(second.begin(), second.end());
      char figure[32];
      std::snprintf(figure, sizeof figure, "%s%.3f", p99_by_second.empty() ? "" : ", ",
                    percentile_ms(second, 99));
      p99_by_second += figure;
    }
    if (o.json) {
      std::printf(
          "{\"offered_rate\": %.1f, \"seconds\": %.3f, \"scheduled\": %zu, \"sent\": %zu, \"ok\": "
          "%zu, "
          "\"not_2xx\": %zu, \"errors\": %zu, \"late\": %zu, \"answered_rate\": %.1f, \"p50_ms\": "
          "%.3f, "
          "\"p90_ms\": %.3f, \"p99_ms\": %.3f, \"p999_ms\": %.3f, \"max_ms\": %.3f, "
          "\"send_lag_p99_ms\": %.3f, \"wake_lag_p99_ms\": %.3f, \"p99_by_second_ms\": [%s]}\n",
          o.rate, took, t.scheduled, t.sent, t.latencies_ns.size(), t.not_2xx, t.errors, t.late,
          answered_rate, at[0], at[1], at[2], at[3], max_ms, lag_p99, wake_p99,
          p99_by_second.c_str());
    } else {
      std::printf(
          "offered %.0f requests/s for %.1f s on %zu connections: %zu sent, %zu answered 2xx "
          "(%.0f/s), "
          "%zu not 2xx, %zu errors, %zu unanswered at the end\n",
          o.rate, o.seconds, o.connections, t.sent, t.latencies_ns.size(), answered_rate, t.not_2xx,
          t.errors, t.late);
      std::printf(
          "latency from due time: p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.3f "
          "ms\n",
          at[0], at[1], at[2], at[3], max_ms);
      std::printf(
          "sent after due time: p99 %.3f ms, of which this program woke up late: p99 %.3f ms\n",
          lag_p99, wake_p99);
      std::printf("p99 by second of the run, ms: %s\n", p99_by_second.c_str());
    }
    return t.errors == 0 && t.late == 0 ? 0 : 1;
  } catch (const std::exception& failure) {
    std::cerr << "open_loop: " << failure.what() << "\n";
    return 2;
  }
}
