#include "console/operator_console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "bank_download.h"
#include "bank_pages.h"
#include "console/traffic_history.h"
#include "console_pages.h"
#include "console_sessions.h"
#include "console_workers.h"
#include "form_fields.h"
#include "http/access_log.h"
#include "http/http_error.h"
#include "http/lookup_server.h"
#include "http/password.h"
#include "http/password_hasher.h"
#include "import/edit_text.h"
#include "import/preview_text.h"
#include "log/log.h"
#include "login_throttle.h"
#include "multipart_form.h"
#include "store/bank_backup.h"
#include "store/bank_errors.h"
#include "store/miss_store.h"
#include "store/operator_store.h"
#include "store/question_store.h"

namespace chati::service {
namespace {

constexpr std::string_view html_type = "text/html; charset=utf-8";
constexpr std::string_view cookie_name = "chati_session";
// The sign-in form's token, also in a cookie of its own: a form posted from another site has not
// got it.
constexpr std::string_view login_cookie_name = "chati_login";
constexpr std::size_t misses_per_page = 50, audit_per_page = 50, top_misses_shown = 10;
constexpr std::size_t search_results = 20, exact_search_scope = 100, history_shown = 50,
                      preview_rows = 20;
// An upload waits this long for its commit: as long as a session idles.
constexpr auto upload_kept = std::chrono::minutes(30);
// The console's own threads: few operators, and each job's memory (an import) is large.
constexpr std::size_t worker_threads = 2, queued_jobs = 32;
// Bodies read for a signed-in operator: a form; an upload (the server's cap) for the preview.
constexpr std::size_t form_bytes = 64 * 1024, upload_bytes = std::size_t{32} << 20;

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

http_answer page(int status, std::string body) {
  return {status, std::string(html_type), std::move(body), {}, {}};
}

http_answer see_other(std::string_view where) {
  return {303, std::string(html_type), {}, {{"Location", std::string(where)}}, {}};
}

// The fields of a request's query string.
std::map<std::string, std::string> query_fields(std::string_view target) {
  const auto query = target.find('?');
  if (query == std::string_view::npos) return {};
  return form_fields(target.substr(query + 1));
}

std::string field_of(const std::map<std::string, std::string>& fields, const char* name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

// A whole number from a form or query field; `fallback` when it is none.
std::int64_t number_of(const std::map<std::string, std::string>& fields, const char* name,
                       std::int64_t fallback) {
  const std::string text = field_of(fields, name);
  if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  return std::stoll(text);
}

std::size_t page_number(std::string_view target) {
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(number_of(query_fields(target), "page", 1), 1, 100000));
}

// A CSV field as import reads it (RFC 4180).
std::string csv_field(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// One question as the only row of an import file.
std::string import_text(const question_row& row) {
  return "question,answer,options,type\n" + csv_field(row.question) + "," + csv_field(row.answer) +
         "," + csv_field(row.options) + "," + csv_field(row.type) + "\n";
}

// A file uploaded for import, kept between its preview and its commit in a temporary file (gone
// with it when closed): an operator's uploads take no memory while they wait.
struct held_upload {
  std::string file_name;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, std::fclose};
  std::size_t size = 0;
  std::string session;  // the session that previewed it, the only one that may commit it
  std::chrono::steady_clock::time_point at;
};

held_upload hold_upload(std::string file_name, std::string_view data, std::string session) {
  held_upload held{std::move(file_name),
                   {std::tmpfile(), std::fclose},
                   data.size(),
                   std::move(session),
                   std::chrono::steady_clock::now()};
  if (!held.file || std::fwrite(data.data(), 1, data.size(), held.file.get()) != data.size() ||
      std::fflush(held.file.get()) != 0) {
    throw http_error(503, "服务器暂时无法保存上传的文件（临时目录不可写或已满），请稍后再试。");
  }
  return held;
}

std::string read_upload(const held_upload& held) {
  std::string data(held.size, '\0');
  if (std::fseek(held.file.get(), 0, SEEK_SET) != 0 ||
      std::fread(data.data(), 1, data.size(), held.file.get()) != data.size()) {
    throw http_error(503, "服务器读不回等待导入的文件，请重新上传。");
  }
  return data;
}

}  // namespace

struct operator_console::state {
  state(const question_index& served, const lookup_server& serving, const traffic_history& counted,
        console_settings chosen)
      : index(served),
        server(serving),
        traffic(counted),
        settings(std::move(chosen)),
        downloads(settings.download_dir) {}

