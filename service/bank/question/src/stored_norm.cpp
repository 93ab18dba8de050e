/*
 * Builds the stored form of a bank question: its normalised text, followed, for a question with
 * options and an answer accepted by answer_letters, by a control mark and the normalised options;
 * searched_norm strips that tail again.
 */
#include "question/stored_norm.h"

#include "question/choice.h"
#include "question/normalize.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

// Never in a normalised text, which holds no control characters.
constexpr char options_mark = '\x1f';

}  // namespace

std::string stored_norm(std::string_view question, std::string_view answer,
                        std::string_view options) {
  std::string norm = encode_utf8(normalize_question(question));
  if (options.empty() || !answer_letters(answer)) return norm;
  norm += options_mark;
  norm += encode_utf8(normalize_question(options));
  return norm;
}

std::string_view searched_norm(std::string_view stored) {
  // Without the mark, find gives npos and substr returns the whole stored form.
  return stored.substr(0, stored.find(options_mark));
}

}  // namespace chati::service
