// The limit per client address on the students' route, over HTTP with a real server: clients
// told apart by their loopback address (127.0.0.1, 127.0.0.2), and by the address a trusted proxy
// forwards. A refill this slow (one query in 1000 s) keeps the tests free of timing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "address_rate_limit.h"
#include "http/client_address.h"
#include "raw_http.h"
#include "serving_process.h"
#include "temp_dir.h"

namespace chati::service::testing {
namespace {

constexpr int burst = 3;
const std::string known = "/tmbx/qutimu.php?w=%E4%B8%AD%E5%9B%BD%E7%9A%84%E9%A6%96%E9%83%BD";
// A question the bank does not hold: a miss when it is answered.
const std::string unknown = "/tmbx/qutimu.php?w=%E7%81%AB%E6%98%9F%E7%9A%84%E5%B1%B1";

class rate_limit : public ::testing::Test {
 protected:
  rate_limit() {
    const auto csv = scratch_.path() / "seed.csv";
    std::ofstream(csv) << "question,answer\n中国的首都是哪里？,北京\n";
    EXPECT_EQ(
        run_server_command({"import", "--bank", bank_, csv.string()}, scratch_.path()).exit_code,
        0);
  }

  serving_process serve(std::vector<std::string> extra) {
    for (const char* each :
         {"--rate-limit", "0.001", "--rate-burst", "3", "--admin-listen", "127.0.0.1:0"})
      extra.emplace_back(each);
    return serving_process(bank_, scratch_.path(), extra);
  }

  static int status_of(const serving_process& server, const std::string& target,
                       const char* from = "127.0.0.1", const std::string& headers = {}) {
    const auto response = request_once(server.port(), get_request(target, headers), false, from);
    return response ? response->status : 0;
  }

  temp_dir scratch_;
  const std::string bank_ = (scratch_.path() / "bank.sqlite").string();
};

TEST_F(rate_limit, one_address_past_its_budget_gets_429_while_another_is_served) {
  serving_process server = serve({});
  ASSERT_NE(server.port(), 0) << server.log();
  for (int i = 0; i < burst; ++i) EXPECT_EQ(status_of(server, known), 200) << "query " << i;

  const auto refused = request_once(server.port(), get_request(unknown));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->header("retry-after"), "1000");
  EXPECT_NE(refused->body.find("查询太频繁了"), std::string::npos) << refused->body;
  const auto as_json =
      request_once(server.port(), get_request(known, "Accept: application/json\r\n"));
  ASSERT_TRUE(as_json);
  EXPECT_EQ(as_json->status, 429);
  EXPECT_EQ(as_json->header("content-type"), "application/json; charset=utf-8");

  EXPECT_EQ(status_of(server, known, "127.0.0.2"), 200) << "another address was refused";
  EXPECT_EQ(status_of(server, "/healthz"), 200) << "only queries are limited";

