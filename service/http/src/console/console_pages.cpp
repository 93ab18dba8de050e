/*
 * Builds the operator console's HTML pages as strings: sign-in, an overview with traffic charts
 * and the most-asked unanswered questions, the unanswered list with answer and dismiss forms, the
 * audit log, and an error page. document() wraps any body with the shared stylesheet. framed()
 * adds the navigation header, the operator's name and a logout form carrying the CSRF token, then
 * calls document(). Text from operators, students and the stores goes through html_escape; fixed
 * labels and paths are written as they are.
 */
#include "console_pages.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "text/html_escape.h"
#include "svg_chart.h"

namespace chati::service {
namespace {

// Inlined into every page's head, so pages need no separate stylesheet request.
constexpr std::string_view style = R"(<style>
body{margin:0;font:14px/1.5 "WenQuanYi Micro Hei","Microsoft YaHei",sans-serif;color:#222;background:#f5f6f8}
header{display:flex;align-items:center;gap:18px;padding:8px 20px;background:#1f3b63;color:#fff}
header h1{margin:0;font-size:17px}
header nav a{color:#dfe8f5;text-decoration:none;margin-right:14px}
header nav a.here{color:#fff;font-weight:bold;border-bottom:2px solid #fff}
header .who{margin-left:auto}
header form{display:inline}
header button{background:none;border:1px solid #dfe8f5;color:#fff;border-radius:3px;cursor:pointer}
main{padding:16px 20px;max-width:1100px}
.notice{padding:6px 10px;background:#e6f4ea;border-left:4px solid #2e7d32;margin-bottom:12px}
.cards{display:flex;gap:12px;flex-wrap:wrap;margin-bottom:12px}
.card{background:#fff;border-radius:4px;padding:10px 14px;min-width:150px;box-shadow:0 1px 2px #0002}
.card .label{color:#666;font-size:12px}.card .value{font-size:22px;font-weight:bold}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(520px,1fr));gap:12px}
.chart{background:#fff;border-radius:4px;box-shadow:0 1px 2px #0002;width:100%}
.chart-title{font-size:13px;font-weight:bold;fill:#333}.tick{font-size:11px;fill:#666}.axis{stroke:#999}
table{border-collapse:collapse;background:#fff;width:100%;box-shadow:0 1px 2px #0002}
th,td{padding:6px 8px;border-bottom:1px solid #e3e3e3;text-align:left;vertical-align:top}
th{background:#eef1f5;font-weight:normal;color:#444;white-space:nowrap}
td.count{text-align:right;white-space:nowrap}
td input[type=text]{width:100%;box-sizing:border-box}
.answer-form{display:grid;grid-template-columns:2fr 2fr 1fr auto;gap:4px}
.pages{margin:10px 0}
.login{max-width:320px;margin:80px auto;background:#fff;padding:20px 24px;border-radius:6px;box-shadow:0 1px 4px #0003}
.login label{display:block;margin-top:10px}.login input{width:100%;box-sizing:border-box;padding:4px}
.login button{margin-top:14px;width:100%;padding:6px}
.error{color:#b00020}
pre{white-space:pre-wrap;margin:0;font:12px/1.4 monospace}
</style>)";

// The title is escaped and followed by the console name; the body is inserted as given, so callers
// must escape what they put in it.
std::string document(std::string_view title, std::string_view body) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width\"><title>";
  out += html_escape(title);
  out += " · chati 控制台</title>";
  out += style;
  out += "</head><body>\n";
  out += body;
  out += "\n</body></html>\n";
  return out;
}

std::string framed(std::string_view here, std::string_view title, const console_frame& frame, std::string_view body) {
  // The tab whose path equals `here` gets class "here", which the stylesheet marks with bold text
  // and a white underline.
  static constexpr std::pair<std::string_view, std::string_view> menu[] = {
      {"/", "概况"}, {"/misses", "未答"}, {"/audit", "审计"}};
  std::string out = "<header><h1>chati 控制台</h1><nav>";
  for (const auto& [path, name] : menu) {
    out += "<a href=\"" + std::string(path) + "\"" + (path == here ? " class=\"here\"" : "") + ">" +
           std::string(name) + "</a>";
  }
  // Logout is a POST form with the session's CSRF token as a hidden field, which is what the
  // console's POST check expects.
  out += "</nav><span class=\"who\">" + html_escape(frame.operator_name) +
         "</span><form method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"csrf\" value=\"" +
         html_escape(frame.csrf_token) + "\"><button type=\"submit\">退出</button></form></header><main>";
  // A notice, such as the save confirmation, is shown only when non-empty.
  if (!frame.notice.empty()) out += "<div class=\"notice\">" + html_escape(frame.notice) + "</div>";
  out += "<h2>" + html_escape(title) + "</h2>";
  out += body;
  out += "</main>";
  return document(title, out);
}

// Formats Unix seconds in UTC via gmtime_r with a strftime format; the formats passed here all end
// in "UTC" and fit the 40-byte buffer.
std::string local_time(std::int64_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[40];
  std::strftime(out, sizeof out, format, &tm);
  return out;
}

std::string count_text(double value) { return std::to_string(std::llround(value)); }
// The value is a fraction: 0.873 becomes "87%".
std::string percent_text(double value) { return std::to_string(std::llround(value * 100)) + "%"; }
std::string ms_text(double seconds) {
  char out[32];
  // Below 10 ms one decimal is kept: 0.0042 s gives "4.2 ms", and 0.125 s gives "125 ms".
  std::snprintf(out, sizeof out, seconds * 1000 < 10 ? "%.1f ms" : "%.0f ms", seconds * 1000);
  return out;
}

// The label goes in unescaped, so only fixed labels should be passed; the value is escaped.
std::string card(std::string_view label, std::string_view value) {
  return "<div class=\"card\"><div class=\"label\">" + std::string(label) + "</div><div class=\"value\">" +
         html_escape(value) + "</div></div>";
}

// Draws three charts from one series of points: query and answered counts, the answered share, and
// p50 and p99 latency. The time axis is labelled only at its ends, with the start times of the
// first and last points.
std::string charts_of(const std::vector<traffic_point>& points, std::string_view period, const char* time_format) {
  chart_line queries{"查询", "#2a7ae2", {}}, answered{"答出", "#2e7d32", {}};
  chart_line share{"答出比例", "#2e7d32", {}};
  chart_line p50{"p50", "#2a7ae2", {}}, p99{"p99", "#c0392b", {}};
  for (const traffic_point& p : points) {
    queries.values.push_back(static_cast<double>(p.queries));
    answered.values.push_back(static_cast<double>(p.answered));
    // A point with no queries plots a share of 0 rather than dividing by zero.
    share.values.push_back(p.queries ? static_cast<double>(p.answered) / static_cast<double>(p.queries) : 0);
    p50.values.push_back(p.p50_seconds);
    p99.values.push_back(p.p99_seconds);
  }
  // An empty series leaves both axis labels blank.
  const std::string first = points.empty() ? "" : local_time(points.front().start, time_format);
  const std::string last = points.empty() ? "" : local_time(points.back().start, time_format);
  std::string out = "<div class=\"charts\">";
  out += svg_line_chart(std::string("查询量（") + std::string(period) + "）", {queries, answered}, first, last, count_text);
  out += svg_line_chart(std::string("答出比例（") + std::string(period) + "）", {share}, first, last, percent_text);
  out += svg_line_chart(std::string("延迟（") + std::string(period) + "）", {p50, p99}, first, last, ms_text);
  out += "</div>";
  return out;
}

// Page 1 has no previous link, and the next link appears only when the caller found more rows.
// Example: page 2 with more rows links to ?page=1 and ?page=3.
std::string pager(std::string_view path, std::size_t page, bool has_next) {
  std::string out = "<div class=\"pages\">";
  if (page > 1) out += "<a href=\"" + std::string(path) + "?page=" + std::to_string(page - 1) + "\">上一页</a> ";
  out += "第 " + std::to_string(page) + " 页";
  if (has_next) out += " <a href=\"" + std::string(path) + "?page=" + std::to_string(page + 1) + "\">下一页</a>";
  return out + "</div>";
}

// The name is written as is; only the value is escaped.
std::string hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(value) + "\">";
}

}  // namespace

std::string login_page(std::string_view message) {
  std::string body = "<form class=\"login\" method=\"post\" action=\"/login\"><h2>chati 控制台登录</h2>";
  // The error paragraph appears only when a message is given, such as the throttle or
  // wrong-password text.
  if (!message.empty()) body += "<p class=\"error\" id=\"login-error\">" + html_escape(message) + "</p>";
  body +=
      "<label>用户名<input type=\"text\" name=\"name\" autocomplete=\"username\" required autofocus></label>"
      "<label>密码<input type=\"password\" name=\"password\" autocomplete=\"current-password\" required></label>"
      "<button type=\"submit\">登录</button></form>";
  return document("登录", body);
}

std::string overview_page(const console_frame& frame, const overview_figures& f) {
  std::string body = "<div class=\"cards\">";
  body += card("题库题目", std::to_string(f.questions));
  // Any bank state other than "live" is shown as stale, with its state text in parentheses.
  body += card("题库状态", f.bank.state == "live" ? "正常" : "过期（" + f.bank.state + "）");
  body += card("变更日志位置", std::to_string(f.bank.position));
  body += card("缓存命中率", percent_text(f.cache_hit_rate));
  body += "</div>";
  // Minute points are labelled by hour and minute; hour points by month, day and hour.
  body += charts_of(f.by_minute, "最近一小时，每分钟", "%H:%M UTC");
  body += charts_of(f.by_hour, "最近 7 天，每小时", "%m-%d %H:00 UTC");
  body += "<h3>问得最多的未答问题</h3><table id=\"top-misses\"><tr><th>次数</th><th>问题</th><th>最近一次</th></tr>";
  for (const miss_entry& m : f.top_misses) {
    body += "<tr><td class=\"count\">" + std::to_string(m.count) + "</td><td>" + html_escape(m.example) + "</td><td>" +
            local_time(m.last_seen, "%Y-%m-%d %H:%M UTC") + "</td></tr>";
  }
  body += "</table>";
  return framed("/", "概况", frame, body);
}

std::string misses_page(const console_frame& frame, const std::vector<miss_entry>& misses, std::size_t page,
                        bool has_next) {
  std::string body =
      "<p>学生问过、题库答不上来的问题，问得最多的在前。填上答案即按导入的方式加入题库，各服务器两秒内就能答出；"
      "不打算回答的可以忽略。</p><table id=\"misses\"><tr><th>次数</th><th>最近一次</th><th>问题</th><th>回答</th></tr>";
  for (const miss_entry& m : misses) {
    body += "<tr><td class=\"count\">" + std::to_string(m.count) + "</td><td>" +
            local_time(m.last_seen, "%Y-%m-%d %H:%M UTC") + "</td><td class=\"question\">" + html_escape(m.example);
    // When the miss has a nearest question, that question and its score appear beneath it as a
    // hint.
    if (!m.nearest.empty()) {
      body += "<br><small>最接近：" + html_escape(m.nearest) + "（" + percent_text(m.nearest_score) + "）</small>";
    }
    // Each row has two forms. Saving sends the question text, the miss key and the typed answer,
    // options and type. Dismissing sends only the key. Both carry the CSRF token.
    body += "</td><td><form class=\"answer-form\" method=\"post\" action=\"/misses/answer\">" + hidden("csrf", frame.csrf_token) +
            hidden("question", m.example) + hidden("key", m.key) +
            "<input type=\"text\" name=\"answer\" placeholder=\"答案\" required>"
            "<input type=\"text\" name=\"options\" placeholder=\"选项（可空）\">"
            "<input type=\"text\" name=\"type\" placeholder=\"题型\">"
            "<button type=\"submit\">保存</button></form>"
            "<form method=\"post\" action=\"/misses/dismiss\">" +
            hidden("csrf", frame.csrf_token) + hidden("key", m.key) +
            "<button type=\"submit\" class=\"dismiss\">忽略</button></form></td></tr>";
  }
  // An empty page still gets a row saying so, so the table is not left with only its header.
  if (misses.empty()) body += "<tr><td colspan=\"4\">没有未答的问题。</td></tr>";
  body += "</table>" + pager("/misses", page, has_next);
  return framed("/misses", "未答", frame, body);
}

std::string audit_page(const console_frame& frame, const std::vector<audit_entry>& entries, std::size_t page,
                       bool has_next) {
  std::string body = "<table id=\"audit\"><tr><th>时间</th><th>操作员</th><th>操作</th><th>之前</th><th>之后</th></tr>";
  for (const audit_entry& e : entries) {
    // The before and after values go into pre blocks, so their line breaks (answer, options and
    // type on separate lines) stay visible.
    body += "<tr><td>" + local_time(e.at, "%Y-%m-%d %H:%M:%S UTC") + "</td><td>" + html_escape(e.operator_name) +
            "</td><td>" + html_escape(e.action) + "</td><td><pre>" + html_escape(e.before) + "</pre></td><td><pre>" +
            html_escape(e.after) + "</pre></td></tr>";
  }
  if (entries.empty()) body += "<tr><td colspan=\"5\">还没有任何改动。</td></tr>";
  body += "</table>" + pager("/audit", page, has_next);
  return framed("/audit", "审计", frame, body);
}

// Not framed: no session is assumed, so the page links back to the console root instead of showing
// navigation.
std::string console_error_page(int status, std::string_view message) {
  return document("错误", "<main><h2>" + std::to_string(status) + "</h2><p>" + html_escape(message) +
                              "</p><p><a href=\"/\">返回控制台</a></p></main>");
}

}  // namespace chati::service
