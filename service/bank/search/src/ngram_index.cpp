#include "search/ngram_index.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "question/normalize.h"
#include "question/question_numbers.h"
#include "question/similarity.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

constexpr std::size_t max_compared_chars = ngram_index::compared_chars;
static_assert(max_compared_chars - 1 <= UINT8_MAX);
// Blocks of texts start small, for the small indexes of recent changes, and grow to this.
constexpr std::size_t first_block_bytes = 64 * 1024;
constexpr std::size_t largest_block_bytes = 8 << 20;
// A block of an index another is built from is shared while its kept questions use at least this
// part of it; otherwise they are copied, so that a bank changed over and over does not keep the
// texts of its old questions. One build copies at most a part of the kept texts, the least used
// blocks first, so that changes spread over the whole bank do not make one build copy it all.
constexpr double least_shared_use = 0.5;
constexpr std::size_t most_copied_part = 8;  // of the kept texts
// Questions this short are also indexed by single characters, for one-character queries.
constexpr std::size_t short_question_chars = 8;
// Candidate questions have a length from half to twice the query's: outside that range the
// similarity rarely comes near the threshold (measured: no loss of accuracy, fewer postings).
constexpr std::size_t length_window = 2;
// Candidates share at least this part of the query's grams, and may miss at least this many (a
// typo costs two). Measured on bank_quality and bank_speed: see bench/service/bank/README.md.
constexpr double shared_part = 0.85;
constexpr std::size_t least_missed = 2;
// Postings the lists read whole may hold, for a query made of common grams only.
constexpr std::size_t most_postings_read = 1 << 17;
// Pairs of bigrams this far apart are indexed when both bigrams' lists in the index are at least
// this long, and kept when at most this many questions hold them: where texts recur in thousands
// of questions (a verse, a template), a pair spanning two of them is held by few. Measured on
// bank_speed's generated banks: see bench/service/bank/README.md.
constexpr std::size_t pair_distance = 7;
constexpr std::size_t common_bigram_list = 256;
constexpr std::uint32_t longest_pair_list = 1024;
// A query whose exact search would read more postings whole than this looks first through its
// rarest pair lists: at most this many lists, of at most this many postings together, each after
// the first at most pair_growth times as long as the first (and pair_slack).
constexpr std::size_t pair_search_from = 128;
// The few pairs of a query shorter than this all span its middle: a character missing there (a
// title cut short in a stem shared by thousands of questions) leaves the pairs of other questions
// than its own. Its pair lists' questions are taken only when one of them holds every bigram of
// the query; else it is searched exactly.
constexpr std::size_t shortest_pair_query = 2 * pair_distance + 2;
constexpr std::size_t most_pair_lists = 2;
constexpr std::size_t pair_postings_read = longest_pair_list;
constexpr std::size_t pair_growth = 4;
constexpr std::size_t pair_slack = 16;
// Where those lists hold more questions than this (a pair of a template and a verse, held by
// hundreds of questions in a large bank), those the rarest list shares with the one of the next
// rarest (at most agreeing_lists - 1 of them) that shares fewest with it are counted first: most
// often the query's question alone.
constexpr std::size_t most_seeds_alone = 128;
constexpr std::size_t agreeing_lists = 16;
// Lists at most this long are compared with each other to find copies.
constexpr std::size_t longest_compared_list = 1 << 12;
// A list this many times longer than the candidates is searched, not walked; this many
// candidates at a time.
constexpr std::size_t gallop_from = 8;
constexpr std::size_t searched_together = 16;
// Words of alphabetic text are compared as units of the Private Use Area, one for each word's
// hash: two words sharing a unit are rare enough not to matter to a score.
constexpr char32_t first_word_unit = 0xE000;
constexpr std::uint32_t word_units = 0x1900;
bool is_word_letter(char32_t c) { return c >= U'a' && c <= U'z'; }
// A compared form mostly of words of alphabetic text.
bool alphabetic(std::u32string_view q) {
  const auto words = std::count_if(q.begin(), q.end(), [](char32_t c) {
    return c >= first_word_unit && c < first_word_unit + word_units;
  });
  return 2 * static_cast<std::size_t>(words) >= q.size();
}
// A question holding the whole query, pasted from its middle with its ends cut off, is also
// scored against the part of it the query's characters lie in, counted a little longer than it
// is: by this part of the query's length (at least one character) at the query's mean weight,
// the same for every question, so that a question holding the whole query comes before one
// lacking a character of it. Only where that part, so counted, is at least this share of the
// question: a short query found inside a long question is no more confident than it was.
constexpr std::size_t pasted_margin_part = 8;
constexpr double least_pasted_share = 0.75;

// Candidates ranked by LCS ratio; the best of them are ranked again by the weighted ratio.
constexpr std::size_t candidates_scored = 32;
constexpr std::size_t candidates_weighted = 16;

// A posting list, and how many of the query's grams have exactly that list.
struct visit {
  std::span<const std::uint32_t> ids;
  std::uint16_t copies;
};

// A scored candidate as it is ranked for the answer.
struct ranked_match {
  double score;
  double whole;  // the score against the whole question, between questions scored alike
  std::uint32_t id;
  bool other_numbers;
  bool confident;
};

// A candidate and the grams of the query it holds.
struct counted {
  std::uint16_t count;
  std::uint32_t id;
};

