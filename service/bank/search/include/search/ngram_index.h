#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "question/question.h"
#include "question/question_index.h"
#include "search/gram_table.h"

namespace chati::service {

// A match is confident when its similarity to the query reaches this.
inline constexpr double match_threshold = 0.70;

// The order matches are listed in: confident ones first (a question with other numbers is not,
// whatever its score), then by score.
bool ranks_before(const match& a, const match& b);

// The in-memory search index: questions sorted by the length of their normalised form, posting
// lists of character bigrams (and of single characters for short questions) to find candidates,
// and of pairs of common bigrams a fixed distance apart (rarer than either: the quick way to the
// candidates of a query whose bigrams are all common, in a large bank whose texts recur),
// and two similarities over code points to rank them: the LCS ratio (bit-parallel, for all
// candidates), then for the best of those a ratio of LCS weighted by how rare each character is in
// the bank, which is the score. Immutable once built.
//
// The questions' texts and normalised forms are kept in blocks that indexes share: an index built
// from another one (a live bank's main index with its recent changes merged in) refers to the
// blocks of the first instead of copying them, so that while it is built the two together hold
// little more than one. An index is a handle: copies share its arrays.
class ngram_index final : public question_index {
 public:
  // Longer queries and questions are compared on this many code points: their start and their
  // last compared_tail_chars, where a reading passage's question or a case's request is.
  static constexpr std::size_t compared_chars = 256;
  static constexpr std::size_t compared_tail_chars = 96;
  // What is compared of a normalised form: each word of alphabetic text as one unit (so that
  // English is weighed by its words, as Chinese is by its characters), the rest as it is, cut to
  // compared_chars units.
  static std::u32string compared(std::u32string norm);

  // One question: where its texts and normalised form are, by block number and offset rather than
  // by address, so that an index saved to a file is used in place where it is mapped.
  struct entry {
    std::int64_t id;        // in the bank
    std::uint32_t text_at;  // bytes into its block's texts: question, answer, options, type
    std::uint32_t norm_at;  // UTF-16 units into its block's normalised forms
    std::uint32_t question_len, answer_len, options_len, type_len;
    std::uint16_t block;
    std::uint16_t norm_len;  // in code points
    float norm_weight;       // sum of the weights of the norm's characters
  };
  // Texts and normalised forms of some questions, on the heap or in a mapped file. Normalised
  // forms are kept in UTF-16, half the memory of code points for the characters questions hold.
  struct block_ref {
    const char* texts = nullptr;
    std::size_t text_bytes = 0;
    const char16_t* norms = nullptr;
    std::size_t norm_units = 0;
    std::shared_ptr<const void> owner;  // keeps them
  };
  struct char_weights {
    std::span<const float> by_char;  // by code point: rarer characters in the bank weigh more
    float unseen = 0;                // of a character the bank does not hold
    std::vector<float> owned;        // by_char's storage, unless it is mapped
  };
  // Everything an index is made of, as arrays: what an index file holds and gives back.
  struct parts {
    std::span<const entry> entries;
    std::vector<block_ref> blocks;
    std::shared_ptr<const char_weights> weights;
    std::span<const std::uint32_t> first_of_length;
    gram_table bigrams, unigrams, pairs;
    std::shared_ptr<const void> owner;  // keeps entries and first_of_length
  };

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
    // Texts and normalised forms of some questions. Its strings are given their capacity when the
    // block is made and never grow past it, so that pointers into them stay valid.
    struct text_block {
      std::string texts;
      std::u16string norms;
    };
    void store(const question_view& row, std::u16string_view norm, std::size_t norm_chars,
               std::int64_t id);

    std::vector<entry> entries_;  // in the bank's order, sorted and indexed by build()
    std::vector<block_ref> blocks_;
    std::shared_ptr<text_block> block_;  // where added texts go: blocks_[current_]
    std::size_t current_ = 0;
    std::shared_ptr<const char_weights> weights_;
    std::size_t next_block_bytes_;
    std::u32string norm_;
    std::u16string norm16_;
  };

  ngram_index() = default;
  // An index over parts kept elsewhere: a mapped index file.
  explicit ngram_index(parts p);
  lookup_result lookup(std::string_view utf8_query, std::size_t limit) const override;
  std::size_t size() const override { return entries_.size(); }

  // Calls `question` for every question: its texts, its normalised form as indexed (at most
  // compared_chars code points) and its id.
  void for_each(const std::function<void(const question_view&, std::u32string_view norm,
                                         std::int64_t id)>& question) const;
  // The texts and id of question `n` (0 to size() - 1, in the index's own order).
  question_view row(std::uint32_t n) const { return row_of(entries_[n]); }
  std::int64_t id(std::uint32_t n) const { return entries_[n].id; }
  std::u32string norm(std::uint32_t n) const;
  // What the index is made of, to be saved to a file.
  parts contents() const;

 private:
  // The normalised form of `e` in code points, decoded into `out` (which it returns).
  std::u32string_view norm_of(const entry& e, std::u32string& out) const;
  // Where it is stored, and how many UTF-16 units it takes.
  const char16_t* norm_units_of(const entry& e) const { return blocks_[e.block].norms + e.norm_at; }
  std::size_t norm_unit_count(const entry& e) const;
  const char* text_of(const entry& e) const { return blocks_[e.block].texts + e.text_at; }
  question_view row_of(const entry& e) const;
  match to_match(const entry& e, double score) const;
  void gather_candidates(std::u32string_view q, std::vector<std::uint32_t>& out) const;
  // Puts in `out`, in order, the questions (ids from `id_lo` to before `id_hi`) of the query's
  // rarest pair lists, as many as the budget allows; where they are many, puts in `agreed` those
  // the rarest list shares with the one of the next rarest that shares fewest with it.
  void pair_candidates(std::u32string_view q, std::uint32_t id_lo, std::uint32_t id_hi,
                       std::vector<std::uint32_t>& out, std::vector<std::uint32_t>& agreed) const;
  float weight_of(char32_t c) const;

  std::span<const entry> entries_;
  std::vector<block_ref> blocks_;
  std::shared_ptr<const char_weights> weights_;
  std::span<const std::uint32_t> first_of_length_;  // first id whose norm has at least that length
  gram_table bigrams_;
  gram_table unigrams_;                // only questions of at most short_question_chars
  gram_table pairs_;                   // of bigrams whose lists are long, the rarer pairs only
  std::shared_ptr<const void> owner_;  // keeps entries_ and first_of_length_
};

}  // namespace chati::service