  const question_index& index;
  const lookup_server& server;
  const traffic_history& traffic;
  console_settings settings;
  bank_download downloads;
  console_sessions sessions;
  login_throttle throttle;
  // One connection each, used by one request at a time: the console is for a few operators.
  std::mutex store_mutex;
  std::unique_ptr<operator_store> operators;
  std::unique_ptr<miss_store> misses;
  std::unique_ptr<question_store> questions;
  // Uploads between preview and commit, by operator: at most one each, whatever their sessions.
  std::mutex uploads_mutex;
  std::map<std::string, held_upload, std::less<>> uploads;
  // Compared against when a name is no operator's, so that a wrong name takes as long as a
  // wrong password. Made here, before the server listens: at the hashing process's lowest
  // priority, a busy machine could hold up the server's start.
  std::string decoy_hash = hash_password(random_token());
  // Sign-ins are hashed in a process of the server's own, off its memory map and below its
  // loops' priority.
  password_hasher hasher{settings.hasher.program, settings.hasher.arguments};
  // Last, so that it is stopped first: its jobs use everything above.
  console_workers workers{worker_threads, queued_jobs};

  // The answer of a page's handler, a refusal or failure included: a job on the workers must
  // not throw.
  template <class Handler>
  http_answer answer(const Handler& handler, const routed_request& request) {
    try {
      return handler(request);
    } catch (const http_error& refusal) {
      return page(refusal.status(), console_error_page(refusal.status(), refusal.what()));
    } catch (const std::exception& failure) {
      const std::string path(request.target.substr(0, request.target.find('?')));
      log_message("chati-server: error answering %s %s: %s\n", std::string(request.method).c_str(),
                  path.c_str(), failure.what());
      return page(500, console_error_page(500, "服务内部出错，请稍后再试。"));
    }
  }

  // How large a body is read for a POST: a form, or an upload for the preview, for a signed-in
  // operator; before sign-in, the server's small default.
  std::size_t body_limit(const routed_request& request, std::size_t signed_in) {
    return sessions.is_open(cookie_value(request.cookie, cookie_name)) ? signed_in : 0;
  }

  operator_store& operator_table() {
    if (!operators) operators = open_operator_store(settings.bank);
    return *operators;
  }
  miss_store& miss_table() {
    if (!misses) misses = open_miss_store(settings.bank);
    return *misses;
  }

  question_store& question_table() {
    if (!questions) questions = open_question_store(settings.bank);
    return *questions;
  }

  // Runs `work` on the stores, one request at a time. When the bank cannot be reached (the
  // primary restarted, say), the connections are dropped to be made again by the next request,
  // and this one is answered 503. Any other failure is the session's to log and answer 500.
  template <class Work>
  auto with_stores(Work work) {
    std::lock_guard lock(store_mutex);
    try {
      return work();
    } catch (const bank_unavailable& e) {
      operators.reset();
      misses.reset();
      questions.reset();
      throw http_error(503, std::string("暂时连不上题库，请稍后再试（") + e.what() + "）。");
    }
  }

