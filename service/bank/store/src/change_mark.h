#pragma once

#include <xxhash.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace chati::service {

// How both kinds of bank name a change-log entry (see bank_reader::change_mark): the question, when
// the entry was written and a digest of the question's content now, which is its content as of
// that change since the log keeps each question's latest entry alone. A copy of the bank restored
// and edited since gives the same position to another question, or to the same one at another time
// or with other content.
inline std::string change_mark_of(std::int64_t question, std::int64_t written, bool removed,
                                  std::string_view content) {
  const std::uint64_t digest = removed ? 0 : XXH3_64bits(content.data(), content.size());
  return std::to_string(question) + "/" + std::to_string(written) + "/" +
         (removed ? std::string("removed") : std::to_string(digest));
}

}  // namespace chati::service
