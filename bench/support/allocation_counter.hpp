#pragma once
// Benchmarks that promise "no allocation" count them: linking this file
// replaces the global allocation functions with counting ones.
#include <cstddef>

namespace velmora::bench {

// Allocations made by the whole program so far.
std::size_t allocation_count();

// True when the counting functions are the ones in use (an allocation moves
// the count); a zero means something only then.
bool allocation_counting_active();

}  // namespace velmora::bench
