/*
 * Serves the operator console: sign-in and sign-out with cookie sessions, an overview of bank and
 * traffic figures, the list of unanswered questions where an operator adds an answer or dismisses
 * one, and the audit log. The handlers live in a private state object that routes() reaches
 * through a pointer. Page handlers first resolve the session from the cookie, and POST handlers
 * after login also check the CSRF token. Store access is serialized by one mutex. Answers are
 * added through the same text-edit path as an import and are recorded in the audit table.
 */
#include "operator_console.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "../http_error.h"
#include "../service_metrics.h"
#include "bank/edit_text.h"
#include "bank/miss_store.h"
#include "bank/operator_store.h"
#include "console_pages.h"
#include "console_sessions.h"
#include "form_fields.h"
#include "http/password.h"
#include "login_throttle.h"

namespace chati::service {
namespace {

constexpr std::string_view html_type = "text/html; charset=utf-8";
constexpr std::string_view cookie_name = "chati_session";
constexpr std::size_t misses_per_page = 50, audit_per_page = 50, top_misses_shown = 10;

// Wall-clock seconds since the Unix epoch, used for audit times and chart windows.
std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

http_answer page(int status, std::string body) { return {status, std::string(html_type), std::move(body), {}}; }

// 303 makes the browser follow with a GET, so reloading after a form does not post it again.
http_answer see_other(std::string_view where) {
  return {303, std::string(html_type), {}, {{"Location", std::string(where)}}};
}

// Reads "page" from the query string. A missing or non-numeric value gives 1, and any value is
// held between 1 and 100000, which bounds the row counts asked of the stores.
std::size_t page_number(std::string_view target) {
  const auto query = target.find('?');
  if (query == std::string_view::npos) return 1;
  const auto fields = form_fields(target.substr(query + 1));
  const auto found = fields.find("page");
  if (found == fields.end()) return 1;
  try {
    return std::max<std::size_t>(1, std::min<std::size_t>(std::stoul(found->second), 100000));
  } catch (const std::exception&) {
    return 1;
  }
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

}  // namespace

// The console's data; routes() captures a raw pointer to it, so the routes may be used only while
// the operator_console lives.
struct operator_console::state {
  state(const question_index& served, const service_metrics& counted, console_settings chosen)
      : index(served), metrics(counted), settings(std::move(chosen)) {}

  const question_index& index;
  const service_metrics& metrics;
  console_settings settings;
  console_sessions sessions;
  login_throttle throttle;
  // One connection each, used by one request at a time: the console is for a few operators.
  std::mutex store_mutex;
  std::unique_ptr<operator_store> operators;
  std::unique_ptr<miss_store> misses;
  // Compared against when a name is no operator's, so that a wrong name takes as long as a
  // wrong password.
  std::string decoy_hash = hash_password(random_token());

  // Opens the store on first use; every caller shown holds store_mutex, which also guards this
  // lazy open.
  operator_store& operator_table() {
    if (!operators) operators = open_operator_store(settings.bank);
    return *operators;
  }
  miss_store& miss_table() {
    if (!misses) misses = open_miss_store(settings.bank);
    return *misses;
  }

  // Each cookie built here is HttpOnly and SameSite=Strict; Secure is added only when settings say
  // the console is behind TLS, and Max-Age=0 tells the browser to delete the cookie.
  std::string cookie(std::string_view id, bool ending) const {
    std::string out = std::string(cookie_name) + "=" + std::string(id) + "; Path=/; HttpOnly; SameSite=Strict";
    if (ending) out += "; Max-Age=0";
    if (settings.behind_tls) out += "; Secure";
    return out;
  }

  // Back to the sign-in form; a cookie of a session that has ended is cleared on the way.
  http_answer to_login(const routed_request& request) const {
    http_answer out = see_other("/login");
    // The clearing cookie is sent only when the request carried one.
    if (!cookie_value(request.cookie, cookie_name).empty()) out.headers.emplace_back("Set-Cookie", cookie("", true));
    return out;
  }

