/*
 * Holds the building blocks every console page is assembled from. document writes a full HTML page
 * with the inline stylesheet. framed puts the header, menu, time zone, operator name and logout
 * form around a page's body, then passes the result to document. Smaller helpers format times,
 * percentages, pagers, audit tables and hidden fields. Bodies passed in are already HTML and go in
 * unchanged, while titles, names, tokens and audit fields are escaped. Times are written in the
 * process's local zone through localtime_r, and time_zone_name names that same zone, so every time
 * shown is read against it.
 */
#include "console_page_parts.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "text/html_escape.h"

namespace chati::service {
namespace {

// The one stylesheet, inlined into every page's head so that pages load no external asset. Its
// class names (panel, fields, hint, problems, danger, count and the rest) are the ones the page
// builders emit.
constexpr std::string_view style = R"(<style>
body{margin:0;font:14px/1.5 "WenQuanYi Micro Hei","Microsoft YaHei",sans-serif;color:#222;background:#f5f6f8}
header{display:flex;align-items:center;gap:18px;padding:8px 20px;background:#1f3b63;color:#fff}
header h1{margin:0;font-size:17px}
header nav a{color:#dfe8f5;text-decoration:none;margin-right:14px}
header nav a.here{color:#fff;font-weight:bold;border-bottom:2px solid #fff}
header .zone{margin-left:auto;color:#dfe8f5;font-size:12px}
header .who{margin-left:12px}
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
.panel{background:#fff;border-radius:4px;padding:12px 14px;margin-bottom:14px;box-shadow:0 1px 2px #0002}
.panel h3{margin:0 0 8px;font-size:15px}
.search{display:flex;gap:8px;align-items:center}.search input[type=text]{flex:1;padding:4px}
.fields{display:grid;grid-template-columns:6em 1fr;gap:6px 10px;align-items:center}
.fields input[type=text],.fields textarea{width:100%;box-sizing:border-box;padding:4px;font:inherit}
.fields .readonly{padding:4px;background:#f3f4f6;border-radius:3px}
.actions{display:flex;gap:10px;margin-top:10px}
button.danger{color:#fff;background:#b00020;border:1px solid #b00020;border-radius:3px;padding:3px 10px}
.hint{color:#666;font-size:12px}
.problems{color:#b00020}
</style>)";

}  // namespace

// The title is escaped and followed by the console's name in the tab title. The body is appended
// as it is.
std::string document(std::string_view title, std::string_view body) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\"><title>";
  out += html_escape(title);
  out += " · chati 控制台</title>";
  out += style;
  out += "</head><body>\n";
  out += body;
  out += "\n</body></html>\n";
  return out;
}

std::string framed(std::string_view here, std::string_view title, const console_frame& frame,
                   std::string_view body) {
  // A menu entry is marked only when here equals its path exactly. A page therefore passes its
  // menu path, as question pages pass /bank, not its own URL.
  static constexpr std::pair<std::string_view, std::string_view> menu[] = {{"/", "概况"},
                                                                           {"/misses", "未答"},
                                                                           {"/bank", "题库"},
                                                                           {"/import", "导入"},
                                                                           {"/audit", "审计"}};
  std::string out = "<header><h1>chati 控制台</h1><nav>";
  for (const auto& [path, name] : menu) {
    out += "<a href=\"" + std::string(path) + "\"" + (path == here ? " class=\"here\"" : "") + ">" +
           std::string(name) + "</a>";
  }
  // Logout is a POST form carrying the CSRF token, so it goes through the same token rule as every
  // other form of the session.
  out += "</nav><span class=\"zone\" id=\"time-zone\">时间均为 " + html_escape(time_zone_name()) +
         "</span><span class=\"who\">" + html_escape(frame.operator_name) +
         "</span><form method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"csrf\" "
         "value=\"" +
         html_escape(frame.csrf_token) +
         "\"><button type=\"submit\">退出</button></form></header><main>";
  // The notice box appears only when the notice is non-empty.
  if (!frame.notice.empty()) out += "<div class=\"notice\">" + html_escape(frame.notice) + "</div>";
  out += "<h2>" + html_escape(title) + "</h2>";
  out += body;
  out += "</main>";
  return document(title, out);
}

// localtime_r fills a local tm instead of a shared static one, so pages rendered at the same time
// do not overwrite each other's values. The 40-byte buffer fits the formats used here: %Y-%m-%d
// %H:%M:%S gives 19 characters.
std::string local_time(std::int64_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char out[40];
  std::strftime(out, sizeof out, format, &tm);
  return out;
}

std::string time_zone_name() {
  // Its name as TZ gives it, else as the system's /etc/localtime names it.
  std::string name;
  // A TZ value beginning with ':' loses that colon, so :Asia/Shanghai shows as Asia/Shanghai.
  if (const char* tz = std::getenv("TZ"); tz && *tz) name = tz[0] == ':' ? tz + 1 : tz;
  if (name.empty()) {
    char target[PATH_MAX];
    // With no TZ, the name comes from the target of the /etc/localtime link. readlink does not
    // terminate the string, so length bounds the copy. From /usr/share/zoneinfo/Asia/Shanghai,
    // everything after zoneinfo/ (9 characters) is kept, giving Asia/Shanghai. A path without
    // zoneinfo/ shows whole, and a failed readlink leaves the name empty.
    const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
    if (length > 0) {
      const std::string path(target, static_cast<std::size_t>(length));
      const auto zoneinfo = path.find("zoneinfo/");
      name = zoneinfo == std::string::npos ? path : path.substr(zoneinfo + 9);
    }
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // %z gives a sign and four digits, such as +0800, which is rebuilt as UTC+08:00: the sign, two
  // hour digits, a colon, two minute digits.
  char offset[8];  // "+0800"
  std::strftime(offset, sizeof offset, "%z", &tm);
  const std::string utc = std::string("UTC") + offset[0] + std::string(offset + 1, 2) + ":" +
                          std::string(offset + 3, 2);
  // With no name, only the offset shows, such as UTC+08:00; otherwise the result reads
  // Asia/Shanghai (UTC+08:00).
  return name.empty() ? utc : name + " (" + utc + ")";
}

// Rounds to the nearest whole percent, halves away from zero: 0.125 gives 13%, and 0.004 gives 0%.
std::string percent_text(double value) { return std::to_string(std::llround(value * 100)) + "%"; }

// Pages count from 1, so page 1 has no previous link. The next link appears only when the caller
// says there is a further page: page 3 with has_next links to ?page=2 and ?page=4.
std::string pager(std::string_view path, std::size_t page, bool has_next) {
  std::string out = "<div class=\"pages\">";
  if (page > 1)
    out +=
        "<a href=\"" + std::string(path) + "?page=" + std::to_string(page - 1) + "\">上一页</a> ";
  out += "第 " + std::to_string(page) + " 页";
  if (has_next)
    out +=
        " <a href=\"" + std::string(path) + "?page=" + std::to_string(page + 1) + "\">下一页</a>";
  return out + "</div>";
}

// Times are shown in local time to the second. Before and after sit in pre, so the line breaks
// audit_text writes stay visible. The empty text is inserted as HTML, in one row spanning all five
// columns.
std::string audit_table(std::string_view id, const std::vector<audit_entry>& entries,
                        std::string_view empty) {
  std::string out =
      "<table id=\"" + std::string(id) +
      "\"><tr><th>时间</th><th>操作员</th><th>操作</th><th>之前</th><th>之后</th></tr>";
  for (const audit_entry& e : entries) {
    out += "<tr><td>" + local_time(e.at, "%Y-%m-%d %H:%M:%S") + "</td><td>" +
           html_escape(e.operator_name) + "</td><td>" + html_escape(e.action) + "</td><td><pre>" +
           html_escape(e.before) + "</pre></td><td><pre>" + html_escape(e.after) +
           "</pre></td></tr>";
  }
  if (entries.empty()) out += "<tr><td colspan=\"5\">" + std::string(empty) + "</td></tr>";
  return out + "</table>";
}

// The value is escaped because it can be a question text or a miss key, not only a token.
std::string hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(value) +
         "\">";
}

}  // namespace chati::service
