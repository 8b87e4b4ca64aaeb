#include "base/large_pages.h"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kel {

void preferLargeMemoryPages() {
#if defined(__GLIBC__) && defined(__linux__)
  constexpr int kHeapStep = 256 << 20;  // address space only: untouched pages cost nothing
  // A heap that grows by small steps gets a new mapping each time, without
  // the advice; one large step keeps it in the advised one.
  if (mallopt(M_TOP_PAD, kHeapStep) == 0) return;
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Buffers of a few MB come from the heap too, not from mappings of their own.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  void* grown = std::malloc(1 << 20);
  if (grown == nullptr) return;
  const auto start = reinterpret_cast<std::uintptr_t>(grown) & ~std::uintptr_t{4095};
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  // Only when the block came from the main heap (not from a replaced malloc).
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  std::free(grown);
#endif
}

}  // namespace kel
