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
#include "postgres_schema.h"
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

TEST(postgres_bank, an_edit_on_the_standby_is_refused_naming_the_primary) {
  try {
    begin_postgresql_bank_edit(cluster().standby_url());
    FAIL() << "an edit began on the standby";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "bank " + url_without_password(cluster().standby_url()) +
                                         ": a read-only standby: import and remove go to its primary, " +
                                         url_without_password(cluster().primary_url()));
  }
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

std::int64_t number(PGconn* conn, const std::string& sql) {
  const pg_result r = pg_exec(conn, sql.c_str());
  return pg_int(r.get(), 0, 0);
}

TEST(postgres_bank, the_change_log_keeps_one_entry_a_question_and_a_follower_ends_with_the_bank) {
  auto reader = open_postgresql_bank_reader(cluster().primary_url());
  const std::int64_t start = read_whole(*reader).position;
  const std::string changed = "一条测试：改了两次的题";
  const std::string removed = "一条测试：删掉的题";
  auto edit = [](const std::function<void(bank_edit&)>& steps) {
    auto e = begin_postgresql_bank_edit(cluster().primary_url());
    steps(*e);
    e->commit();
  };
  edit([&](bank_edit& e) {
    add(e, changed, "一");
    add(e, removed, "无");
  });
  edit([&](bank_edit& e) { e.replace({changed, "二", "", ""}, norm_of(changed)); });
  edit([&](bank_edit& e) {
    e.replace({changed, "三", "", ""}, norm_of(changed));
    e.remove(norm_of(removed), "");
  });
  std::int64_t position = start;
  std::map<std::int64_t, bank_change> latest;
  ASSERT_TRUE(follow_until(*reader, position, latest, [&] { return change_of(latest, changed) != nullptr; }, 10s));
  EXPECT_EQ(change_of(latest, changed)->row.answer, "三");
  EXPECT_EQ(change_of(latest, removed), nullptr);
  EXPECT_EQ(latest.size(), 2u);
  for (const auto& [id, c] : latest) EXPECT_EQ(c.removed, id != change_of(latest, changed)->id);

  const pg_connection admin = pg_connect(cluster().primary_url());
  EXPECT_EQ(number(admin.get(), "SELECT count(*) FROM question_change WHERE position > " + std::to_string(start)), 2);
  EXPECT_EQ(number(admin.get(), "SELECT count(*) - count(DISTINCT id) FROM question_change"), 0);
}

TEST(postgres_bank, old_change_log_entries_are_trimmed_by_the_next_edit_and_a_reader_behind_them_is_told) {
  auto import = [](const std::string& question) {
    auto edit = begin_postgresql_bank_edit(cluster().primary_url());
    if (!question.empty()) add(*edit, question, "有");
    edit->commit();
  };
  import("修剪测试：旧题");
  auto reader = open_postgresql_bank_reader(cluster().primary_url());
  const std::int64_t before_trim = read_whole(*reader).position;
  const pg_connection admin = pg_connect(cluster().primary_url());
  auto age_change_log = [&] { pg_exec(admin.get(), "UPDATE question_change SET written = written - interval '8 days'"); };

  age_change_log();
  import("修剪测试：新题");
  EXPECT_EQ(number(admin.get(), "SELECT count(*) FROM question_change"), 1);
  EXPECT_EQ(number(admin.get(), "SELECT change_log_trimmed_through FROM chati_bank"), before_trim);
  EXPECT_THROW(reader->changes_after(0, 1000), change_log_gap);
  EXPECT_THROW(reader->changes_after(before_trim - 1, 1000), change_log_gap);
  std::int64_t position = before_trim;
  std::map<std::int64_t, bank_change> latest;
  EXPECT_TRUE(follow_until(*reader, position, latest, [&] { return change_of(latest, "修剪测试：新题"); }, 10s));
  EXPECT_TRUE(reader->changes_after(position, 1000).empty());

  // Trimmed down to nothing: the whole bank's position is still past every trimmed change.
  age_change_log();
  import("");
  EXPECT_EQ(number(admin.get(), "SELECT count(*) FROM question_change"), 0);
  EXPECT_THROW(reader->changes_after(before_trim, 1000), change_log_gap);
  auto fresh = open_postgresql_bank_reader(cluster().primary_url());
  const bank_contents whole = read_whole(*fresh);
  EXPECT_EQ(whole.position, position);
  EXPECT_TRUE(whole.answers.contains("修剪测试：旧题"));
  EXPECT_TRUE(fresh->changes_after(whole.position, 1000).empty());
  import("修剪测试：再加的题");
  std::int64_t fresh_position = whole.position;
  EXPECT_TRUE(follow_until(*fresh, fresh_position, latest, [&] { return change_of(latest, "修剪测试：再加的题"); }, 10s));
}