  const auto metrics = request_once(server.admin_port(), get_request("/metrics"));
  ASSERT_TRUE(metrics);
  auto samples = samples_of(metrics->body);
  EXPECT_EQ(samples["chati_http_rate_limited_total{route=\"/tmbx/qutimu.php\"}"], 2);
  EXPECT_EQ(samples["chati_http_requests_total{route=\"/tmbx/qutimu.php\",status=\"429\"}"], 2);
  // The refused question was never looked up: not counted as one the bank lacks.
  EXPECT_EQ(samples["chati_misses_recorded_total"], 0);
  EXPECT_EQ(samples["chati_lookups_total{outcome=\"answered\"}"], burst + 1);
}

TEST_F(rate_limit, a_trusted_proxys_clients_are_limited_one_by_one) {
  serving_process server = serve({"--trusted-proxy", "127.0.0.2"});
  ASSERT_NE(server.port(), 0) << server.log();
  struct forwarded_case {
    const char* what;
    std::string header;  // the proxy's header line for one client
  };
  const std::vector<forwarded_case> cases = {
      {"X-Forwarded-For", "X-Forwarded-For: 198.51.100.7\r\n"},
      {"X-Forwarded-For through two proxies, the client's own claim ignored",
       "X-Forwarded-For: 10.9.9.9, 198.51.100.8, 127.0.0.2\r\n"},
      {"X-Real-IP", "X-Real-IP: 198.51.100.9\r\n"},
      {"IPv6, limited by its /64", "X-Forwarded-For: 2001:db8:0:1::5\r\n"},
  };
  for (const forwarded_case& c : cases) {
    for (int i = 0; i < burst; ++i)
      EXPECT_EQ(status_of(server, known, "127.0.0.2", c.header), 200) << c.what << " " << i;
    EXPECT_EQ(status_of(server, known, "127.0.0.2", c.header), 429) << c.what;
  }
  // Another client behind the same proxy, and another address in the same /64.
  EXPECT_EQ(status_of(server, known, "127.0.0.2", "X-Forwarded-For: 198.51.100.10\r\n"), 200);
  EXPECT_EQ(status_of(server, known, "127.0.0.2", "X-Forwarded-For: 2001:db8:0:1::6\r\n"), 429);
  EXPECT_EQ(status_of(server, known, "127.0.0.2", "X-Forwarded-For: 2001:db8:0:2::5\r\n"), 200);
}

TEST_F(rate_limit, an_untrusted_clients_forwarded_address_is_ignored) {
  serving_process server = serve({"--trusted-proxy", "127.0.0.2"});
  ASSERT_NE(server.port(), 0) << server.log();
  for (int i = 0; i < burst; ++i) {
    const std::string made_up = "X-Forwarded-For: 203.0.113." + std::to_string(i) + "\r\n";
    EXPECT_EQ(status_of(server, known, "127.0.0.1", made_up), 200) << i;
  }
  EXPECT_EQ(status_of(server, known, "127.0.0.1",
                      "X-Forwarded-For: 203.0.113.99\r\nX-Real-IP: 203.0.113.98\r\n"),
            429);
}

// The table behind the limit, with the clock in the test's hands.
TEST(address_rate_limit_table, refills_at_its_rate_and_keeps_a_spent_address_among_many_others) {
  using namespace std::chrono_literals;
  address_rate_limit limit({10, 2}, 4);  // one set of places: every address competes
  const auto spent = boost::asio::ip::make_address("192.0.2.1");
  const auto start = address_rate_limit::clock::time_point(1000s);
  EXPECT_FALSE(limit.take(spent, start));
  EXPECT_FALSE(limit.take(spent, start));
  const auto wait = limit.take(spent, start);
  ASSERT_TRUE(wait);
  EXPECT_EQ(*wait, 100ms);
  // A thousand other addresses pass through the four places: the spent one is kept, as the
  // others' buckets are full sooner.
  for (unsigned i = 0; i < 1000; ++i)
    EXPECT_FALSE(limit.take(boost::asio::ip::address_v4(0x0A000000 + i), start)) << i;
  EXPECT_TRUE(limit.take(spent, start + 50ms));
  EXPECT_FALSE(limit.take(spent, start + 100ms)) << "not refilled at its rate";
  EXPECT_TRUE(limit.take(spent, start + 100ms));
}

TEST(client_address, is_the_peer_unless_a_trusted_proxy_names_another) {
  const trusted_proxies proxies(
      {*parse_address_network("10.0.0.0/8"), *parse_address_network("2001:db8::1")});
  struct address_case {
    const char* peer;
    const char* forwarded_for;
    const char* real_ip;
    const char* client;
  };
  const address_case cases[] = {
      {"192.0.2.5", "198.51.100.1", "198.51.100.2", "192.0.2.5"},  // not a proxy: headers ignored
      {"10.1.2.3", "198.51.100.1", "198.51.100.2", "198.51.100.1"},
      {"10.1.2.3", "", "198.51.100.2", "198.51.100.2"},
      {"10.1.2.3", "", "", "10.1.2.3"},
      {"10.1.2.3", "203.0.113.1, 198.51.100.1, 10.9.9.9", "", "198.51.100.1"},
      {"10.1.2.3", "10.5.5.5, 10.9.9.9", "", "10.5.5.5"},  // proxies all the way
      {"10.1.2.3", "not an address, 198.51.100.1", "", "198.51.100.1"},
      {"10.1.2.3", "198.51.100.1, not an address", "", "10.1.2.3"},
      {"10.1.2.3", "198.51.100.1:4711", "", "198.51.100.1"},
      {"10.1.2.3", "[2001:db8::7]:4711", "", "2001:db8::7"},
      {"::ffff:10.1.2.3", "198.51.100.1", "", "198.51.100.1"},
      {"2001:db8::1", "198.51.100.1", "", "198.51.100.1"},
      {"2001:db8::2", "198.51.100.1", "", "2001:db8::2"},
  };
  for (const address_case& c : cases) {
    EXPECT_EQ(
        client_address(boost::asio::ip::make_address(c.peer), c.forwarded_for, c.real_ip, proxies)
            .to_string(),
        c.client)
        << c.peer << " / " << c.forwarded_for << " / " << c.real_ip;
  }
  for (const char* bad : {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "proxy.example"})
    EXPECT_FALSE(parse_address_network(bad)) << bad;
}

}  // namespace
}  // namespace chati::service::testing
