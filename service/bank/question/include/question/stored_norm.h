#pragma once

#include <string>
#include <string_view>

namespace chati::service {

// The normalised form a bank question is stored and told apart by: its text's, and for a question
// answered by option letters ("B", "ACD") its options' too, after a mark. The letters mean nothing
// without their options, so look-alike questions that share a stem and a letter stay apart
// instead of being merged into one.
std::string stored_norm(std::string_view question, std::string_view answer,
                        std::string_view options);

// The part of a stored form that indexes search: the question text's.
std::string_view searched_norm(std::string_view stored);

}  // namespace chati::service