// The first layout, as banks were made before their log was trimmed: every change a row. It is
// made in a schema of its own, which the bank's URL puts first on the search path.
constexpr const char* bank_of_layout_1 = R"sql(
CREATE SCHEMA layout1;
SET search_path = layout1;
CREATE TABLE chati_bank (schema_version integer NOT NULL, normalizer_version integer NOT NULL);
CREATE TABLE question (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, question text NOT NULL,
  answer text NOT NULL, options text NOT NULL DEFAULT '', type text NOT NULL DEFAULT '', norm text NOT NULL);
CREATE UNIQUE INDEX question_norm_answer ON question ((md5(norm)), (md5(answer)));
CREATE TABLE question_change (position bigint PRIMARY KEY, id bigint NOT NULL, removed boolean NOT NULL);
CREATE SEQUENCE question_change_position;
CREATE FUNCTION log_question_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  LOCK TABLE question_change IN SHARE ROW EXCLUSIVE MODE;
  IF TG_OP = 'DELETE' THEN
    INSERT INTO question_change VALUES (nextval('question_change_position'), OLD.id, true);
  ELSE
    INSERT INTO question_change VALUES (nextval('question_change_position'), NEW.id, false);
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER question_changed AFTER INSERT OR UPDATE OR DELETE ON question
  FOR EACH ROW EXECUTE FUNCTION log_question_change();
)sql";

TEST(postgres_bank, a_bank_of_the_previous_layout_is_upgraded_by_an_edit_and_followed_throughout) {
  const pg_connection admin = pg_connect(cluster().primary_url());
  pg_exec(admin.get(), bank_of_layout_1);  // also sets admin's search path to that bank
  pg_exec(admin.get(), ("INSERT INTO chati_bank VALUES (1, " + std::to_string(normalizer_version) + ")").c_str());
  pg_exec(admin.get(),
          ("INSERT INTO question (question, answer, norm) VALUES ('旧版测试：删掉的题', '无', '" +
           norm_of("旧版测试：删掉的题") + "'), ('旧版测试：旧题', '旧答案', '" + norm_of("旧版测试：旧题") +
           "');"
           "UPDATE question SET answer = '新答案' WHERE question = '旧版测试：旧题';"
           "DELETE FROM question WHERE question = '旧版测试：删掉的题';")
              .c_str());
  const std::string url = cluster().primary_url() + (cluster().primary_url().find('?') == std::string::npos ? "?" : "&") +
                          "options=-csearch_path%3Dlayout1";

  auto reader = open_postgresql_bank_reader(url);
  const bank_contents before = read_whole(*reader);
  EXPECT_EQ(before.position, 4);
  EXPECT_EQ(before.answers.at("旧版测试：旧题"), "新答案");
  EXPECT_EQ(reader->changes_after(0, 1000).size(), 4u);

  auto edit = begin_postgresql_bank_edit(url);
  add(*edit, "旧版测试：新题", "有");
  edit->commit();
  EXPECT_EQ(number(admin.get(), "SELECT schema_version FROM chati_bank"), postgres_schema_version);
  EXPECT_EQ(number(admin.get(), "SELECT count(*) FROM question_change"), 3);  // 旧题, the removal, 新题
  std::int64_t position = before.position;
  std::map<std::int64_t, bank_change> latest;
  EXPECT_TRUE(follow_until(*reader, position, latest, [&] { return change_of(latest, "旧版测试：新题"); }, 10s));
  EXPECT_EQ(latest.size(), 1u);
  // Entries from before the upgrade count as new: nothing is trimmed, a follower from the start
  // reads the bank as it is.
  std::int64_t from_start = 0;
  latest.clear();
  EXPECT_TRUE(follow_until(*reader, from_start, latest, [&] { return from_start == position; }, 10s));
  EXPECT_EQ(change_of(latest, "旧版测试：旧题")->row.answer, "新答案");
  EXPECT_EQ(latest.size(), 3u);
  pg_exec(admin.get(), "SET client_min_messages = warning; DROP SCHEMA layout1 CASCADE");
}

TEST(postgres_bank, urls_are_shown_as_user_host_port_and_database_only) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://chati:s3cret@127.0.0.1:5432/chati", "postgresql://chati@127.0.0.1:5432/chati"},
      {"postgresql://chati:s3%3Fc%40r%2Fet@127.0.0.1:5432/chati", "postgresql://chati@127.0.0.1:5432/chati"},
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
