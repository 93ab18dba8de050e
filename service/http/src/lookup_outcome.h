#pragma once

namespace chati::service {

// What a query came to, as /metrics counts it: a confident match, one that also names the option
// to pick among those pasted, or none.
enum class lookup_outcome { answered, letter_given, nothing_found };

}  // namespace chati::service
