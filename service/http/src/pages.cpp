#include "pages.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "question/readable_answer.h"
#include "text/html_escape.h"

namespace chati::service {
namespace {

constexpr std::size_t runners_up_shown = 3;
// Runners-up below this similarity are other questions that happen to share a few words: they
// do not help.
constexpr double runner_up_floor = 0.65;

// Windows hosts the page in its web browser control, which renders in its oldest document mode
// unless the page asks for the newest one (and where the control is old, the newest is old too).
// So the page reads well with CSS 2.1 alone: every line is an element of its own, and what old
// modes ignore (rounded corners, the symbols' face below) is decoration only.
//
// WenQuanYi Micro Hei lists ℃, ℉, Å, Ⅴ and Ⅹ among its characters but draws them blank, so no
// fallback font is asked for them: letterlike symbols and number forms come from DejaVu Sans
// first where it is installed (elsewhere the face is missing and the list goes on as before).
constexpr std::string_view style = R"(<style>
@font-face{font-family:"chati symbols";src:local("DejaVu Sans");unicode-range:U+2100-218F}
body{margin:0;padding:8px 12px;font:14px/1.45 "chati symbols","WenQuanYi Micro Hei","Microsoft YaHei",sans-serif;color:#222;background:#fff}
.asked{margin:0 0 6px;color:#666;font-size:12px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.best{border-left:4px solid #2a7ae2;padding:4px 10px;background:#f3f7fd}
.question{margin:0;font-size:14px}
.type{display:inline-block;margin-right:6px;padding:0 4px;border-radius:3px;background:#2a7ae2;color:#fff;font-size:12px}
.options{margin:4px 0 0;color:#333}
.options p,.chosen p{margin:0}
.choice{margin:0 0 6px;font-size:26px;font-weight:bold;color:#c0392b;word-break:break-all}
.chosen{margin:-4px 0 6px;font-size:16px;color:#c0392b}
.stored{margin:4px 0 0;color:#555}
.answer{margin:6px 0 0;font-size:20px;font-weight:bold;color:#c0392b;word-break:break-all}
.score{color:#888;font-size:12px;font-weight:normal}
h2{margin:8px 0 2px;font-size:12px;color:#666;font-weight:normal}
ol{margin:0;padding-left:20px;font-size:12px;color:#444}
li{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.nothing{margin:16px 0 6px;font-size:18px;font-weight:bold;color:#c0392b}
.hint{margin:4px 0;color:#555}
ul.hint{padding-left:20px}
</style>)";

std::string percent(double score) {
  const double clamped = std::isfinite(score) ? std::clamp(score, 0.0, 1.0) : 0.0;
  return std::to_string(static_cast<int>(std::lround(clamped * 100))) + "%";
}

answer_around_echo page_around_echo(std::string_view title, std::string_view body_after_echo) {
  answer_around_echo out;
  out.before.reserve(style.size() + 256);
  out.before += "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head>";
  // First in the head: the control reads it only before any other element but the title.
  out.before += document_mode_meta;
  out.before +=
      "<meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\"><title>";
  out.before += html_escape(title);
  out.before += "</title>";
  out.before += style;
  out.before += "</head><body>\n";
  out.after.reserve(body_after_echo.size() + 32);
  out.after += body_after_echo;
  out.after += "\n</body></html>\n";
  return out;
}

std::string page(std::string_view title, std::string_view body) {
  answer_around_echo parts = page_around_echo(title, body);
  return parts.before + parts.after;
}

const pasted_option* pasted_with_letter(const lookup_result& result, char letter) {
  for (const pasted_option& o : result.options) {
    if (o.letter == letter) return &o;
  }
  return nullptr;
}

// "B. 太平洋" for one letter, "A、C、D" for several.
std::string choice_text(const lookup_result& result, const match& best) {
  if (best.choice.size() == 1) {
    const pasted_option* o = pasted_with_letter(result, best.choice[0]);
    return best.choice + (o ? ". " + o->text : std::string());
  }
  std::string out;
  for (char letter : best.choice) {
    if (!out.empty()) out += "、";
    out += letter;
  }
  return out;
}

// One element a line, so that the lines stay apart in every document mode.
std::string paragraphs(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "<p>" + html_escape(line) + "</p>";
  return out;
}

std::string lettered(char letter, std::string_view text) {
  return std::string(1, letter) + ". " + std::string(text);
}

std::string choice_lines(const lookup_result& result, const match& best) {
  if (best.choice.empty()) return {};
  std::string out =
      "<p class=\"choice\">答案：" + html_escape(choice_text(result, best)) + "</p>\n";
  // Several letters: their texts under them, one a line.
  if (best.choice.size() > 1) {
    std::vector<std::string> texts;
    for (char letter : best.choice) {
      if (const pasted_option* o = pasted_with_letter(result, letter))
        texts.push_back(lettered(letter, o->text));
    }
    out += "<div class=\"chosen\">" + paragraphs(texts) + "</div>\n";
  }
  return out;
}

// The options as the student pasted them, in the page's order.
std::string pasted_options_lines(const lookup_result& result) {
  std::vector<std::string> lines;
  for (const pasted_option& o : result.options) lines.push_back(lettered(o.letter, o.text));
  return "<div class=\"options\">" + paragraphs(lines) + "</div>\n";
}

// A question's stored options, line for line as the bank holds them.
std::string stored_options_lines(std::string_view options) {
  std::vector<std::string> lines;
  while (!options.empty()) {
    const std::size_t end = std::min(options.find('\n'), options.size());
    std::string_view line = options.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) lines.emplace_back(line);
    options.remove_prefix(std::min(end + 1, options.size()));
  }
  return "<div class=\"options\">" + paragraphs(lines) + "</div>\n";
}

std::string question_line(const match& m) {
  std::string out = "<p class=\"question\">";
  if (!m.type.empty()) out += "<span class=\"type\">" + html_escape(m.type) + "</span>";
  return out + html_escape(m.question) + "</p>\n";
}

// A question with its stored options and its answer, letters with their options' texts.
std::string stored_answer_lines(const match& m) {
  std::string out;
  if (!m.options.empty()) out += stored_options_lines(m.options);
  return out + "<p class=\"answer\">答案：" + html_escape(readable_answer(m)) +
         " <span class=\"score\">相似度 " + percent(m.score) + "</span></p>";
}

std::string best_match(const lookup_result& result, const match& best) {
  std::string out = "<div class=\"best\">" + choice_lines(result, best) + question_line(best);
  // With the letter to pick shown above, the bank's options and answer are left out: their
  // letters follow the bank's order, not the page the student has, whose options are shown.
  if (!best.choice.empty()) {
    return out + pasted_options_lines(result) +
           "<p class=\"stored\"><span class=\"score\">相似度 " + percent(best.score) +
           "</span></p></div>\n";
  }
  return out + stored_answer_lines(best) + "</div>\n";
}

// Questions that share the query's stem and answer differently: each with its options and answer,
// and a request for the options.
std::string shared_stem(const lookup_result& result) {
  std::string items;
  std::size_t shown = 0;
  for (const match& m : result.matches) {
    if (m.score != result.matches.front().score) break;
    items += "<div class=\"best\">" + question_line(m) + stored_answer_lines(m) + "</div>\n";
    ++shown;
  }
  return "<p class=\"nothing\">有 " + std::to_string(shown) +
         " 道题的题干与此相同，答案各不相同</p>\n"
         "<p class=\"hint\">请连同选项一起粘贴再查，就能知道该选哪一项。题干相同的题目：</p>\n" +
         items;
}

std::string runners_up(const lookup_result& result) {
  const std::vector<match>& matches = result.matches;
  std::string items;
  const std::size_t end = std::min(matches.size(), runners_up_shown + 1);
  for (std::size_t i = 1; i < end; ++i) {
    const match& m = matches[i];
    if (!(m.score >= runner_up_floor) || m.other_numbers) continue;
    const std::string answer = m.choice.empty() ? readable_answer(m) : choice_text(result, m);
    items += "<li>" + html_escape(m.question) + " —— 答案：<b>" + html_escape(answer) +
             "</b> <span class=\"score\">" + percent(m.score) + "</span></li>\n";
  }
  if (items.empty()) return {};
  return "<h2>其他相近的题目</h2><ol>\n" + items + "</ol>";
}

// Questions worded like the query that hold other numbers: shown apart and said to be other
// questions, so that their answers are not taken for the query's.
std::string with_other_numbers(const lookup_result& result) {
  std::string items;
  for (const match& m : result.matches) {
    if (!m.other_numbers) continue;
    items += "<li>" + html_escape(m.question) + " —— 答案：<b>" + html_escape(readable_answer(m)) +
             "</b> <span class=\"score\">" + percent(m.score) + "</span></li>\n";
  }
  if (items.empty()) return {};
  return "<h2 class=\"other-numbers\">题目相似，但数字不同</h2><ol>\n" + items + "</ol>";
}

std::string no_match(const lookup_result& result) {
  if (std::any_of(result.matches.begin(), result.matches.end(),
                  [](const match& m) { return m.other_numbers; })) {
    return "<p class=\"nothing\">题库里没有数字相同的这道题</p>\n"
           "<p "
           "class=\"hint\">题库里有措辞相同、数字不同的题目，它们的答案不是这道题的答案。</p>\n" +
           with_other_numbers(result);
  }
  std::string body = "<p class=\"nothing\">题库里没有找到足够相近的题目</p>\n";
  if (!result.matches.empty()) {
    body += "<p class=\"hint\">最接近的一题相似度只有 " + percent(result.matches.front().score) +
            "，为避免给出错误答案，这里不显示它。</p>\n";
  }
  body +=
      "<p class=\"hint\">可以这样再试：</p>\n<ul class=\"hint\">"
      "<li>检查有没有错字、漏字，题目是否复制完整；</li>"
      "<li>只复制题干中最有特点的一段再查，选项和题号可以不带；</li>"
      "<li>换一种问法，或用题目里的关键词再查。</li></ul>\n"
      "<p class=\"hint\">如果仍然找不到，说明题库里还没有这道题。</p>";
  return body;
}

}  // namespace

std::string asked_line(std::string_view question, std::string_view understood) {
  std::string out = "<p class=\"asked\">你的问题：" + html_escape(question);
  if (!understood.empty() && understood != question) {
    out += "（按「" + html_escape(understood) + "」查找）";
  }
  return out + "</p>\n";
}

answer_around_echo answer_page_around_echo(const lookup_result& result) {
  if (result.shared_stem) return page_around_echo("题干相同的题目 - 查题", shared_stem(result));
  if (result.matches.empty() || !result.matches.front().confident) {
    return page_around_echo("未找到答案 - 查题", no_match(result));
  }
  const match& best = result.matches.front();
  const std::string shown = best.choice.empty() ? readable_answer(best) : choice_text(result, best);
  return page_around_echo(
      "答案：" + shown + " - 查题",
      best_match(result, best) + runners_up(result) + with_other_numbers(result));
}

std::string answer_page(std::string_view question, const lookup_result& result) {
  const answer_around_echo parts = answer_page_around_echo(result);
  return parts.before + asked_line(question, result.understood) + parts.after;
}

std::string empty_question_page() {
  return page("请输入题目 - 查题",
              "<p class=\"nothing\">请先输入要查的题目</p>\n"
              "<p "
              "class=\"hint\">"
              "把题目粘贴到输入框里再查；选择题可以连同选项一起粘贴，会告诉你该选哪一项。</p>\n"
              "<p "
              "class=\"hint\">"
              "题号、题型标记（如【单选题】）和分值（如（2分））可以留着，查找时会自动忽略。</p>");
}

std::string error_page(int status, std::string_view message) {
  const std::string code = std::to_string(status);
  return page("错误 " + code + " - 查题", "<p class=\"nothing\">无法处理这个请求（" + code +
                                              "）</p>\n<p class=\"hint\">" + html_escape(message) +
                                              "</p>");
}

}  // namespace chati::service
