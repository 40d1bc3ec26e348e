// Large buffers that are filled once and freed soon after (a big answer's text): asking for
// transparent huge pages over them takes one page fault per 2 MiB instead of 512, where the
// system grants huge pages on request. Memory handed back afterwards goes back as before.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace velkor {

// Below this a buffer holds no whole huge page worth asking for.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks for huge pages over the whole 2 MiB pages inside [p, p + n), before they are touched.
inline void prefer_huge_pages(const void* p, std::size_t n) {
  if (n < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + n) & ~(kHugePage - 1);
  if (last > first)
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint: failure is harmless
}

}  // namespace velkor
