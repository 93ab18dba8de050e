#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bank/question.h"
#include "gram_table.h"
#include "bank/question_index.h"

namespace chati::service {

// A match is confident when its similarity to the query reaches this.
inline constexpr double match_threshold = 0.70;

// The in-memory search index: questions sorted by the length of their normalised form, posting
// lists of character bigrams (and of single characters for short questions) to find candidates,
// and two similarities over code points to rank them: the LCS ratio (bit-parallel, for all
// candidates), then for the best of those a ratio of LCS weighted by how rare each character is in
// the bank, which is the score. Immutable once built.
//
// The questions' texts and normalised forms are kept in blocks that indexes share: an index built
// from another one (a live bank's main index with its recent changes merged in) refers to the
// blocks of the first instead of copying them, so that while it is built the two together hold
// little more than one.
class ngram_index final : public question_index {
  // Texts and normalised forms of some questions. Its strings are given their capacity when the
  // block is made and never grow past it, so that pointers into them stay valid.
  struct text_block {
    std::string texts;
    std::u32string norms;
  };

 public:
  // Longer queries and questions are compared on their first code points only.
  static constexpr std::size_t compared_chars = 256;

  class builder {
   public:
    // `id` is the question's id in the bank, given back in its matches.
    void add(const question_view& row, std::string_view norm_utf8, std::int64_t id = 0);
    void add(const question_row& row, std::string_view norm_utf8, std::int64_t id = 0);
    // Adds the questions of `from` whose id `keep` accepts, sharing its blocks of texts. Blocks
    // that would be mostly unused (their other questions were removed or changed) are not kept:
    // the questions in them are copied instead.
    void add_from(const ngram_index& from, const std::function<bool(std::int64_t id)>& keep);
    // Weighs characters as `other` does instead of by this index's own questions, so that scores
    // of both indexes can be compared: for a small index searched beside a large one.
    void weigh_like(const ngram_index& other);
    // Room for this many questions in all, when known: the list of questions then never grows by
    // copying.
    void reserve(std::size_t questions);
    ngram_index build() &&;

    builder();
    ~builder();
    builder(builder&&) noexcept;

   private:
    void store(const question_view& row, std::u32string_view norm, std::int64_t id);

    std::unique_ptr<ngram_index> index_;  // filled in the bank's order, sorted and indexed by build()
    std::shared_ptr<text_block> block_;   // where added texts go; also in index_'s blocks
    std::size_t next_block_bytes_;
    std::u32string norm_;
  };

  ngram_index() = default;
  ngram_index(ngram_index&&) = default;
  lookup_result lookup(std::string_view utf8_query, std::size_t limit) const override;
  std::size_t size() const override { return entries_.size(); }

  // Calls `question` for every question: its texts, its normalised form as indexed (at most
  // compared_chars code points) and its id.
  void for_each(const std::function<void(const question_view&, std::u32string_view norm, std::int64_t id)>& question) const;
  // Keeps the texts that for_each shows alive as long as it is held, for tables that refer to them.
  std::shared_ptr<const void> texts() const;

 private:
  struct char_weights {
    std::vector<float> by_char;  // by code point: rarer characters in the bank weigh more
    float unseen = 0;            // of a character the bank does not hold
  };
  struct entry {
    std::int64_t id;          // in the bank
    const char* text;         // question, answer, options, type one after another
    const char32_t* norm;
    std::uint32_t question_len, answer_len, options_len, type_len;
    std::uint32_t norm_len;
    float norm_weight;        // sum of the weights of the norm's characters
  };

  std::u32string_view norm_of(const entry& e) const { return {e.norm, e.norm_len}; }
  question_view row_of(const entry& e) const;
  match to_match(const entry& e, double score) const;
  void gather_candidates(std::u32string_view q, std::vector<std::uint32_t>& out) const;
  float weight_of(char32_t c) const;

  std::vector<entry> entries_;
  std::vector<std::shared_ptr<const text_block>> blocks_;
  std::shared_ptr<const char_weights> weights_;
  std::vector<std::uint32_t> first_of_length_;  // first id whose norm has at least that length
  gram_table bigrams_;
  gram_table unigrams_;  // only questions of at most short_question_chars
};

}  // namespace chati::service
