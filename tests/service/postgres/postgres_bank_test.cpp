#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "bank/text.h"
#include "normalize.h"
#include "stored_norm.h"
#include "pg_connection.h"
#include "postgres_bank.h"
#include "private_cluster.h"

namespace chati::service {
namespace {

using namespace std::chrono_literals;
using testing::private_cluster;

// One cluster for the whole program: starting PostgreSQL takes seconds.
private_cluster* the_cluster = nullptr;

class cluster_environment : public ::testing::Environment {
 public:
  void SetUp() override { the_cluster = new private_cluster(); }
  void TearDown() override {
    delete the_cluster;
    the_cluster = nullptr;
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new cluster_environment);

const private_cluster& cluster() { return *the_cluster; }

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
bool follow_until(bank_reader& reader, std::int64_t& position, std::map<std::int64_t, bank_change>& latest,
                  const std::function<bool()>& done, std::chrono::seconds timeout) {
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

const bank_change* change_of(const std::map<std::int64_t, bank_change>& latest, const std::string& question) {
  for (const auto& [id, c] : latest) {
    if (!c.removed && c.row.question == question) return &c;
  }
  return nullptr;
}

TEST(postgres_bank, edits_are_stored_in_one_transaction_each_and_logged_for_readers) {
  auto reader = open_postgresql_bank_reader(cluster().primary_url());
  const bank_contents before = read_whole(*reader);

  const std::string kept = "编辑测试：床前明月光的下一句";
  const std::string removed = "编辑测试：举头望明月的下一句";
  // Longer than a btree entry may be, which the unique index must still take.
  const std::string long_question = "编辑测试：长题" + std::string(6000, 'x');
  std::int64_t removed_id = 0;
  {
    auto edit = begin_postgresql_bank_edit(cluster().primary_url());
    EXPECT_EQ(add(*edit, kept, "疑是地上霜"), bank_edit::outcome::added);
    EXPECT_EQ(add(*edit, "【单选题】" + kept, "疑是地上霜", "A. 疑是地上霜"), bank_edit::outcome::merged);
    EXPECT_EQ(add(*edit, removed, "低头思故乡"), bank_edit::outcome::added);
    EXPECT_EQ(add(*edit, long_question, "长"), bank_edit::outcome::added);
    edit->commit();
  }
  std::int64_t position = before.position;
  std::map<std::int64_t, bank_change> latest;
  ASSERT_TRUE(follow_until(*reader, position, latest, [&] { return change_of(latest, removed) != nullptr; }, 10s));
  removed_id = change_of(latest, removed)->id;
  EXPECT_EQ(change_of(latest, kept)->row.options, "A. 疑是地上霜");
  {
    auto edit = begin_postgresql_bank_edit(cluster().primary_url());
    EXPECT_EQ(edit->replace({kept, "疑是天上霜", "", "填空题"}, norm_of(kept)), bank_edit::outcome::replaced);
    EXPECT_EQ(edit->replace({"编辑测试：不在题库里", "无", "", ""}, norm_of("编辑测试：不在题库里")),
              bank_edit::outcome::unknown);
    EXPECT_EQ(edit->remove(norm_of(removed), "不是这个答案"), bank_edit::outcome::unknown);
    EXPECT_EQ(edit->remove(norm_of(removed), ""), bank_edit::outcome::removed);
    edit->commit();
  }
  {
    auto rolled_back = begin_postgresql_bank_edit(cluster().primary_url());
    add(*rolled_back, "编辑测试：没有提交的题", "无");
  }

  ASSERT_TRUE(follow_until(*reader, position, latest, [&] { return latest.at(removed_id).removed; }, 10s));
  EXPECT_EQ(change_of(latest, kept)->row.answer, "疑是天上霜");
  EXPECT_EQ(change_of(latest, kept)->row.type, "填空题");

  auto fresh = open_postgresql_bank_reader(cluster().primary_url());
  const bank_contents after = read_whole(*fresh);
  EXPECT_EQ(after.position, position);
  EXPECT_EQ(after.answers.at(kept), "疑是天上霜");
  EXPECT_EQ(after.answers.at(long_question), "长");
  EXPECT_FALSE(after.answers.contains(removed));
  EXPECT_FALSE(after.answers.contains("编辑测试：没有提交的题"));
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
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!second_done && !second_waits() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);

  std::int64_t position = start;
  std::map<std::int64_t, bank_change> latest;
  for (bank_change& c : reader->changes_after(position, 1000)) {
    position = c.position;
    latest[c.id] = std::move(c);
  }
  first->commit();
  second.join();
  EXPECT_TRUE(follow_until(*reader, position, latest, [&] {
    return change_of(latest, "顺序测试：先开始的编辑") && change_of(latest, "顺序测试：后开始的编辑");
  }, 10s));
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
  ASSERT_TRUE(follow_until(*reader, position, latest, [&] { return change_of(latest, "备库测试：第一题"); }, 10s));

  cluster().stop("standby");
  EXPECT_THROW(reader->changes_after(position, 1000), bank_unavailable);
  import("备库测试：第二题");
  EXPECT_THROW(reader->changes_after(position, 1000), bank_unavailable);
  cluster().start("standby");
  EXPECT_TRUE(follow_until(*reader, position, latest, [&] { return change_of(latest, "备库测试：第二题"); }, 30s));
}

TEST(postgres_bank, a_bank_made_by_a_newer_version_is_refused) {
  const pg_connection admin = pg_connect(cluster().primary_url());
  pg_exec(admin.get(), "UPDATE chati_bank SET schema_version = schema_version + 100");
  EXPECT_THROW(read_whole(*open_postgresql_bank_reader(cluster().primary_url())), std::runtime_error);
  EXPECT_THROW(begin_postgresql_bank_edit(cluster().primary_url()), std::runtime_error);
  pg_exec(admin.get(), "UPDATE chati_bank SET schema_version = schema_version - 100");
  EXPECT_NO_THROW(begin_postgresql_bank_edit(cluster().primary_url()));
}

// A bank written by a version with other normalising rules: readers normalise what they read, and
// the next edit rewrites the stored forms, merging questions that now have the same one.
TEST(postgres_bank, questions_stored_with_older_normalising_rules_are_normalised_again) {
  {
    auto edit = begin_postgresql_bank_edit(cluster().primary_url());
    add(*edit, "规则测试：一加一等于几", "二");
    add(*edit, "规则测试：一加一等于几？", "二", "A. 二");  // merged: same form today
    add(*edit, "规则测试：二加二等于几", "四");
    edit->commit();
  }
  const pg_connection admin = pg_connect(cluster().primary_url());
  pg_exec(admin.get(),
          "UPDATE chati_bank SET normalizer_version = normalizer_version - 1;"
          "UPDATE question SET norm = 'old form ' || id WHERE question LIKE '规则测试：%';"
          "INSERT INTO question(question, answer, norm) VALUES ('规则测试：一加一等于几!', '二', 'another old form')");

  // read_whole checks every form against today's rules.
  const bank_contents read = read_whole(*open_postgresql_bank_reader(cluster().primary_url()));
  EXPECT_TRUE(read.answers.contains("规则测试：二加二等于几"));

  begin_postgresql_bank_edit(cluster().primary_url())->commit();
  const pg_result stored = pg_exec(admin.get(),
                                   "SELECT norm, count(*) FROM question WHERE question LIKE '规则测试：%' "
                                   "GROUP BY norm ORDER BY norm");
  ASSERT_EQ(PQntuples(stored.get()), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pg_text(stored.get(), i, 1), "1") << pg_text(stored.get(), i, 0);
    EXPECT_TRUE(pg_text(stored.get(), i, 0) == norm_of("规则测试：一加一等于几") ||
                pg_text(stored.get(), i, 0) == norm_of("规则测试：二加二等于几"));
  }
  const pg_result version = pg_exec(admin.get(), "SELECT normalizer_version FROM chati_bank");
  EXPECT_EQ(pg_int(version.get(), 0, 0), normalizer_version);
}

TEST(postgres_bank, urls_are_shown_without_their_password) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://chati:s3cret@127.0.0.1:5432/chati", "postgresql://chati@127.0.0.1:5432/chati"},
      {"postgres://u@db/bank?password=s3cret&sslmode=require", "postgres://u@db/bank?sslmode=require"},
      {"postgres://u@db/bank?sslmode=require&password=s3cret", "postgres://u@db/bank?sslmode=require"},
      {"postgres://u@db/bank?password=s3cret", "postgres://u@db/bank"},
      {"postgresql://db/bank", "postgresql://db/bank"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(url_without_password(url), shown) << url;
}

}  // namespace
}  // namespace chati::service
