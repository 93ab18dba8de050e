#include "http/query_string.h"

namespace chati::service {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_non_ascii_escape(std::string_view text, std::size_t at) {
  return at + 2 < text.size() && text[at] == '%' && hex_value(text[at + 1]) >= 8 &&
         hex_value(text[at + 2]) >= 0;
}

// What a '+' in a raw value stands for. Forms escape every byte but letters, digits and "*-._"
// (a space becomes '+', a '+' "%2B"); the client sends spaces as "%20" and punctuation as it is.
enum class plus_reading { plus, space, by_neighbours };

plus_reading read_plus_as(std::string_view value) {
  bool form_escapes = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
        hex_value(value[i + 2]) >= 0) {
      const int byte = hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]);
      if (byte == ' ') return plus_reading::plus;
      if (byte < 0x80 && std::string_view("!$&'()*+,/:;=?@[]~").find(static_cast<char>(byte)) !=
                             std::string_view::npos) {
        form_escapes = true;
      }
      i += 2;
    } else if (!alnum && std::string_view("*-._+").find(c) == std::string_view::npos) {
      return plus_reading::plus;  // a byte a form would have escaped
    }
  }
  return form_escapes ? plus_reading::space : plus_reading::by_neighbours;
}

// Without other evidence, a '+' between escaped characters (Chinese text, as forms and the client
// both escape it) or at either end is a space; between letters or digits ("1+1") it is a plus.
bool plus_between_words(std::string_view value, std::size_t at) {
  const bool after_escape = at >= 3 && is_non_ascii_escape(value, at - 3);
  const bool before_escape = is_non_ascii_escape(value, at + 1);
  const bool edge =
      at == 0 || at + 1 == value.size() || value[at - 1] == '+' || value[at + 1] == '+';
  return after_escape || before_escape || edge;
}

}  // namespace

std::string decode_question_value(std::string_view value) {
  const plus_reading reading = read_plus_as(value);
  if (reading == plus_reading::plus || value.find('+') == std::string_view::npos)
    return percent_decode(value);
  std::string spaced(value);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+' && (reading == plus_reading::space || plus_between_words(value, i)))
      spaced[i] = ' ';
  }
  return percent_decode(spaced);
}

std::optional<std::string_view> query_of_target(std::string_view target) {
  const auto question_mark = target.find('?');
  if (question_mark == std::string_view::npos) return std::nullopt;
  return target.substr(question_mark + 1);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> question_bytes_of_target(std::string_view target) {
  const auto query = query_of_target(target);
  if (!query) return std::nullopt;
  std::size_t start = 0;
  while (start <= query->size()) {
    if (query->substr(start, 2) == "w=") return decode_question_value(query->substr(start + 2));
    const auto ampersand = query->find('&', start);
    if (ampersand == std::string_view::npos) break;
    start = ampersand + 1;
  }
  return std::nullopt;
}

}  // namespace chati::service