  // The session of a request whose operator is still one; nothing otherwise.
  std::optional<console_session> session_of(const routed_request& request) {
    const std::string id = cookie_value(request.cookie, cookie_name);
    if (id.empty()) return std::nullopt;
    // use() gives nothing for an unknown or ended session id.
    auto session = sessions.use(id);
    if (!session) return std::nullopt;
    std::lock_guard lock(store_mutex);
    // An operator no longer in the store loses the session even though its id is still known.
    if (!operator_table().find(session->operator_name)) {
      sessions.close_all_of(session->operator_name);  // removed since: every session of theirs ends
      return std::nullopt;
    }
    return session;
  }

  // The session of a POST whose CSRF token matches it; throws 403 otherwise.
  console_session checked_post(const routed_request& request, const std::map<std::string, std::string>& fields) {
    auto session = session_of(request);
    const auto token = fields.find("csrf");
    // A missing session, a missing field and a token other than the session's all get the same
    // 403.
    if (!session || token == fields.end() || token->second != session->csrf_token) {
      throw http_error(403, "表单已失效或来路不明（缺少有效的 CSRF 令牌），请重新打开页面后再试。");
    }
    return *session;
  }

  void audit(const std::string& who, std::string action, std::string before, std::string after) {
    std::lock_guard lock(store_mutex);
    operator_table().record({0, unix_seconds(), who, std::move(action), std::move(before), std::move(after)});
  }

  http_answer login(const routed_request& request) {
    if (request.method != "POST") return page(200, login_page({}));
    const auto fields = form_fields(request.body);
    const std::string name = fields.contains("name") ? fields.at("name") : "";
    const std::string password = fields.contains("password") ? fields.at("password") : "";
    // The throttle is consulted before any lookup, keyed on both name and address; a wait of 1.2 s
    // is shown as 2 seconds.
    const auto wait = throttle.wait_before(name, request.remote_address);
    if (wait > login_throttle::clock::duration::zero()) {
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
      return page(429, login_page("登录失败次数过多，请 " + std::to_string(seconds) + " 秒后再试。"));
    }
    std::optional<operator_account> account;
    {
      std::lock_guard lock(store_mutex);
      account = operator_table().find(name);
    }
    // The password is checked before the account test, against the decoy when no account exists,
    // so both kinds of failure run one hash comparison; either failure counts toward the throttle.
    const bool matches = password_matches(account ? account->password_hash : decoy_hash, password) && account;
    if (!matches) {
      throttle.failed(name, request.remote_address);
      return page(401, login_page("用户名或密码不对。"));
    }
    throttle.succeeded(name, request.remote_address);
    http_answer out = see_other("/");
    // A new session is opened and its id becomes the cookie; the redirect to / then shows the
    // overview.
    out.headers.emplace_back("Set-Cookie", cookie(sessions.open(name), false));
    return out;
  }

  http_answer logout(const routed_request& request) {
    const auto fields = form_fields(request.body);
    // Called for its check only: a failed check throws, so the session is closed only after a
    // valid token.
    checked_post(request, fields);
    sessions.close(cookie_value(request.cookie, cookie_name));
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
    // Figures come from the live index and metrics; only the top misses need the store lock.
    figures.cache_hit_rate = metrics.cache_hit_rate();
    const std::int64_t now = unix_seconds();
    figures.by_minute = metrics.history().by_minute(now);
    figures.by_hour = metrics.history().by_hour(now);
    {
      std::lock_guard lock(store_mutex);
      figures.top_misses = miss_table().top(top_misses_shown, std::nullopt);
    }
    return page(200, overview_page({session->operator_name, session->csrf_token, {}}, figures));
  }

  http_answer misses_list(const routed_request& request, std::string_view notice = {}) {
    const auto session = session_of(request);
    if (!session) return to_login(request);
    const std::size_t number = page_number(request.target);
    std::vector<miss_entry> shown;
    {
      std::lock_guard lock(store_mutex);
      // One more than a page, to know whether there is a next one.
      shown = miss_table().top(number * misses_per_page + 1, std::nullopt);
    }
    // Example: page 2 asks for 101 rows and drops the first 50; 51 rows left means a next page
    // exists, and the 51st is cut off.
    const std::size_t skip = std::min(shown.size(), (number - 1) * misses_per_page);
    shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(skip));
    const bool has_next = shown.size() > misses_per_page;
    if (has_next) shown.resize(misses_per_page);
    return page(200, misses_page({session->operator_name, session->csrf_token, notice}, shown, number, has_next));
  }

