#pragma once
// This test program's operator new can be told to fail, on one thread, the
// next allocation of at least a given size, as the system does when it has
// no address space left for a large block while small ones still come.
#include <cstddef>

namespace velmora::test {

// On the calling thread only; one allocation fails, then all succeed again.
void fail_next_allocation_from(std::size_t bytes);

}  // namespace velmora::test