// Per-thread working memory of lookups, reused, so that a lookup allocates little.
struct scratch {
  std::vector<std::uint64_t> keys;
  std::vector<visit> lists;
  // Candidates, in order of id: the first found_size of `found`. Both arrays only grow, so that
  // writing into them costs no clearing.
  std::vector<counted> found, next_found;
  std::size_t found_size = 0;
  std::vector<counted> set_aside, ranked;
  std::vector<std::span<const std::uint32_t>> whole;  // the lists read whole, as read
  std::vector<std::uint64_t> position_keys, pair_keys;
  std::vector<std::span<const std::uint32_t>> pair_lists;  // the query's, rarest first
  std::size_t pair_lists_taken = 0;                        // of them, those in the seeds
  std::vector<std::uint32_t> seeds;                        // the questions of the pair lists
  std::vector<std::uint32_t> agreed;                       // those two of the lists agree on
  std::vector<std::uint32_t> shared;
  std::vector<std::uint32_t> key_marks;  // which candidate counted each of the query's grams last
  std::vector<std::uint32_t> candidates;
  std::vector<std::pair<double, std::uint32_t>> scored;
  std::vector<ranked_match> answer;  // the matches of the answer, in order
  std::vector<float> weights;
  std::u32string norm;  // a candidate's normalised form, decoded
  lcs_pattern pattern;
};

// The first of [at, end) not below `id`, for an `id` likely far ahead: steps of 1, 2, 4... then a
// binary search within the last step.
const std::uint32_t* gallop(const std::uint32_t* at, const std::uint32_t* end, std::uint32_t id) {
  if (at == end || *at >= id) return at;
  std::size_t step = 1;
  while (static_cast<std::size_t>(end - at) > step && at[step] < id) {
    at += step;
    step *= 2;
  }
  return std::lower_bound(at + 1, at + std::min<std::size_t>(step, end - at), id);
}

