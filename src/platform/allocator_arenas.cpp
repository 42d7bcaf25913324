#include "platform/allocator_arenas.hpp"

#include <malloc.h>

namespace velmora::platform {

namespace {
constexpr int kArenas = 4;
// Blocks from 1 MiB up (picture buffers, file contents) are mapped on their
// own and unmapped when freed. A fixed threshold also turns off glibc's
// sliding one, which after the first such free would serve blocks of up to
// 32 MiB from the arenas, where freed memory stays resident.
constexpr int kMapThresholdBytes = 1 << 20;
}  // namespace

void limit_allocator_arenas() {
  (void)::mallopt(M_ARENA_MAX, kArenas);
  (void)::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
}

}  // namespace velmora::platform
