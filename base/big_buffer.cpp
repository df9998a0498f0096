#include "base/big_buffer.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace vessa {
namespace {

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

// Below these a buffer holds too few huge pages to be worth the call.
constexpr size_t kWorthIt = 4 * kHugePage;
constexpr size_t kWorthItFilled = 2 * kHugePage;

}  // namespace

void reserveBigBuffer(std::string& out, size_t bytes, bool fillsWhole) {
  out.reserve(bytes);
  // Only pages not yet written: the caller reserves before it writes.
  adviseHugePages(out.data() + out.size(), out.capacity() - out.size(), fillsWhole);
}

void adviseHugePages(char* data, size_t bytes, bool fillsWhole) {
  if (bytes < (fillsWhole ? kWorthItFilled : kWorthIt)) return;
  // Only the whole huge pages inside the room.
  auto start = reinterpret_cast<uintptr_t>(data);
  uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void giveBackAfterFreeing(size_t bytes) {
  if (bytes >= (size_t(1) << 20)) malloc_trim(0);
}

}  // namespace vessa