  http_answer answer_miss(const routed_request& request) {
    const auto fields = form_fields(request.body);
    const console_session session = checked_post(request, fields);
    auto field = [&](const char* name) { return fields.contains(name) ? fields.at(name) : std::string(); };
    // The same way an import goes: one row of a CSV file, checked as import checks it.
    const std::string row = csv_field(field("question")) + "," + csv_field(field("answer")) + "," +
                            csv_field(field("options")) + "," + csv_field(field("type"));
    // The row is parsed as a one-row CSV import with a header line; any problem stops the save
    // with a 400 naming the first one, and the miss is kept.
    const text_edit done = edit_text(settings.bank, "question,answer,options,type\n" + row + "\n", edit_kind::import);
    if (!done.problems.empty()) {
      throw http_error(400, "没有保存：" + done.problems.front());
    }
    {
      std::lock_guard lock(store_mutex);
      // The miss is forgotten only after the edit succeeded.
      miss_table().forget({field("key")});
    }
    audit(session.operator_name, "回答未答问题", field("question"),
          "answer: " + field("answer") + "\noptions: " + field("options") + "\ntype: " + field("type"));
    // The saved=1 flag makes the /misses route show the save notice.
    return see_other("/misses?saved=1");
  }

  http_answer dismiss_miss(const routed_request& request) {
    const auto fields = form_fields(request.body);
    const console_session session = checked_post(request, fields);
    const std::string key = fields.contains("key") ? fields.at("key") : "";
    {
      std::lock_guard lock(store_mutex);
      miss_table().forget({key});
    }
    // A dismissal is audited with the key as the before value and an empty after value.
    audit(session.operator_name, "忽略未答问题", key, "");
    return see_other("/misses");
  }

  http_answer audit_list(const routed_request& request) {
    const auto session = session_of(request);
    if (!session) return to_login(request);
    const std::size_t number = page_number(request.target);
    std::vector<audit_entry> entries;
    {
      std::lock_guard lock(store_mutex);
      // Audit rows are fetched with an offset and one row more than a page: page 3 skips 100 rows
      // and asks for 51.
      entries = operator_table().audit(audit_per_page + 1, (number - 1) * audit_per_page);
    }
    const bool has_next = entries.size() > audit_per_page;
    if (has_next) entries.resize(audit_per_page);
    return page(200, audit_page({session->operator_name, session->csrf_token, {}}, entries, number, has_next));
  }
};

operator_console::operator_console(const question_index& index, const service_metrics& metrics,
                                   console_settings settings)
    : state_(std::make_unique<state>(index, metrics, std::move(settings))) {}

operator_console::~operator_console() = default;

// Each route lists its path and allowed methods; /logout and the two miss actions accept only
// POST.
std::vector<route> operator_console::routes() {
  state* s = state_.get();
  return {
      {"/login", {"GET", "POST"}, [s](const routed_request& r) { return s->login(r); }},
      {"/logout", {"POST"}, [s](const routed_request& r) { return s->logout(r); }},
      {"/", {"GET"}, [s](const routed_request& r) { return s->overview(r); }},
      {"/misses", {"GET"},
       [s](const routed_request& r) {
         return s->misses_list(r, r.target.find("saved=1") != std::string_view::npos ? "已保存，各服务器两秒内即可答出。"
                                                                                      : "");
       }},
      {"/misses/answer", {"POST"}, [s](const routed_request& r) { return s->answer_miss(r); }},
      {"/misses/dismiss", {"POST"}, [s](const routed_request& r) { return s->dismiss_miss(r); }},
      {"/audit", {"GET"}, [s](const routed_request& r) { return s->audit_list(r); }},
  };
}

}  // namespace chati::service