  // Edits the bank as import does with a file of `data`; a bank that cannot be reached is answered
  // 503 (the edit's one transaction was rolled back), any other failure 500 (logged).
  text_edit edit_bank(std::string_view data, edit_kind kind) {
    try {
      return edit_text(settings.bank, data, kind);
    } catch (const bank_unavailable& e) {
      throw http_error(503,
                       std::string("没有保存：暂时连不上题库，请稍后再试（") + e.what() + "）。");
    }
  }

  std::optional<question_row> question(std::int64_t id) {
    return with_stores([&] { return question_table().find(id); });
  }

  std::string cookie(std::string_view id, bool ending) const {
    std::string out =
        std::string(cookie_name) + "=" + std::string(id) + "; Path=/; HttpOnly; SameSite=Strict";
    if (ending) out += "; Max-Age=0";
    if (settings.behind_tls) out += "; Secure";
    return out;
  }

  // Back to the sign-in form; a cookie of a session that has ended is cleared on the way.
  http_answer to_login(const routed_request& request) const {
    http_answer out = see_other("/login");
    if (!cookie_value(request.cookie, cookie_name).empty())
      out.headers.emplace_back("Set-Cookie", cookie("", true));
    return out;
  }

  // The session of a request whose operator is still one; nothing otherwise.
  std::optional<console_session> session_of(const routed_request& request) {
    const std::string id = cookie_value(request.cookie, cookie_name);
    if (id.empty()) return std::nullopt;
    auto session = sessions.use(id);
    if (!session) return std::nullopt;
    const auto account = with_stores([&] { return operator_table().find(session->operator_name); });
    if (!account) {
      sessions.close_all_of(session->operator_name);  // removed since: every session of theirs ends
      return std::nullopt;
    }
    if (account->password_hash != session->credential) {
      // A new password since (or removed and added again): the sessions of the old one end,
      // each as it comes.
      sessions.close(id);
      return std::nullopt;
    }
    return session;
  }

  // The session of a POST whose CSRF token matches it; throws 403 otherwise.
  console_session checked_post(const routed_request& request,
                               const std::map<std::string, std::string>& fields) {
    auto session = session_of(request);
    const auto token = fields.find("csrf");
    if (!session || token == fields.end() || token->second != session->csrf_token) {
      throw http_error(403, "表单已失效或来路不明（缺少有效的 CSRF 令牌），请重新打开页面后再试。");
    }
    return *session;
  }

  // `question`: the bank's question the change is about, or empty.
  void audit(const std::string& who, std::string action, std::string question, std::string before,
             std::string after) {
    with_stores([&] {
      operator_table().record({0, unix_seconds(), who, std::move(action), std::move(before),
                               std::move(after), std::move(question)});
    });
  }

  std::string login_cookie(std::string_view token, bool ending) const {
    std::string out = std::string(login_cookie_name) + "=" + std::string(token) +
                      "; Path=/login; HttpOnly; SameSite=Strict";
    if (ending) out += "; Max-Age=0";
    if (settings.behind_tls) out += "; Secure";
    return out;
  }

  // The sign-in form with a new token, in the page and in its cookie.
  http_answer login_form(int status, std::string_view message) const {
    const std::string token = random_token();
    http_answer out = page(status, login_page(token, message));
    out.headers.emplace_back("Set-Cookie", login_cookie(token, false));
    return out;
  }

  http_answer login(const routed_request& request) {
    if (request.method != "POST") return login_form(200, {});
    const auto fields = form_fields(request.body);
    const std::string token = cookie_value(request.cookie, login_cookie_name);
    if (token.empty() || field_of(fields, "csrf") != token)
      return login_form(403, "登录表单已失效或来路不明，请重新登录。");
    const std::string name = field_of(fields, "name");
    const std::string password = field_of(fields, "password");
    const auto wait = throttle.wait_before(name, request.remote_address);
    if (wait > login_throttle::clock::duration::zero()) {
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
      return page(429, login_page(token, "登录失败次数过多，请 " + std::to_string(seconds) +
                                             " 秒后再试。"));
    }
    const auto account = with_stores([&] { return operator_table().find(name); });
    const bool matches =
        hasher.matches(account ? account->password_hash : decoy_hash, password) && account;
    if (!matches) {
      throttle.failed(name, request.remote_address, account.has_value());
      return page(401, login_page(token, "用户名或密码不对。"));
    }
    throttle.succeeded(name, request.remote_address);
    http_answer out = see_other("/");
    out.headers.emplace_back("Set-Cookie",
                             cookie(sessions.open(name, account->password_hash), false));
    out.headers.emplace_back("Set-Cookie", login_cookie("", true));
    return out;
  }

