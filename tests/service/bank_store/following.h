#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "question/stored_norm.h"
#include "store/bank_store.h"

// A bank read and followed as a server does, for the tests of every kind of bank.
namespace chati::service::testing {

// What a server holds: answers by question.
using answers = std::multimap<std::string, std::string>;

// The whole bank as a server reads it at start-up; every normalised form is today's.
inline answers read_whole(bank_reader& reader, std::int64_t* position = nullptr) {
  answers out;
  const std::int64_t p =
      reader.read_all([&](std::int64_t, const question_view& q, std::string_view norm) {
        EXPECT_EQ(norm, stored_norm(q.question, q.answer, q.options));
        out.emplace(q.question, q.answer);
      });
  if (position) *position = p;
  return out;
}

// Follows the log from `position` to its end in small batches, as a server applies it: the
// latest content by question id, nothing for a removed one.
inline answers follow(bank_reader& reader, std::int64_t& position) {
  std::map<std::int64_t, std::optional<question_row>> by_id;
  for (;;) {
    auto batch = reader.changes_after(position, 2);
    if (batch.empty()) break;
    for (bank_change& c : batch) {
      EXPECT_GT(c.position, position);
      position = c.position;
      if (!c.removed) {
        EXPECT_EQ(c.norm, stored_norm(c.row.question, c.row.answer, c.row.options));
      }
      by_id[c.id] = c.removed ? std::nullopt : std::optional(c.row);
    }
  }
  answers out;
  for (const auto& [id, row] : by_id) {
    if (row) out.emplace(row->question, row->answer);
  }
  return out;
}

inline std::vector<std::string> questions_of(bank_reader& reader, std::int64_t& position) {
  std::vector<std::string> out;
  for (const auto& [question, answer] : follow(reader, position)) out.push_back(question);
  return out;
}

}  // namespace chati::service::testing
