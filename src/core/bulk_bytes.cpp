#include "core/bulk_bytes.hpp"

#include <sys/mman.h>

namespace velmora::core {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

// The block is a whole number of huge pages, starting on a huge-page
// boundary: a huge page is only used where one fits entirely. Asked for more
// by one huge page, then trimmed to that boundary.
void* map_bulk_block(std::size_t bytes) {
  const std::size_t length = round_up(bytes, kHugePage);
  if (length < bytes || length + kHugePage < length) throw std::bad_alloc();
  void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) munmap(mapped, aligned - start);
  const std::uintptr_t tail = start + length + kHugePage - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  // Refused where huge pages are turned off: ordinary pages then.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_bulk_block(void* block, std::size_t bytes) noexcept { munmap(block, round_up(bytes, kHugePage)); }

}  // namespace velmora::core
