/*
 * Builds the console's other pages: sign-in, the overview with its figure cards and traffic plots,
 * the unanswered questions with forms to answer or dismiss each in place, the audit log and the
 * error page. Signed-in pages wrap their body with framed. The sign-in and error pages use
 * document alone, so they have no menu and no logout. Traffic plots go through charts_of, which
 * turns one series of traffic points into three SVG line charts sharing the same first and last
 * time labels.
 */
#include "console_pages.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "console_page_parts.h"
#include "svg_chart.h"
#include "text/html_escape.h"

namespace chati::service {
namespace {

// Rounds a plotted count to a whole number for the chart's labels.
std::string count_text(double value) { return std::to_string(std::llround(value)); }
// Converts seconds to milliseconds, with one decimal below 10 ms and none from there up: 0.0042 s
// gives 4.2 ms, and 0.035 s gives 35 ms.
std::string ms_text(double seconds) {
  char out[32];
  std::snprintf(out, sizeof out, seconds * 1000 < 10 ? "%.1f ms" : "%.0f ms", seconds * 1000);
  return out;
}

// The label is inserted as it is, because callers pass fixed text; the value is escaped.
std::string card(std::string_view label, std::string_view value) {
  return "<div class=\"card\"><div class=\"label\">" + std::string(label) +
         "</div><div class=\"value\">" + html_escape(value) + "</div></div>";
}

// Each line gets one value per point, in order. A point with no queries plots its answered share
// as 0 instead of dividing by zero. Only the first and last points' start times label the time
// axis, and with no points both labels are empty.
std::string charts_of(const std::vector<traffic_point>& points, std::string_view period,
                      const char* time_format) {
  chart_line queries{"查询", "#2a7ae2", {}}, answered{"答出", "#2e7d32", {}};
  chart_line share{"答出比例", "#2e7d32", {}};
  chart_line p50{"p50", "#2a7ae2", {}}, p99{"p99", "#c0392b", {}};
  for (const traffic_point& p : points) {
    queries.values.push_back(static_cast<double>(p.queries));
    answered.values.push_back(static_cast<double>(p.answered));
    share.values.push_back(
        p.queries ? static_cast<double>(p.answered) / static_cast<double>(p.queries) : 0);
    p50.values.push_back(p.p50_seconds);
    p99.values.push_back(p.p99_seconds);
  }
  const std::string first = points.empty() ? "" : local_time(points.front().start, time_format);
  const std::string last = points.empty() ? "" : local_time(points.back().start, time_format);
  std::string out = "<div class=\"charts\">";
  out += svg_line_chart(std::string("查询量（") + std::string(period) + "）", {queries, answered},
                        first, last, count_text);
  out += svg_line_chart(std::string("答出比例（") + std::string(period) + "）", {share}, first,
                        last, percent_text);
  out += svg_line_chart(std::string("延迟（") + std::string(period) + "）", {p50, p99}, first, last,
                        ms_text);
  out += "</div>";
  return out;
}

}  // namespace

std::string login_page(std::string_view token, std::string_view message) {
  std::string body =
      "<form class=\"login\" method=\"post\" action=\"/login\"><h2>chati 控制台登录</h2>"
      "<input type=\"hidden\" name=\"csrf\" value=\"" +
      html_escape(token) + "\">";
  if (!message.empty())
    body += "<p class=\"error\" id=\"login-error\">" + html_escape(message) + "</p>";
  body +=
      "<label>用户名<input type=\"text\" name=\"name\" autocomplete=\"username\" required "
      "autofocus></label>"
      "<label>密码<input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
      "required></label>"
      "<button type=\"submit\">登录</button></form>";
  return document("登录", body);
}

std::string overview_page(const console_frame& frame, const overview_figures& f) {
  std::string body = "<div class=\"cards\">";
  body += card("题库题目", std::to_string(f.questions));
  // Any state other than live shows as 过期, with the state text itself in brackets.
  body += card("题库状态", f.bank.state == "live" ? "正常" : "过期（" + f.bank.state + "）");
  body += card("变更日志位置", std::to_string(f.bank.position));
  body += card("缓存命中率", percent_text(f.cache_hit_rate));
  // The week's totals are summed from the hourly series, so they cover the same span as the hourly
  // plots.
  std::uint64_t week_queries = 0, week_answered = 0;
  for (const traffic_point& p : f.by_hour) {
    week_queries += p.queries;
    week_answered += p.answered;
  }
  body += card("7 天查询", std::to_string(week_queries));
  body += card("7 天答出", std::to_string(week_answered));
  body += "</div>";
  // Each server counts its own students' queries (and keeps them in the bank under its name).
  body += "<p class=\"hint\" id=\"traffic-server\">以下查询量是本服务器 <code>" +
          html_escape(f.server_name) + "</code> 的，不含其他服务器。</p>";
  body += charts_of(f.by_minute, "最近一小时，每分钟", "%H:%M");
  body += charts_of(f.by_hour, "最近 7 天，每小时", "%m-%d %H:00");
  body +=
      "<h3>问得最多的未答问题</h3><table "
      "id=\"top-misses\"><tr><th>次数</th><th>问题</th><th>最近一次</th></tr>";
  // Each top miss shows its count, its escaped example text and when it was last asked, to the
  // minute.
  for (const miss_entry& m : f.top_misses) {
    body += "<tr><td class=\"count\">" + std::to_string(m.count) + "</td><td>" +
            html_escape(m.example) + "</td><td>" + local_time(m.last_seen, "%Y-%m-%d %H:%M") +
            "</td></tr>";
  }
  body += "</table>";
  return framed("/", "概况", frame, body);
}

std::string misses_page(const console_frame& frame, const std::vector<miss_entry>& misses,
                        std::size_t page, bool has_next) {
  std::string body =
      "<p>"
      "学生问过、题库答不上来的问题，问得最多的在前。填上答案即按导入的方式加入题库，各服务器两秒内"
      "就能答出；"
      "不打算回答的可以忽略。</p><table "
      "id=\"misses\"><tr><th>次数</th><th>最近一次</th><th>问题</th><th>回答</th></tr>";
  for (const miss_entry& m : misses) {
    body += "<tr><td class=\"count\">" + std::to_string(m.count) + "</td><td>" +
            local_time(m.last_seen, "%Y-%m-%d %H:%M") + "</td><td class=\"question\">" +
            html_escape(m.example);
    // The closest bank question and its score are shown only when the miss has one.
    if (!m.nearest.empty()) {
      body += "<br><small>最接近：" + html_escape(m.nearest) + "（" +
              percent_text(m.nearest_score) + "）</small>";
    }
    // The answer form sends the escaped question text and key as hidden fields, while the dismiss
    // form sends only the key. Both forms carry the CSRF token.
    body += "</td><td><form class=\"answer-form\" method=\"post\" action=\"/misses/answer\">" +
            hidden("csrf", frame.csrf_token) + hidden("question", m.example) +
            hidden("key", m.key) +
            "<input type=\"text\" name=\"answer\" placeholder=\"答案\" required>"
            "<input type=\"text\" name=\"options\" placeholder=\"选项（可空）\">"
            "<input type=\"text\" name=\"type\" placeholder=\"题型\">"
            "<button type=\"submit\">保存</button></form>"
            "<form method=\"post\" action=\"/misses/dismiss\">" +
            hidden("csrf", frame.csrf_token) + hidden("key", m.key) +
            "<button type=\"submit\" class=\"dismiss\">忽略</button></form></td></tr>";
  }
  // With no misses on this page, one row spanning the four columns says so, and the pager still
  // follows.
  if (misses.empty()) body += "<tr><td colspan=\"4\">没有未答的问题。</td></tr>";
  body += "</table>" + pager("/misses", page, has_next);
  return framed("/misses", "未答", frame, body);
}

std::string audit_page(const console_frame& frame, const std::vector<audit_entry>& entries,
                       std::size_t page, bool has_next) {
  const std::string body =
      audit_table("audit", entries, "还没有任何改动。") + pager("/audit", page, has_next);
  return framed("/audit", "审计", frame, body);
}

// Built on document rather than framed, so it needs no session or token. The status appears only
// as text on the page.
std::string console_error_page(int status, std::string_view message) {
  return document("没有完成", "<div class=\"login\"><h2>没有完成</h2><p class=\"error\">" +
                                  html_escape(message) + "</p><p class=\"hint\">HTTP " +
                                  std::to_string(status) +
                                  "</p><p><a href=\"/\">返回控制台</a></p></div>");
}

}  // namespace chati::service
