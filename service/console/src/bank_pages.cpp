/*
 * Renders the bank's console pages as HTML strings: the search page with its results, add form and
 * backup panel, one question with its edit and remove forms and its change history, the upload
 * form, and the preview of an uploaded file. Each page builds its own body and hands it to framed,
 * which adds the header, menu and notice around it. Forms carry the session's CSRF token through
 * hidden. Text from the bank, the query, a file name or a preview goes through html_escape, while
 * fixed labels and placeholders are written as they stand. audit_text alone returns plain labelled
 * lines, not HTML.
 */
#include "bank_pages.h"

#include "text/html_escape.h"

namespace chati::service {
namespace {

// Only the value is escaped, so a stored answer holding quotes or angle brackets cannot end the
// attribute. Name and placeholder go in unescaped, and every call here passes literals for them.
// required adds the HTML attribute that makes the browser refuse an empty field.
std::string text_input(std::string_view name, std::string_view value, std::string_view placeholder,
                       bool required = false) {
  return "<input type=\"text\" name=\"" + std::string(name) + "\" value=\"" + html_escape(value) +
         "\" placeholder=\"" + std::string(placeholder) + "\"" + (required ? " required" : "") +
         ">";
}

// The answer, options and type cells shared by the search results and the preview table. The
// question cell is left to each caller, because search results link it and the preview does not.
std::string row_cells(const question_row& row) {
  return "<td>" + html_escape(row.answer) + "</td><td>" + html_escape(row.options) + "</td><td>" +
         html_escape(row.type) + "</td>";
}

}  // namespace

// One labelled field per line, unescaped: question 1+1 with answer 2 and empty options and type
// gives four lines, the last being 题型： with nothing after it.
std::string audit_text(const question_row& row) {
  return "题目：" + row.question + "\n答案：" + row.answer + "\n选项：" + row.options + "\n题型：" +
         row.type;
}

std::string bank_page(const console_frame& frame, const bank_search& search) {
  std::string body =
      "<div class=\"panel\"><form class=\"search\" method=\"get\" action=\"/bank\">"
      "<input type=\"text\" name=\"q\" value=\"" +
      html_escape(search.query) +
      "\" placeholder=\"输入题目（全部或一部分），按学生查题的方式搜索\" autofocus>"
      "<label><input type=\"checkbox\" name=\"exact\" value=\"1\"" +
      (search.exact ? " checked" : "") +
      ">只看题目完全相同的</label><button type=\"submit\">搜索</button></form>"
      "<p class=\"hint\">题库共 " +
      std::to_string(search.questions) + " 道题。点题目可查看、修改或删除。</p></div>";
  // The results table appears only after a search, so an empty query shows just the form and the
  // bank's size. A search that finds nothing still gets the table, with its single 没有找到 row.
  if (!search.query.empty()) {
    body +=
        "<table "
        "id=\"results\"><tr><th>相似度</th><th>题目</th><th>答案</th><th>选项</th><th>题型</th></"
        "tr>";
    // Each match links to its question page by id. Its score, a share in [0, 1], shows as a
    // rounded percent: 0.874 becomes 87%.
    for (const match& m : search.matches) {
      body += "<tr><td class=\"count\">" + percent_text(m.score) +
              "</td><td><a href=\"/bank/question?id=" + std::to_string(m.id) + "\">" +
              html_escape(m.question) + "</a></td>" +
              row_cells({m.question, m.answer, m.options, m.type}) + "</tr>";
    }
    if (search.matches.empty()) body += "<tr><td colspan=\"5\">没有找到。</td></tr>";
    body += "</table>";
  }
  // The add form posts to /bank/add. Question and answer are required in the browser; options and
  // type may stay empty.
  body +=
      "<div class=\"panel\" style=\"margin-top:14px\"><h3>添加题目</h3>"
      "<form id=\"add\" class=\"fields\" method=\"post\" action=\"/bank/add\">" +
      hidden("csrf", frame.csrf_token) + "<span>题目</span>" +
      text_input("question", "", "题目", true) + "<span>答案</span>" +
      text_input("answer", "", "答案", true) + "<span>选项</span>" +
      text_input("options", "", "可空，如 A.北京 B.上海") + "<span>题型</span>" +
      text_input("type", "", "可空，如 单选题") +
      "<span></span><div><button type=\"submit\">添加</button> <span class=\"hint\">"
      "与导入相同：同一道题已有同样的答案时合并为一道。</span></div></form></div>";
  body += "<div class=\"panel\" style=\"margin-top:14px\"><h3>备份</h3>";
  // An empty pg_dump_line marks a bank that can be downloaded as a file. Otherwise the escaped
  // command replaces the download button, since bank_download refuses a PostgreSQL bank with 409.
  if (search.pg_dump_line.empty()) {
    body += "<form id=\"backup\" method=\"post\" action=\"/bank/backup\">" +
            hidden("csrf", frame.csrf_token) +
            "<button type=\"submit\">下载备份</button> <span class=\"hint\">"
            "题库文件的完整副本，服务和导入照常进行；题库大时要等一会儿。恢复时用 mv "
            "把它换到题库文件的位置。</span></form>";
  } else {
    body += "<p class=\"hint\">PostgreSQL 题库请在主库上用 pg_dump 备份：</p><pre id=\"pg-dump\">" +
            html_escape(search.pg_dump_line) + "</pre>";
  }
  body += "</div>";
  return framed("/bank", "题库", frame, body);
}

// The question text is shown read-only, and the edit form sends only id, answer, options and type,
// so an edit never changes the question itself. The id field is built once and put into both
// forms, so edit and remove post the same id.
std::string question_page(const console_frame& frame, std::int64_t id, const question_row& row,
                          const std::vector<audit_entry>& history) {
  const std::string id_field = hidden("id", std::to_string(id));
  std::string body =
      "<div class=\"panel\"><h3>修改</h3><form id=\"edit\" class=\"fields\" method=\"post\" "
      "action=\"/bank/edit\">" +
      hidden("csrf", frame.csrf_token) + id_field +
      "<span>题目</span><div class=\"readonly\" id=\"question\">" + html_escape(row.question) +
      "</div><span>答案</span>" + text_input("answer", row.answer, "答案", true) +
      "<span>选项</span>" + text_input("options", row.options, "可空") + "<span>题型</span>" +
      text_input("type", row.type, "可空") +
      "<span></span><div><button type=\"submit\">保存修改</button> <span class=\"hint\">"
      "与导入 --replace 相同：这道题的答案、选项和题型换成这里的（它若有几个答案，只留这一个）。"
      "各服务器两秒内即按新答案回答。</span></div></form>"
      "<form id=\"remove\" class=\"actions\" method=\"post\" action=\"/bank/remove\">" +
      hidden("csrf", frame.csrf_token) + id_field +
      "<button type=\"submit\" class=\"danger\">删除这道题</button>"
      "<span class=\"hint\">删除后各服务器两秒内不再答出它。</span></form></div>"
      "<h3>改动记录</h3>" +
      audit_table("history", history, "还没有改过这道题。") +
      "<p><a href=\"/bank\">返回题库</a></p>";
  // Id 42 gives the title 题目 #42. The menu marks /bank, because question pages belong to the bank
  // entry.
  return framed("/bank", "题目 #" + std::to_string(id), frame, body);
}

// Only the upload form. It posts multipart data to /import/preview; the accept list just filters
// the browser's file picker.
std::string import_page(const console_frame& frame) {
  std::string body =
      "<div class=\"panel\"><form id=\"upload\" method=\"post\" action=\"/import/preview\" "
      "enctype=\"multipart/form-data\">" +
      hidden("csrf", frame.csrf_token) +
      "<p><input type=\"file\" name=\"file\" accept=\".csv,.jsonl,.json,.txt,.xlsx\" required> "
      "<button type=\"submit\">上传并预览</button></p></form>"
      "<p class=\"hint\">CSV 文件：第一行是列名，须有 question 和 answer 两列，可另有 options 和 "
      "type。"
      "JSON Lines 文件：每行一个对象，键名同上。UTF-8 或 GBK 编码均可。也可以是第一行为列名的 "
      "Excel 工作簿（.xlsx）。文件最大 32 MiB。</p>"
      "<p class=\"hint\">上传后先看预览：前几行的内容和每一行有问题的地方（文件名:行号）。"
      "确认后才写入题库，好的行在一次事务里全部写入，有问题的行跳过。</p></div>";
  return framed("/import", "导入", frame, body);
}

std::string import_preview_page(const console_frame& frame, std::string_view file_name,
                                const text_preview& preview) {
  std::string body = "<div class=\"panel\"><p>文件 <b>" + html_escape(file_name) + "</b>";
  // When the preview names the detected encoding, it follows the file name in brackets.
  if (!preview.encoding.empty()) body += "（" + preview.encoding + "）";
  body += "：";
  // A refused file shows its first problem as the single reason and gets no commit button. The
  // problem list below is skipped for it, but the first-rows table can still appear if any rows
  // were read.
  if (preview.refused) {
    body += "无法导入。</p><pre class=\"problems\" id=\"problems\">" + html_escape(file_name) +
            ": " + html_escape(preview.problems.front()) + "</pre>";
  } else {
    // The bad count adds the listed problems to those only counted: 20 listed with more_problems 5
    // gives 25 行有问题.
    body += std::to_string(preview.good) + " 行可以导入，" +
            std::to_string(preview.problems.size() + preview.more_problems) +
            " 行有问题（将跳过）。</p>";
    // The commit button appears only when at least one row is good. It posts only the CSRF token,
    // with no file or rows.
    if (preview.good > 0) {
      body += "<form id=\"commit\" class=\"actions\" method=\"post\" action=\"/import/commit\">" +
              hidden("csrf", frame.csrf_token) + "<button type=\"submit\">导入这 " +
              std::to_string(preview.good) +
              " 道题</button><a href=\"/import\">换一个文件</a></form>";
    } else {
      body += "<p><a href=\"/import\">换一个文件</a></p>";
    }
  }
  body += "</div>";
  // Each problem line is the file name, a colon, then the problem text, which supplies the LINE:
  // reason part of FILE:LINE: reason.
  if (!preview.refused && !preview.problems.empty()) {
    body += "<h3>有问题的行</h3><pre class=\"problems\" id=\"problems\">";
    for (const std::string& problem : preview.problems) {
      body += html_escape(file_name) + ":" + html_escape(problem) + "\n";
    }
    // more_problems counts problems beyond those listed; they are summed in one closing line.
    if (preview.more_problems > 0) {
      body += "……另有 " + std::to_string(preview.more_problems) + " 行有问题\n";
    }
    body += "</pre>";
  }
  // Preview rows show their line number in the file, so they can be matched against the problem
  // list above.
  if (!preview.first_rows.empty()) {
    body +=
        "<h3>前 " + std::to_string(preview.first_rows.size()) +
        " 行</h3><table "
        "id=\"preview\"><tr><th>行</th><th>题目</th><th>答案</th><th>选项</th><th>题型</th></tr>";
    for (const previewed_row& r : preview.first_rows) {
      body += "<tr><td class=\"count\">" + std::to_string(r.line) + "</td><td>" +
              html_escape(r.row.question) + "</td>" + row_cells(r.row) + "</tr>";
    }
    body += "</table>";
  }
  return framed("/import", "导入预览", frame, body);
}

}  // namespace chati::service