  http_answer logout(const routed_request& request) {
    const auto fields = form_fields(request.body);
    const console_session session = checked_post(request, fields);
    const std::string id = cookie_value(request.cookie, cookie_name);
    sessions.close(id);
    {
      std::lock_guard lock(uploads_mutex);
      const auto held = uploads.find(session.operator_name);
      if (held != uploads.end() && held->second.session == id) uploads.erase(held);
    }
    http_answer out = see_other("/login");
    out.headers.emplace_back("Set-Cookie", cookie("", true));
    return out;
  }

  http_answer overview(const routed_request& request) {
    const auto session = session_of(request);
    if (!session) return to_login(request);
    overview_figures figures;
    figures.questions = index.size();
    figures.bank = index.status();
    figures.cache_hit_rate = server.cache_hit_rate();
    const std::int64_t now = unix_seconds();
    figures.by_minute = traffic.by_minute(now);
    figures.by_hour = traffic.by_hour(now);
    figures.server_name = settings.server_name;
    figures.top_misses =
        with_stores([&] { return miss_table().top(top_misses_shown, std::nullopt); });
    return page(200, overview_page({session->operator_name, session->csrf_token, {}}, figures));
  }

  http_answer misses_list(const routed_request& request, std::string_view notice = {}) {
    const auto session = session_of(request);
    if (!session) return to_login(request);
    const std::size_t number = page_number(request.target);
    // One more than a page, to know whether there is a next one.
    auto shown = with_stores([&] {
      return miss_table().top(misses_per_page + 1, std::nullopt, (number - 1) * misses_per_page);
    });
    const bool has_next = shown.size() > misses_per_page;
    if (has_next) shown.resize(misses_per_page);
    return page(200, misses_page({session->operator_name, session->csrf_token, notice}, shown,
                                 number, has_next));
  }

  http_answer answer_miss(const routed_request& request) {
    const auto fields = form_fields(request.body);
    const console_session session = checked_post(request, fields);
    auto field = [&](const char* name) {
      return fields.contains(name) ? fields.at(name) : std::string();
    };
    // The same way an import goes: one row of a CSV file, checked as import checks it.
    const question_row row{field("question"), field("answer"), field("options"), field("type")};
    const text_edit done = edit_bank(import_text(row), edit_kind::import);
    if (!done.problems.empty()) {
      throw http_error(400, "没有保存：" + done.problems.front());
    }
    with_stores([&] { miss_table().forget({field("key")}); });
    audit(session.operator_name, "回答未答问题", row.question, "", audit_text(row));
    return see_other("/misses?saved=1");
  }

  http_answer dismiss_miss(const routed_request& request) {
    const auto fields = form_fields(request.body);
    const console_session session = checked_post(request, fields);
    const std::string key = fields.contains("key") ? fields.at("key") : "";
    with_stores([&] { miss_table().forget({key}); });
    audit(session.operator_name, "忽略未答问题", "", key, "");
    return see_other("/misses");
  }