// Normalised forms are kept in UTF-16: code points past the first plane as two units.
void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// The distinct keys of the pairs of a norm (a question's, or a query's as it is looked up): its
// bigrams pair_distance apart whose lists in `bigrams` are both long. The same rule for a question
// and a query, in the index the pairs are looked up in, so that a query forms a pair exactly when
// the questions holding it are listed.
void pair_keys_of(std::u32string_view n, const gram_table& bigrams,
                  std::vector<std::uint64_t>& common, std::vector<std::uint64_t>& keys) {
  keys.clear();
  if (n.size() < pair_distance + 2) return;
  common.clear();  // the bigram at each place, 0 where its list is short
  for (std::size_t i = 0; i + 1 < n.size(); ++i) {
    const std::uint64_t k = gram_table::key(n[i], n[i + 1]);
    common.push_back(bigrams.postings(k).size() >= common_bigram_list ? k : 0);
  }
  for (std::size_t i = 0; i + pair_distance < common.size(); ++i) {
    if (common[i] != 0 && common[i + pair_distance] != 0)
      keys.push_back(gram_table::pair_key(common[i], common[i + pair_distance]));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// The questions of `lists`, in order, each once.
void union_of(std::span<const std::span<const std::uint32_t>> lists,
              std::vector<std::uint32_t>& out) {
  out.clear();
  for (const auto& p : lists) out.insert(out.end(), p.begin(), p.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Where the questions of the rarest pair lists do not come near the query (a typo's pair, held
// by chance by another question, is rarer than the query's own), the questions of the lists after
// them, rarest first, as many as the budget allows; false when there are none.
bool more_pair_candidates(scratch& s, std::vector<std::uint32_t>& out) {
  const auto lists = std::span<const std::span<const std::uint32_t>>(s.pair_lists);
  std::size_t end = s.pair_lists_taken, read = 0;
  while (end < lists.size() && read + lists[end].size() <= pair_postings_read)
    read += lists[end++].size();
  union_of(lists.subspan(s.pair_lists_taken, end - s.pair_lists_taken), out);
  return !out.empty();
}

scratch& thread_scratch() {
  thread_local scratch s;
  return s;
}

// How many of the distinct bigram `keys` each of `ids` holds, counted in its own text
// (`norm_of(id)`): for a few candidates far cheaper than searching every list of the query for
// them, and their texts are read next for their scores anyway. A question is listed under a
// bigram exactly when its text holds it, so the counts are those the lists would give. Those
// holding at least `needed` become the candidates (s.found), the others are set aside.
template <class NormOf>
void count_in_texts(std::span<const std::uint32_t> ids, std::span<const std::uint64_t> keys,
                    std::size_t needed, NormOf norm_of, scratch& s) {
  // `keys` are sorted: a bigram of the text is found among them by a binary search, and counted
  // once, when its place was last marked by another question.
  s.key_marks.assign(keys.size(), 0);
  if (s.found.size() < ids.size()) s.found.resize(ids.size());
  s.found_size = 0;
  s.set_aside.clear();
  std::uint32_t mark = 0;
  for (std::uint32_t id : ids) {
    ++mark;
    const std::u32string_view n = norm_of(id);
    std::size_t count = 0;
    for (std::size_t j = 0; j + 1 < n.size(); ++j) {
      const std::uint64_t k = gram_table::key(n[j], n[j + 1]);
      const auto at = std::lower_bound(keys.begin(), keys.end(), k);
      if (at == keys.end() || *at != k) continue;
      std::uint32_t& m = s.key_marks[static_cast<std::size_t>(at - keys.begin())];
      if (m != mark) m = mark, ++count;
    }
    const counted c{static_cast<std::uint16_t>(count), id};
    if (count >= needed) {
      s.found[s.found_size++] = c;
    } else {
      s.set_aside.push_back(c);
    }
  }
}

}  // namespace

std::u32string ngram_index::compared(std::u32string norm) {
  // Rewritten in place: a word becomes one unit and spaces go, so nothing is written ahead of
  // what is read. Chinese text has neither and is left as it is.
  std::size_t out = 0;
  for (std::size_t i = 0; i < norm.size();) {
    if (!is_word_letter(norm[i])) {
      if (norm[i] != U' ') norm[out++] = norm[i];
      ++i;
      continue;
    }
    std::size_t end = i;
    std::uint32_t hash = 2166136261u;  // FNV-1a: the same in every build, as index files need
    for (; end < norm.size() && is_word_letter(norm[end]); ++end) {
      hash = (hash ^ static_cast<std::uint32_t>(norm[end])) * 16777619u;
    }
    // A letter alone is a variable of a formula ("x", "a"), and stays itself.
    norm[out++] =
        end - i == 1 ? norm[i] : static_cast<char32_t>(first_word_unit + hash % word_units);
    i = end;
  }
  norm.resize(out);
  if (norm.size() > max_compared_chars)
    norm.erase(max_compared_chars - compared_tail_chars, norm.size() - max_compared_chars);
  return norm;
}

bool ranks_before(const match& a, const match& b) {
  if (a.confident != b.confident) return a.confident;
  return a.score > b.score;
}

ngram_index::builder::builder() : next_block_bytes_(first_block_bytes) {}
ngram_index::builder::~builder() = default;
ngram_index::builder::builder(builder&&) noexcept = default;

void ngram_index::builder::store(const question_view& row, std::u16string_view norm,
                                 std::size_t norm_chars, std::int64_t id) {
  const std::size_t text_bytes =
      row.question.size() + row.answer.size() + row.options.size() + row.type.size();
  if (text_bytes > UINT32_MAX || entries_.size() >= UINT32_MAX / 2) {
    throw std::runtime_error("question bank too large to index");
  }
  if (!block_ || block_->texts.capacity() - block_->texts.size() < text_bytes ||
      block_->norms.capacity() - block_->norms.size() < norm.size()) {
    if (blocks_.size() > UINT16_MAX) throw std::runtime_error("question bank too large to index");
    // Half of a block for texts, half for normalised forms: about what banks hold.
    const std::size_t bytes =
        std::max(next_block_bytes_, 2 * std::max(text_bytes, norm.size() * sizeof(char16_t)));
    next_block_bytes_ = std::min(2 * next_block_bytes_, largest_block_bytes);
    block_ = std::make_shared<text_block>();
    block_->texts.reserve(bytes / 2);
    block_->norms.reserve(bytes / 2 / sizeof(char16_t));
    blocks_.push_back({block_->texts.data(), 0, block_->norms.data(), 0, block_});
    current_ = blocks_.size() - 1;
  }
  entry e{};
  e.id = id;
  e.block = static_cast<std::uint16_t>(current_);
  e.text_at = static_cast<std::uint32_t>(block_->texts.size());
  e.question_len = static_cast<std::uint32_t>(row.question.size());
  e.answer_len = static_cast<std::uint32_t>(row.answer.size());
  e.options_len = static_cast<std::uint32_t>(row.options.size());
  e.type_len = static_cast<std::uint32_t>(row.type.size());
  block_->texts += row.question;
  block_->texts += row.answer;
  block_->texts += row.options;
  block_->texts += row.type;
  e.norm_at = static_cast<std::uint32_t>(block_->norms.size());
  e.norm_len = static_cast<std::uint16_t>(norm_chars);
  block_->norms += norm;
  blocks_[current_].text_bytes = block_->texts.size();
  blocks_[current_].norm_units = block_->norms.size();
  entries_.push_back(e);
}

void ngram_index::builder::add(const question_view& row, std::string_view norm_utf8,
                               std::int64_t id) {
  norm_.clear();
  append_decoded_utf8(norm_, norm_utf8);
  norm_ = compared(std::move(norm_));
  norm16_.clear();
  for (char32_t c : norm_) append_utf16(norm16_, c);
  store(row, norm16_, norm_.size(), id);
}

void ngram_index::builder::add(const question_row& row, std::string_view norm_utf8,
                               std::int64_t id) {
  add(question_view{row.question, row.answer, row.options, row.type}, norm_utf8, id);
}

void ngram_index::builder::add_from(const ngram_index& from,
                                    const std::function<bool(std::int64_t)>& keep) {
  const std::size_t blocks = from.blocks_.size();
  std::vector<std::size_t> used(blocks, 0);
  for (const entry& e : from.entries_) {
    if (keep(e.id)) {
      used[e.block] += e.question_len + e.answer_len + e.options_len + e.type_len +
                       from.norm_unit_count(e) * sizeof(char16_t);
    }
  }
  std::vector<double> use(blocks);
  std::vector<std::size_t> least_used;
  for (std::size_t b = 0; b < blocks; ++b) {
    const block_ref& block = from.blocks_[b];
    use[b] = static_cast<double>(used[b]) /
             static_cast<double>(
                 std::max<std::size_t>(1, block.text_bytes + block.norm_units * sizeof(char16_t)));
    least_used.push_back(b);
  }
  std::sort(least_used.begin(), least_used.end(),
            [&](std::size_t a, std::size_t b) { return use[a] < use[b]; });
  // The number each shared block of `from` has here.
  constexpr std::size_t copied_block = SIZE_MAX;
  std::vector<std::size_t> shared_as(blocks, copied_block);
  std::size_t copied = 0;
  const std::size_t copy_budget =
      std::accumulate(used.begin(), used.end(), std::size_t{0}) / most_copied_part;
  for (std::size_t b : least_used) {
    if (used[b] == 0) continue;
    if (use[b] < least_shared_use && copied + used[b] <= copy_budget) {
      copied += used[b];
      continue;
    }
    const block_ref& block = from.blocks_[b];
    auto same = std::find_if(blocks_.begin(), blocks_.end(),
                             [&](const block_ref& r) { return r.texts == block.texts; });
    if (same == blocks_.end()) {
      if (blocks_.size() > UINT16_MAX) throw std::runtime_error("question bank too large to index");
      same = blocks_.insert(blocks_.end(), block);
    }
    shared_as[b] = static_cast<std::size_t>(same - blocks_.begin());
  }
  for (const entry& e : from.entries_) {
    if (!keep(e.id)) continue;
    if (shared_as[e.block] != copied_block) {
      entry kept = e;
      kept.block = static_cast<std::uint16_t>(shared_as[e.block]);
      entries_.push_back(kept);
    } else {
      store(from.row_of(e), {from.norm_units_of(e), from.norm_unit_count(e)}, e.norm_len, e.id);
    }
  }
}

void ngram_index::builder::weigh_like(const ngram_index& other) { weights_ = other.weights_; }

void ngram_index::builder::reserve(std::size_t questions) { entries_.reserve(questions); }

namespace {

// The arrays of an index built in memory.
struct built_arrays {
  std::vector<ngram_index::entry> entries;
  std::vector<std::uint32_t> first_of_length;
};

}  // namespace

ngram_index::ngram_index(parts p)
    : entries_(p.entries),
      blocks_(std::move(p.blocks)),
      weights_(std::move(p.weights)),
      first_of_length_(p.first_of_length),
      bigrams_(std::move(p.bigrams)),
      unigrams_(std::move(p.unigrams)),
      pairs_(std::move(p.pairs)),
      owner_(std::move(p.owner)) {}

ngram_index::parts ngram_index::contents() const {
  return {entries_, blocks_, weights_, first_of_length_, bigrams_, unigrams_, pairs_, owner_};
}

ngram_index ngram_index::builder::build() && {
  auto built = std::make_shared<built_arrays>();
  block_.reset();
  // Ids in order of length, so that a range of lengths is a range of ids in every posting list.
  // A counting sort: lengths are at most max_compared_chars, and it keeps the bank's order.
  {
    std::vector<std::size_t> start(max_compared_chars + 2, 0);
    for (const entry& e : entries_) ++start[e.norm_len + 1];
    for (std::size_t len = 1; len < start.size(); ++len) start[len] += start[len - 1];
    built->entries.resize(entries_.size());
    for (const entry& e : entries_) built->entries[start[e.norm_len]++] = e;
    std::vector<entry>().swap(entries_);
  }
  std::vector<entry>& entries = built->entries;

  ngram_index index;
  index.blocks_ = std::move(blocks_);
  index.entries_ = entries;
  const std::size_t longest = entries.empty() ? 0 : entries.back().norm_len;
  built->first_of_length.resize(longest + 2);
  std::uint32_t id = 0;
  for (std::size_t len = 0; len < built->first_of_length.size(); ++len) {
    while (id < entries.size() && entries[id].norm_len < len) ++id;
    built->first_of_length[len] = id;
  }
  index.first_of_length_ = built->first_of_length;

  // Inverse document frequency of each character: template words shared by many questions
  // ("的下一句是", "出自哪首诗") count for less than the words that tell questions apart.
  index.weights_ = std::move(weights_);
  if (!index.weights_) {
    std::vector<std::uint32_t> df, last_seen;
    std::u32string norm;
    for (std::uint32_t id = 0; id < entries.size(); ++id) {
      for (char32_t c : index.norm_of(entries[id], norm)) {
        if (df.size() <= c) df.resize(c + 1, 0), last_seen.resize(c + 1, UINT32_MAX);
        if (last_seen[c] == id) continue;
        last_seen[c] = id;
        ++df[c];
      }
    }
    auto weights = std::make_shared<char_weights>();
    const double total = static_cast<double>(entries.size());
    weights->owned.resize(df.size());
    for (std::size_t c = 0; c < df.size(); ++c) {
      weights->owned[c] = static_cast<float>(std::log(1.0 + total / (df[c] + 1.0)));
    }
    weights->by_char = weights->owned;
    weights->unseen = static_cast<float>(std::log(1.0 + total));
    index.weights_ = std::move(weights);
  }
  std::u32string norm;
  for (entry& e : entries) {
    float sum = 0;
    for (char32_t c : index.norm_of(e, norm)) sum += index.weight_of(c);
    e.norm_weight = sum;
  }

  const auto questions = static_cast<std::uint32_t>(entries.size());
  index.bigrams_.build(questions, [&](std::uint32_t id, std::vector<std::uint64_t>& keys) {
    const std::u32string_view n = index.norm_of(entries[id], norm);
    for (std::size_t i = 0; i + 1 < n.size(); ++i) keys.push_back(gram_table::key(n[i], n[i + 1]));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  });
  index.unigrams_.build(questions, [&](std::uint32_t id, std::vector<std::uint64_t>& keys) {
    if (entries[id].norm_len > short_question_chars) return;
    const std::u32string_view n = index.norm_of(entries[id], norm);
    for (char32_t c : n) keys.push_back(gram_table::key(c));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  });
  std::vector<std::uint64_t> common;
  index.pairs_.build(
      questions,
      [&](std::uint32_t id, std::vector<std::uint64_t>& keys) {
        pair_keys_of(index.norm_of(entries[id], norm), index.bigrams_, common, keys);
      },
      longest_pair_list);
  index.owner_ = std::move(built);
  return index;
}

std::u32string_view ngram_index::norm_of(const entry& e, std::u32string& out) const {
  out.resize(e.norm_len);
  const char16_t* at = norm_units_of(e);
  for (std::size_t i = 0; i < e.norm_len; ++i) {
    const char16_t unit = *at++;
    out[i] = unit >= 0xD800 && unit < 0xDC00 ? 0x10000 + ((unit - 0xD800) << 10) + (*at++ - 0xDC00)
                                             : unit;
  }
  return out;
}

std::size_t ngram_index::norm_unit_count(const entry& e) const {
  const char16_t* begin = norm_units_of(e);
  const char16_t* at = begin;
  for (std::size_t i = 0; i < e.norm_len; ++i) at += *at >= 0xD800 && *at < 0xDC00 ? 2 : 1;
  return static_cast<std::size_t>(at - begin);
}

std::u32string ngram_index::norm(std::uint32_t n) const {
  std::u32string out;
  norm_of(entries_[n], out);
  return out;
}

float ngram_index::weight_of(char32_t c) const {
  const char_weights& w = *weights_;
  return c < w.by_char.size() ? w.by_char[c] : w.unseen;
}

question_view ngram_index::row_of(const entry& e) const {
  const char* at = text_of(e);
  question_view row;
  row.question = {at, e.question_len};
  at += e.question_len;
  row.answer = {at, e.answer_len};
  at += e.answer_len;
  row.options = {at, e.options_len};
  at += e.options_len;
  row.type = {at, e.type_len};
  return row;
}

void ngram_index::for_each(const std::function<void(const question_view&, std::u32string_view,
                                                    std::int64_t)>& question) const {
  std::u32string norm;
  for (const entry& e : entries_) question(row_of(e), norm_of(e, norm), e.id);
}

match ngram_index::to_match(const entry& e, double score) const {
  const question_view row = row_of(e);
  match m;
  m.question = row.question;
  m.answer = row.answer;
  m.options = row.options;
  m.type = row.type;
  m.id = e.id;
  m.score = score;
  m.confident = score >= match_threshold;
  return m;
}

void ngram_index::pair_candidates(std::u32string_view q, std::uint32_t id_lo, std::uint32_t id_hi,
                                  std::vector<std::uint32_t>& out,
                                  std::vector<std::uint32_t>& agreed) const {
  out.clear();
  agreed.clear();
  scratch& s = thread_scratch();
  auto& lists = s.pair_lists;
  lists.clear();
  s.pair_lists_taken = 0;
  if (pairs_.ids().empty()) return;
  auto& keys = s.pair_keys;
  pair_keys_of(q, bigrams_, s.position_keys, keys);
  for (std::uint64_t k : keys) pairs_.prefetch(k);
  for (std::uint64_t k : keys) {
    auto p = pairs_.postings(k);
    if (p.empty()) continue;
    if (p.front() < id_lo || p.back() >= id_hi) {
      const auto b = std::lower_bound(p.begin(), p.end(), id_lo);
      p = std::span<const std::uint32_t>(b, std::lower_bound(b, p.end(), id_hi));
    }
    if (!p.empty()) lists.push_back(p);
  }
  std::sort(lists.begin(), lists.end(),
            [](const auto& a, const auto& b) { return a.size() < b.size(); });
  // More than one list, in case the rarest is of a pair the query holds by chance (a typo).
  std::size_t read = 0, taken = 0;
  for (; taken < lists.size() && taken < most_pair_lists; ++taken) {
    const std::size_t n = lists[taken].size();
    if (read + n > pair_postings_read ||
        (taken > 0 && n > pair_growth * lists[0].size() + pair_slack))
      break;
    read += n;
  }
  s.pair_lists_taken = taken;
  union_of(std::span<const std::span<const std::uint32_t>>(lists).first(taken), out);
  if (out.size() <= most_seeds_alone || lists.size() < 2) return;
  // Lists of pairs of the same two texts hold the same questions: the list sharing the fewest
  // questions with the rarest (but some) is of other texts of the query.
  auto& shared = s.shared;
  for (std::size_t i = 1; i < lists.size() && i < agreeing_lists; ++i) {
    shared.clear();
    std::set_intersection(lists[0].begin(), lists[0].end(), lists[i].begin(), lists[i].end(),
                          std::back_inserter(shared));
    if (!shared.empty() && (agreed.empty() || shared.size() < agreed.size())) agreed.swap(shared);
  }
  if (agreed.size() > most_seeds_alone) agreed.clear();
}

void ngram_index::gather_candidates(std::u32string_view q, std::vector<std::uint32_t>& out) const {
  out.clear();
  const std::size_t lo = (q.size() + length_window - 1) / length_window;
  const std::size_t hi = std::min(q.size() * length_window, first_of_length_.size() - 2);
  if (lo > hi) return;
  const std::uint32_t id_lo = first_of_length_[lo];
  const std::uint32_t id_hi = first_of_length_[hi + 1];

  scratch& s = thread_scratch();
  auto& keys = s.keys;
  keys.clear();
  if (q.size() == 1) {
    keys.push_back(gram_table::key(q[0]));
  } else {
    for (std::size_t i = 0; i + 1 < q.size(); ++i) keys.push_back(gram_table::key(q[i], q[i + 1]));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  const gram_table& grams = q.size() == 1 ? unigrams_ : bigrams_;
  for (std::uint64_t k : keys) grams.prefetch(k);
  // Grams of one phrase often have the very same list (every question holding the phrase, and no
  // other): for the exact search, such a list is read once, with its number of copies. Long lists
  // are not compared: that would read them whole, which is what this search avoids. The search
  // through pair lists needs only the lists' lengths, and compares none.
  auto& lists = s.lists;
  auto list_grams = [&](bool merge_copies) {
    lists.clear();
    for (std::uint64_t k : keys) {
      const auto p = grams.postings(k);
      if (p.empty()) continue;
      auto same = merge_copies
                      ? std::find_if(lists.begin(), lists.end(),
                                     [&](const visit& v) {
                                       return v.ids.size() == p.size() &&
                                              p.size() <= longest_compared_list &&
                                              std::equal(p.begin(), p.end(), v.ids.begin());
                                     })
                      : lists.end();
      if (same != lists.end()) {
        ++same->copies;
      } else {
        lists.push_back({p, 1});
      }
    }
    std::sort(lists.begin(), lists.end(),
              [](const visit& a, const visit& b) { return a.ids.size() < b.ids.size(); });
  };
  list_grams(false);

  // A candidate shares at least `needed` of the query's grams (those no question holds count as
  // missed). A question outside the first lists, rarest first, that leave fewer than `needed`
  // grams after them holds none of them and cannot reach it: those lists are read whole (within
  // the length window), and the longer ones after them are only searched for the questions read
  // so far, which leaves their cost to the rare lists and the candidates.
  const std::size_t grams_in_query = keys.size();
  std::size_t held = 0;  // grams of the query some question holds
  for (const visit& v : lists) held += v.copies;
  const std::size_t missed = std::max(
      least_missed, grams_in_query - static_cast<std::size_t>(std::ceil(
                                         shared_part * static_cast<double>(grams_in_query))));
  // A query most of whose grams no question holds (words from elsewhere, heavy noise) is matched
  // on the grams it shares.
  std::size_t needed = grams_in_query > missed ? grams_in_query - missed : 1;
  if (held < needed) needed = held > missed ? held - missed : 1;

  // Candidates in order of id with the grams they share so far; those that can no longer reach
  // `needed` are set aside with what they had, to fill the ranking when too few reach it. The
  // loops below write through pointers into arrays sized beforehand: they run for every posting
  // of the rare lists and every candidate of the longer ones, the bulk of a lookup's time.
  auto& found = s.found;
  auto& next_found = s.next_found;
  auto& set_aside = s.set_aside;
  auto& whole = s.whole;
  std::size_t& found_size = s.found_size;
  auto search = [&](std::size_t least) {
    found_size = 0;
    set_aside.clear();
    // The lists read whole, cut to the length window. A query of common grams only (a template,
    // a few common characters) would read millions of postings: then each list gives its
    // shortest questions only, as many as fit the bound.
    whole.clear();
    std::size_t after = held;  // grams of the lists not yet taken
    std::size_t postings = 0;
    while (whole.size() < lists.size() && after >= least) {
      auto p = lists[whole.size()].ids;
      after -= lists[whole.size()].copies;
      if (!p.empty() && (p.front() < id_lo || p.back() >= id_hi)) {
        const auto b = std::lower_bound(p.begin(), p.end(), id_lo);
        p = std::span<const std::uint32_t>(b, std::lower_bound(b, p.end(), id_hi));
      }
      postings += p.size();
      whole.push_back(p);
    }
    if (postings > most_postings_read) {
      const std::size_t each = most_postings_read / whole.size();
      for (auto& p : whole) p = p.first(std::min(p.size(), each));
    }

    after = held;
    for (std::size_t g = 0; g < lists.size() && (g < whole.size() || found_size > 0); ++g) {
      const visit& v = lists[g];
      after -= v.copies;
      // What a candidate must have once this list is counted.
      const std::size_t must = least > after ? least - after : 0;
      const auto list = g < whole.size() ? whole[g] : v.ids;
      const std::size_t most = found_size + (g < whole.size() ? list.size() : 0);
      if (next_found.size() < most) next_found.resize(most);
      counted* out = next_found.data();
      auto keep = [&](std::uint32_t id, std::size_t count) {
        if (count >= must) {
          *out++ = {static_cast<std::uint16_t>(count), id};
        } else {
          set_aside.push_back({static_cast<std::uint16_t>(count), id});
        }
      };
      const std::uint32_t* p = list.data();
      const std::uint32_t* const end = p + list.size();
      const counted* c = found.data();
      const counted* const found_end = c + found_size;
      if (g < whole.size()) {
        // Merged with the candidates so far: every question of the list becomes one.
        while (c != found_end && p != end) {
          if (c->id < *p) {
            keep(c->id, c->count);
            ++c;
          } else if (*p < c->id) {
            keep(*p++, v.copies);
          } else {
            keep(c->id, c->count + v.copies);
            ++c, ++p;
          }
        }
        for (; c != found_end; ++c) keep(c->id, c->count);
        for (; p != end; ++p) keep(*p, v.copies);
      } else if (list.size() < gallop_from * found_size) {
        // Walked, eight ids at a time while the next candidate lies beyond them.
        for (; c != found_end; ++c) {
          while (end - p >= 8 && p[7] < c->id) p += 8;
          while (p != end && *p < c->id) ++p;
          keep(c->id, c->count + (p != end && *p == c->id ? v.copies : 0));
        }
      } else {
        // A batch of candidates at a time: the last one's place by galloping, then the others'
        // within it by binary searches run side by side, a step of each in turn, so that the
        // cache misses of a long list overlap instead of coming one after another.
        while (c != found_end && p != end) {
          const std::size_t k =
              std::min<std::size_t>(searched_together, static_cast<std::size_t>(found_end - c));
          const std::uint32_t* const last = gallop(p, end, c[k - 1].id);
          // Each of the others lies in [p, last]: at[j] in [at[j], at[j] + n].
          const std::uint32_t* at[searched_together];
          for (std::size_t j = 0; j + 1 < k; ++j) at[j] = p;
          std::size_t n = static_cast<std::size_t>(last - p);
          while (n > 1) {
            const std::size_t half = n / 2;
            for (std::size_t j = 0; j + 1 < k; ++j)
              at[j] = at[j][half] < c[j].id ? at[j] + half : at[j];
            n -= half;
          }
          if (n == 1)
            for (std::size_t j = 0; j + 1 < k; ++j) at[j] += *at[j] < c[j].id;
          at[k - 1] = last;
          for (std::size_t j = 0; j < k; ++j)
            keep(c[j].id, c[j].count + (at[j] != end && *at[j] == c[j].id ? v.copies : 0));
          p = last;
          c += k;
        }
        for (; c != found_end; ++c) keep(c->id, c->count);
      }
      found_size = static_cast<std::size_t>(out - next_found.data());
      found.swap(next_found);
    }
  };
  // Where the lists the exact search would read whole are long (a bank whose texts recur in
  // thousands of questions), the grams of the questions of the query's rarest pair lists are
  // counted first, in their texts: if one of them shares `needed` grams, they are the candidates;
  // if none does, those of the next rarest lists. A question not in the bank, or heavy noise,
  // leaves none: then the exact search runs.
  std::size_t read_whole = 0;
  for (std::size_t g = 0, after = held; g < lists.size() && after >= needed; ++g) {
    after -= lists[g].copies;
    read_whole += lists[g].ids.size();
  }
  found_size = 0;
  if (read_whole > pair_search_from) {
    auto& seeds = s.seeds;
    pair_candidates(q, id_lo, id_hi, seeds, s.agreed);
    auto count = [&](const std::vector<std::uint32_t>& ids) {
      for (std::uint32_t id : ids) __builtin_prefetch(&entries_[id]);
      for (std::uint32_t id : ids) __builtin_prefetch(norm_units_of(entries_[id]));
      count_in_texts(
          ids, keys, needed, [&](std::uint32_t id) { return norm_of(entries_[id], s.norm); }, s);
    };
    if (!s.agreed.empty()) count(s.agreed);
    if (found_size == 0) count(seeds);
    if (found_size == 0 && more_pair_candidates(s, seeds)) count(seeds);
    if (q.size() < shortest_pair_query &&
        std::none_of(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(found_size),
                     [&](const counted& c) { return c.count == grams_in_query; }))
      found_size = 0;
  }
  if (found_size == 0) {
    list_grams(true);
    search(needed);
  }
  // A query no question comes near: its nearest ones, sharing fewer grams, are looked for.
  while (found_size == 0 && needed > 1) search(needed /= 2);

  // Those sharing the most grams, the lowest ids (shortest questions) first among equals; then, if
  // too few reached `needed`, those set aside that came nearest.
  auto& ranked = s.ranked;
  ranked.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(found_size));
  auto most_shared = [](const counted& a, const counted& b) {
    return a.count != b.count ? a.count > b.count : a.id < b.id;
  };
  auto best_of = [&](std::vector<counted>& v, std::size_t n) {
    if (v.size() > n) {
      std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), v.end(), most_shared);
      v.resize(n);
    }
  };
  best_of(ranked, candidates_scored);
  if (ranked.size() < candidates_scored) {
    best_of(set_aside, candidates_scored - ranked.size());
    ranked.insert(ranked.end(), set_aside.begin(), set_aside.end());
  }
  for (const counted& c : ranked) out.push_back(c.id);
}

lookup_result ngram_index::lookup(std::string_view utf8_query, std::size_t limit) const {
  lookup_result result;
  std::u32string norm = normalize_question(utf8_query);
  result.understood = encode_utf8(norm);
  const std::u32string q = compared(std::move(norm));
  if (q.empty() || limit == 0 || entries_.empty()) return result;

  scratch& s = thread_scratch();
  auto& candidates = s.candidates;
  candidates.clear();
  gather_candidates(q, candidates);
  // The candidates' entries and texts lie anywhere in a large bank: ask for all of them before
  // using any, so that their cache misses overlap instead of coming one after another.
  for (std::uint32_t id : candidates) __builtin_prefetch(&entries_[id]);
  for (std::uint32_t id : candidates) {
    const entry& e = entries_[id];
    const char16_t* n = norm_units_of(e);
    __builtin_prefetch(n);
    if (e.norm_len > 32) __builtin_prefetch(n + 32);
  }
  s.pattern.assign(q);
  auto& scored = s.scored;
  scored.clear();
  for (std::uint32_t id : candidates)
    scored.emplace_back(s.pattern.ratio(norm_of(entries_[id], s.norm)), id);
  auto best_first = [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  // Only the best are weighed: the rest need no order.
  const std::size_t weighed = std::min(scored.size(), std::max(candidates_weighted, limit));
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(weighed),
                    scored.end(), best_first);
  scored.resize(weighed);
  auto& weights = s.weights;
  weights.resize(q.size());
  float query_weight = 0;
  for (std::size_t i = 0; i < q.size(); ++i) query_weight += weights[i] = weight_of(q[i]);
  const bool words = alphabetic(q);
  const std::size_t pasted_margin = std::max<std::size_t>(1, q.size() / pasted_margin_part);
  const double margin_weight = static_cast<double>(pasted_margin) * query_weight / q.size();
  // Questions worded like the query but with other numbers are not confident, and go after those
  // that are. Their numbers are read while their forms are at hand, only of those that would be
  // confident otherwise.
  auto& answer = s.answer;
  answer.clear();
  std::optional<question_numbers> query_numbers;
  for (const auto& [lcs_score, id] : scored) {
    const entry& e = entries_[id];
    const double both = static_cast<double>(query_weight) + e.norm_weight;
    const std::u32string_view norm = norm_of(e, s.norm);
    double score = 1.0, whole = 1.0;
    if (norm != q) {
      // Only a question longer than the query can hold it with more around it, and only one
      // holding every character of it (its LCS, from the ratio it was ranked by, is the query's
      // length) is aligned, the few that may be.
      const std::size_t lengths = q.size() + norm.size();
      const bool holds_query = norm.size() > q.size() &&
                               std::lround(lcs_score * static_cast<double>(lengths) / 2) ==
                                   static_cast<long>(q.size()) &&
                               static_cast<double>(q.size() + pasted_margin) >=
                                   least_pasted_share * static_cast<double>(norm.size());
      double common = 0.0;
      std::u32string_view part;
      if (!holds_query) {
        common = s.pattern.weighted_lcs(weights.data(), norm);
      } else {
        const auto match = s.pattern.weighted_alignment(weights.data(), norm);
        common = match.weight;
        const std::size_t counted = match.end - match.begin + pasted_margin;
        if (match.matched == q.size() &&
            static_cast<double>(counted) >= least_pasted_share * static_cast<double>(norm.size()))
          part = norm.substr(match.begin, match.end - match.begin);
      }
      score = whole = both > 0 ? std::min(1.0, 2.0 * common / both) : 0.0;
      // The characters cut off, often rare ones that weigh a lot, should not let a question
      // lacking one of the query's characters come first.
      if (!part.empty()) {
        double part_weight = margin_weight;
        for (char32_t c : part) part_weight += weight_of(c);
        const double part_both = static_cast<double>(query_weight) + part_weight;
        score = std::max(score, std::min(1.0, 2.0 * common / part_both));
      }
      // An English question is often pasted without its end: a query far shorter than the
      // question is also scored against the question's start, a little longer than itself.
      if (words && 4 * norm.size() > 5 * q.size()) {
        const std::u32string_view start = norm.substr(0, q.size() + q.size() / 8);
        double start_weight = 0;
        for (char32_t c : start) start_weight += weight_of(c);
        const double start_both = static_cast<double>(query_weight) + start_weight;
        score = std::max(
            score, std::min(1.0, 2.0 * s.pattern.weighted_lcs(weights.data(), start) / start_both));
      }
    }
    bool other = false;
    if (score >= match_threshold) {
      if (!query_numbers) query_numbers = numbers_in(q);
      other = other_numbers(q, *query_numbers, norm);
    }
    answer.push_back({score, whole, id, other, score >= match_threshold && !other});
  }
  std::sort(answer.begin(), answer.end(), [](const ranked_match& a, const ranked_match& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.whole != b.whole ? a.whole > b.whole : a.id < b.id;
  });
  // Confident ones first, each part still by score (a stable partition of a few, in place: the
  // standard one allocates).
  for (std::size_t i = 0, placed = 0; i < answer.size(); ++i) {
    if (!answer[i].confident) continue;
    std::rotate(answer.begin() + static_cast<std::ptrdiff_t>(placed),
                answer.begin() + static_cast<std::ptrdiff_t>(i),
                answer.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    ++placed;
  }
  if (answer.size() > limit) answer.resize(limit);
  for (const ranked_match& r : answer) {
    const entry& e = entries_[r.id];
    __builtin_prefetch(text_of(e));
    __builtin_prefetch(text_of(e) + e.question_len + e.answer_len);
  }
  result.matches.reserve(answer.size());
  for (const ranked_match& r : answer) {
    match m = to_match(entries_[r.id], r.score);
    m.other_numbers = r.other_numbers;
    m.confident = r.confident;
    result.matches.push_back(std::move(m));
  }
  return result;
}

}  // namespace chati::service
