// What only the PostgreSQL bank does: edits that wait for each other, a standby followed by
// polling, edits refused on a standby, URLs shown without their password. The cases every bank
// shares are in bank_interface_test.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "postgres/bank.h"
#include "postgres/connection.h"
#include "private_cluster.h"
#include "question/normalize.h"
#include "question/stored_norm.h"
#include "text/utf8.h"
#include "wait_until.h"

namespace chati::service {
namespace {

using namespace std::chrono_literals;
using testing::private_cluster;

const private_cluster& cluster() { return testing::program_cluster(); }

std::string norm_of(std::string_view question) { return encode_utf8(normalize_question(question)); }

bank_edit::outcome add(bank_edit& edit, const std::string& question, const std::string& answer,
                       const std::string& options = "") {
  return edit.add({question, answer, options, ""}, norm_of(question));
}

// The bank as a reader sees it: answer by question, and the change-log position.
struct bank_contents {
  std::map<std::string, std::string> answers;
  std::int64_t position = 0;
};

bank_contents read_whole(bank_reader& reader) {
  bank_contents out;
  out.position = reader.read_all([&](std::int64_t, const question_view& q, std::string_view norm) {
    EXPECT_EQ(norm, stored_norm(q.question, q.answer, q.options));
    out.answers[std::string(q.question)] = q.answer;
  });
  return out;
}

// Follows the change log from `position` until `done` holds for what it read, for at most
// `timeout`; the database being away meanwhile is waited out.
bool follow_until(bank_reader& reader, std::int64_t& position,
                  std::map<std::int64_t, bank_change>& latest, const std::function<bool()>& done,
                  std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      for (bank_change& c : reader.changes_after(position, 1000)) {
        EXPECT_GT(c.position, position);
        position = c.position;
        latest[c.id] = std::move(c);
      }
      if (done()) return true;
    } catch (const bank_unavailable&) {
    }
    reader.wait_for_change(1s);
  }
  return false;
}

const bank_change* change_of(const std::map<std::int64_t, bank_change>& latest,
                             const std::string& question) {
  for (const auto& [id, c] : latest) {
    if (!c.removed && c.row.question == question) return &c;
  }
  return nullptr;
}

// Two edits at once: the one that started second commits first unless it waits. A reader that
// read the change log between the two commits must still find the other edit's change later.
TEST(postgres_bank, a_reader_going_on_from_its_last_position_misses_no_later_commit) {
  auto reader = open_postgresql_bank_reader(cluster().primary_url());
  const std::int64_t start = read_whole(*reader).position;

  auto first = begin_postgresql_bank_edit(cluster().primary_url());
  add(*first, "顺序测试：先开始的编辑", "甲");
  std::atomic<bool> second_done = false;
  std::thread second([&] {
    auto edit = begin_postgresql_bank_edit(cluster().primary_url());
    add(*edit, "顺序测试：后开始的编辑", "乙");
    edit->commit();
    second_done = true;
  });
  const pg_connection watch = pg_connect(cluster().primary_url());
  auto second_waits = [&] {
    const pg_result r = pg_exec(watch.get(), "SELECT count(*) FROM pg_locks WHERE NOT granted");
    return pg_int(r.get(), 0, 0) > 0;
  };
  testing::wait_until([&] { return second_done || second_waits(); }, 10s);

  std::int64_t position = start;
  std::map<std::int64_t, bank_change> latest;
  for (bank_change& c : reader->changes_after(position, 1000)) {
    position = c.position;
    latest[c.id] = std::move(c);
  }
  first->commit();
  second.join();
  EXPECT_TRUE(follow_until(
      *reader, position, latest,
      [&] {
        return change_of(latest, "顺序测试：先开始的编辑") &&
               change_of(latest, "顺序测试：后开始的编辑");
      },
      10s));
}

TEST(postgres_bank, a_standby_reader_follows_by_polling_and_catches_up_after_the_standby_was_away) {
  auto reader = open_postgresql_bank_reader(cluster().standby_url());
  std::int64_t position = read_whole(*reader).position;
  std::map<std::int64_t, bank_change> latest;
  auto import = [](const std::string& question) {
    auto edit = begin_postgresql_bank_edit(cluster().primary_url());
    add(*edit, question, "有");
    edit->commit();
  };

  import("备库测试：第一题");
  ASSERT_TRUE(follow_until(
      *reader, position, latest, [&] { return change_of(latest, "备库测试：第一题"); }, 10s));

  cluster().stop("standby");
  EXPECT_THROW(reader->changes_after(position, 1000), bank_unavailable);
  import("备库测试：第二题");
  EXPECT_THROW(reader->changes_after(position, 1000), bank_unavailable);
  cluster().start("standby");
  EXPECT_TRUE(follow_until(
      *reader, position, latest, [&] { return change_of(latest, "备库测试：第二题"); }, 30s));
}

TEST(postgres_bank, an_edit_on_the_standby_is_refused_naming_the_primary) {
  try {
    begin_postgresql_bank_edit(cluster().standby_url());
    FAIL() << "an edit began on the standby";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "bank " + url_without_password(cluster().standby_url()) +
                  ": a read-only standby: import and remove go to its primary, " +
                  url_without_password(cluster().primary_url()));
  }
}

TEST(postgres_bank, urls_are_shown_as_user_host_port_and_database_only) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://chati:s3cret@127.0.0.1:5432/chati", "postgresql://chati@127.0.0.1:5432/chati"},
      {"postgresql://chati:s3%3Fc%40r%2Fet@127.0.0.1:5432/chati",
       "postgresql://chati@127.0.0.1:5432/chati"},
      {"postgresql://chati:s3?c@127.0.0.1/chati", "postgresql://chati@127.0.0.1/chati"},
      {"postgres://u@db/bank?password=s3cret&sslmode=require", "postgresql://u@db/bank"},
      {"postgres://u@db/bank?sslmode=require&password=s3cret", "postgresql://u@db/bank"},
      {"postgres://u@db/bank?%70assword=s3cret", "postgresql://u@db/bank"},
      {"postgresql:///bank?host=/run/db&user=u&password=s3cret", "postgresql://u@/run/db/bank"},
      {"postgresql://db/bank", "postgresql://db/bank"},
      {"postgresql://u:s3cret@db/bank?unknown=1", "postgresql://(a URL that cannot be read)"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(url_without_password(url), shown) << url;
}

}  // namespace
}  // namespace chati::service