  http_answer bank_search_page(const routed_request& request) {
    const auto session = session_of(request);
    if (!session) return to_login(request);
    const auto query = query_fields(request.target);
    bank_search search;
    search.query = field_of(query, "q");
    search.exact = field_of(query, "exact") == "1";
    search.questions = index.size();
    if (settings.bank.is_database())
      search.pg_dump_line = pg_dump_command(settings.bank, "chati.dump");
    if (!search.query.empty()) {
      search.matches =
          index.lookup(search.query, search.exact ? exact_search_scope : search_results).matches;
      if (search.exact) {
        const std::string wanted = query_key(search.query);
        std::erase_if(search.matches,
                      [&](const match& m) { return query_key(m.question) != wanted; });
      }
    }
    std::string notice;
    if (query.contains("added")) notice = "已添加，各服务器两秒内即可答出。";
    if (query.contains("removed")) notice = "已删除，各服务器两秒内不再答出。";
    return page(200, bank_page({session->operator_name, session->csrf_token, notice}, search));
  }

  // Costly but it changes nothing: a POST with the form's token, so that no link or prefetch
  // starts one.
  http_answer download_bank(const routed_request& request) {
    const auto fields = form_fields(request.body);
    const console_session session = checked_post(request, fields);
    bank_download::copy made = downloads.make(settings.bank);
    audit(session.operator_name, "下载备份", "", "",
          "文件：" + made.file_name + "\n大小：" + std::to_string(made.bytes) + " 字节");
    return std::move(made.answer);
  }

  http_answer question_details(const routed_request& request) {
    const auto session = session_of(request);
    if (!session) return to_login(request);
    const auto query = query_fields(request.target);
    const std::int64_t id = number_of(query, "id", 0);
    const auto row = question(id);
    if (!row) throw http_error(404, "题库里没有这道题（可能已被删除）。");
    const auto history =
        with_stores([&] { return operator_table().audit_about(row->question, history_shown); });
    const std::string_view notice =
        query.contains("saved") ? "已保存，各服务器两秒内即按新答案回答。" : "";
    return page(200, question_page({session->operator_name, session->csrf_token, notice}, id, *row,
                                   history));
  }

  // Applies one row as an import file would; a problem with it is the operator's to fix: 400.
  void edit_one(const question_row& row, edit_kind kind) {
    const text_edit done = edit_bank(import_text(row), kind);
    if (done.totals.unknown > 0) {
      // The options of a question answered by letters are part of what tells it apart.
      throw http_error(
          400,
          "没有保存：按新的选项它已不是同一道题（答案是选项字母时，选项是题目的一部分）"
          "；请删除后重新添加。");
    }
    if (!done.problems.empty()) throw http_error(400, "没有保存：" + done.problems.front());
  }

  http_answer add_question(const routed_request& request) {
    const auto fields = form_fields(request.body);
    const console_session session = checked_post(request, fields);
    const question_row row{field_of(fields, "question"), field_of(fields, "answer"),
                           field_of(fields, "options"), field_of(fields, "type")};
    edit_one(row, edit_kind::import);
    audit(session.operator_name, "添加题目", row.question, "", audit_text(row));
    return see_other("/bank?added=1");
  }

  http_answer edit_question(const routed_request& request) {
    const auto fields = form_fields(request.body);
    const console_session session = checked_post(request, fields);
    const std::int64_t id = number_of(fields, "id", 0);
    const auto before = question(id);
    if (!before) throw http_error(404, "题库里没有这道题（可能已被删除）。");
    const question_row after{before->question, field_of(fields, "answer"),
                             field_of(fields, "options"), field_of(fields, "type")};
    edit_one(after, edit_kind::replace);
    audit(session.operator_name, "修改题目", before->question, audit_text(*before),
          audit_text(after));
    return see_other("/bank/question?id=" + std::to_string(id) + "&saved=1");
  }

  http_answer remove_question(const routed_request& request) {
    const auto fields = form_fields(request.body);
    const console_session session = checked_post(request, fields);
    const auto before = question(number_of(fields, "id", 0));
    if (!before) throw http_error(404, "题库里没有这道题（可能已被删除）。");
    edit_one(*before, edit_kind::remove);
    audit(session.operator_name, "删除题目", before->question, audit_text(*before), "");
    return see_other("/bank?removed=1");
  }

