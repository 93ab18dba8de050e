#include "mapping_read_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace chati::service {
namespace {

// Small steps, so that a stop is not kept waiting and lookups' own faults get their turn.
constexpr std::uintptr_t step_bytes = std::uintptr_t{4} << 20;

void touch_pages(std::uintptr_t begin, std::uintptr_t end, std::uintptr_t page) {
  for (std::uintptr_t at = begin; at < end; at += page)
    (void)*reinterpret_cast<const volatile char*>(at);
}

}  // namespace

void read_ahead(std::span<const std::span<const std::byte>> parts, const std::atomic<bool>& stop) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  bool populate = true;  // the kernel can map pages without faulting them one at a time
  for (const auto part : parts) {
    if (part.empty()) continue;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(part.data()) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(part.data() + part.size());
    for (std::uintptr_t at = begin; at < end; at += step_bytes) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::uintptr_t until = std::min(end, at + step_bytes);
#ifdef MADV_POPULATE_READ
      if (populate) {
        const std::size_t bytes = ((until - at + page - 1) / page) * page;
        if (::madvise(reinterpret_cast<void*>(at), bytes, MADV_POPULATE_READ) == 0) continue;
        if (errno != EINVAL) return;
        populate = false;  // a kernel before 5.14
      }
#else
      populate = false;
#endif
      touch_pages(at, until, page);
    }
  }
}

}  // namespace chati::service
