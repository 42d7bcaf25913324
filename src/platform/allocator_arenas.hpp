#pragma once
// The allocator's arenas, bounded once at start-up, and the free memory they
// give back after large work.
#include <cstddef>

namespace velmora::platform {

// glibc gives each thread that allocates under contention an arena of its
// own (up to eight per core), and an arena keeps what it once held: a few
// busy threads decoding large pictures would leave hundreds of MB resident.
// Four arenas keep the contention low for our handful of busy threads and
// the memory bounded; large blocks are always mapped on their own, so that
// freeing them gives the memory back. Call before any thread starts.
void limit_allocator_arenas();

// Work that moved `bytes` of data (a call's arguments and answer): from
// kLargeWorkBytes on, the arenas' free pages are given back to the system a
// moment after the last such work, on a thread of their own. A large JSON
// document lives as millions of small blocks that freeing leaves inside the
// arenas, resident, until something trims them. Smaller work leaves free
// pages too, a few at a time: after it the trim comes once the program has
// been quiet for two seconds. Safe from any thread; never waits.
inline constexpr std::size_t kLargeWorkBytes = std::size_t{4} << 20;
void give_back_memory_after(std::size_t bytes);

}  // namespace velmora::platform