  http_answer import_form(const routed_request& request) {
    const auto session = session_of(request);
    if (!session) return to_login(request);
    const auto query = query_fields(request.target);
    std::string notice;
    if (query.contains("added")) {
      notice = "已导入：新增 " + std::to_string(number_of(query, "added", 0)) +
               " 道，与已有的合并 " + std::to_string(number_of(query, "merged", 0)) +
               " 道，跳过有问题的 " + std::to_string(number_of(query, "skipped", 0)) +
               " 行。各服务器两秒内即可答出。";
    }
    return page(200, import_page({session->operator_name, session->csrf_token, notice}));
  }

  // The upload is kept on the server until it is committed: what is committed is byte for byte what
  // was previewed, and the operator need not send a large file twice.
  http_answer preview_import(const routed_request& request) {
    // The token is one of the parts: only a signed-in operator's body is read for it.
    if (!session_of(request))
      throw http_error(403, "表单已失效或来路不明（没有登录），请重新登录后再试。");
    const auto parts = multipart_parts(request.content_type, request.body);
    if (!parts) throw http_error(400, "上传的表单格式不正确（应为 multipart/form-data）。");
    std::map<std::string, std::string> fields;
    const form_part* file = nullptr;
    for (const form_part& part : *parts) {
      if (part.name == "file")
        file = &part;
      else
        fields.emplace(part.name, std::string(part.data));
    }
    const console_session session = checked_post(request, fields);
    if (!file || file->data.empty()) throw http_error(400, "没有收到文件，或文件是空的。");
    const std::string name = file->file_name.empty() ? "上传的文件" : file->file_name;
    const text_preview preview = preview_text(file->data, preview_rows);
    held_upload held = hold_upload(name, file->data, cookie_value(request.cookie, cookie_name));
    {
      std::lock_guard lock(uploads_mutex);
      std::erase_if(uploads,
                    [&](const auto& each) { return held.at - each.second.at > upload_kept; });
      uploads[session.operator_name] = std::move(held);  // one an operator: the last replaces
    }
    return page(
        200, import_preview_page({session.operator_name, session.csrf_token, {}}, name, preview));
  }

  http_answer commit_import(const routed_request& request) {
    const auto fields = form_fields(request.body);
    const console_session session = checked_post(request, fields);
    const std::string id = cookie_value(request.cookie, cookie_name);
    held_upload upload;
    {
      std::lock_guard lock(uploads_mutex);
      const auto held = uploads.find(session.operator_name);
      if (held == uploads.end())
        throw http_error(409, "没有等待导入的文件（可能已经导入，或等得太久）。请重新上传。");
      if (held->second.session != id) {
        throw http_error(
            409, "你在另一处登录后又上传了文件，等待导入的已是那个文件；请在这里重新上传。");
      }
      upload = std::move(held->second);
      uploads.erase(held);
    }
    text_edit done;
    try {
      done = edit_bank(read_upload(upload), edit_kind::import);
    } catch (const http_error&) {
      std::lock_guard lock(uploads_mutex);
      uploads.try_emplace(session.operator_name, std::move(upload));  // kept for another try
      throw;
    }
    const edit_totals& t = done.totals;
    // One entry for the file, which each question's history lists.
    with_stores([&] {
      operator_table().record_file_change(
          {0, unix_seconds(), session.operator_name, "导入文件", "",
           "文件：" + upload.file_name + "\n新增 " + std::to_string(t.added) + "，合并 " +
               std::to_string(t.merged) + "，跳过 " + std::to_string(t.skipped),
           ""},
          done.question_keys);
    });
    return see_other("/import?added=" + std::to_string(t.added) + "&merged=" +
                     std::to_string(t.merged) + "&skipped=" + std::to_string(t.skipped));
  }

