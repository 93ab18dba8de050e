#pragma once

#include <atomic>
#include <cstddef>
#include <span>

namespace chati::service {

// Maps the pages of `parts` (of a mapped file) into this process, in their order, a few MiB at a
// time, until `stop` is set: lookups after it find them mapped instead of each waiting for a page
// fault, and after a cold start for the disk.
void read_ahead(std::span<const std::span<const std::byte>> parts, const std::atomic<bool>& stop);

}  // namespace chati::service
