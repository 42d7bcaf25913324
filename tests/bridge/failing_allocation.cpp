#include "bridge/failing_allocation.hpp"

#include <cstdlib>
#include <new>

namespace {

// 0: no allocation fails.
thread_local std::size_t failing_from = 0;

}  // namespace

namespace velmora::test {

void fail_next_allocation_from(std::size_t bytes) { failing_from = bytes; }

}  // namespace velmora::test

// The other forms of new (arrays, nothrow) come here; every delete frees
// with free(), which matches.
void* operator new(std::size_t size) {
  if (failing_from != 0 && size >= failing_from) {
    failing_from = 0;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