  http_answer audit_list(const routed_request& request) {
    const auto session = session_of(request);
    if (!session) return to_login(request);
    const std::size_t number = page_number(request.target);
    auto entries = with_stores(
        [&] { return operator_table().audit(audit_per_page + 1, (number - 1) * audit_per_page); });
    const bool has_next = entries.size() > audit_per_page;
    if (has_next) entries.resize(audit_per_page);
    return page(200, audit_page({session->operator_name, session->csrf_token, {}}, entries, number,
                                has_next));
  }
};

operator_console::operator_console(const question_index& index, const lookup_server& server,
                                   const traffic_history& traffic, console_settings settings)
    : state_(std::make_unique<state>(index, server, traffic, std::move(settings))) {}

operator_console::~operator_console() = default;

std::vector<route> operator_console::routes() {
  state* s = state_.get();
  // Every page is answered on the console's own workers: they hash passwords and ask the bank,
  // which the students' event loops must never wait for. When they have too much queued, the
  // operator is told to come back.
  const auto on_workers = [s](auto handler) {
    return [s, handler](const routed_request& asked, answer_sink reply) {
      // The request is copied: its text stays where the server keeps it until the reply.
      const bool queued =
          s->workers.try_post([s, handler, asked, reply] { reply(s->answer(handler, asked)); });
      if (!queued) reply(page(503, console_error_page(503, "控制台正忙，请稍后再试。")));
    };
  };
  const auto form = [s](const routed_request& r) { return s->body_limit(r, form_bytes); };
  const auto upload = [s](const routed_request& r) { return s->body_limit(r, upload_bytes); };
  const auto handled = [&](std::string_view path, std::vector<std::string_view> methods,
                           auto handler, std::function<std::size_t(const routed_request&)> limit) {
    return route{path, std::move(methods), {}, on_workers(handler), std::move(limit)};
  };
  return {
      handled("/login", {"GET", "POST"}, [s](const routed_request& r) { return s->login(r); }, {}),
      handled(
          "/logout", {"POST"}, [s](const routed_request& r) { return s->logout(r); }, form),
      handled("/", {"GET"}, [s](const routed_request& r) { return s->overview(r); }, {}),
      handled("/misses", {"GET"},
              [s](const routed_request& r) {
                return s->misses_list(r, r.target.find("saved=1") != std::string_view::npos
                                             ? "已保存，各服务器两秒内即可答出。"
                                             : "");
              },
              {}),
      handled(
          "/misses/answer", {"POST"}, [s](const routed_request& r) { return s->answer_miss(r); },
          form),
      handled(
          "/misses/dismiss", {"POST"}, [s](const routed_request& r) { return s->dismiss_miss(r); },
          form),
      handled("/bank", {"GET"}, [s](const routed_request& r) { return s->bank_search_page(r); },
              {}),
      handled("/bank/question", {"GET"},
              [s](const routed_request& r) { return s->question_details(r); }, {}),
      handled(
          "/bank/add", {"POST"}, [s](const routed_request& r) { return s->add_question(r); }, form),
      handled(
          "/bank/edit", {"POST"}, [s](const routed_request& r) { return s->edit_question(r); },
          form),
      handled(
          "/bank/remove", {"POST"}, [s](const routed_request& r) { return s->remove_question(r); },
          form),
      handled(
          "/bank/backup", {"POST"}, [s](const routed_request& r) { return s->download_bank(r); },
          form),
      handled("/import", {"GET"}, [s](const routed_request& r) { return s->import_form(r); }, {}),
      handled(
          "/import/preview", {"POST"},
          [s](const routed_request& r) { return s->preview_import(r); }, upload),
      handled(
          "/import/commit", {"POST"}, [s](const routed_request& r) { return s->commit_import(r); },
          form),
      handled("/audit", {"GET"}, [s](const routed_request& r) { return s->audit_list(r); }, {}),
  };
}

}  // namespace chati::service
