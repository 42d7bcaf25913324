#pragma once
// The allocator's arenas, bounded once at start-up.
namespace velmora::platform {

// glibc gives each thread that allocates under contention an arena of its
// own (up to eight per core), and an arena keeps what it once held: a few
// busy threads decoding large pictures would leave hundreds of MB resident.
// Four arenas keep the contention low for our handful of busy threads and
// the memory bounded; large blocks are always mapped on their own, so that
// freeing them gives the memory back. Call before any thread starts.
void limit_allocator_arenas();

}  // namespace velmora::platform
