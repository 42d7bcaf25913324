#pragma once
// Byte buffers that are filled right after they are sized: request bodies
// read from a socket, for one. Two things a std::vector of bytes does not do:
// - resize() and the size constructor leave the new bytes unset instead of
//   writing zeros the filling overwrites anyway;
// - a block of 2 MiB or more is mapped on its own, on huge pages where the
//   system allows: fresh memory taken 4 KiB at a time costs a page fault per
//   4 KiB (12,800 for 50 MiB), which on a virtual machine can take longer
//   than the work done with the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace velmora::core {

inline constexpr std::size_t kBulkMappedFrom = std::size_t{2} << 20;

// A block of `bytes` (at least kBulkMappedFrom) on its own mapping; throws
// std::bad_alloc when the system has no room.
void* map_bulk_block(std::size_t bytes);
void unmap_bulk_block(void* block, std::size_t bytes) noexcept;

template <class T>
struct BulkAllocator {
  using value_type = T;

  BulkAllocator() noexcept = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kBulkMappedFrom) return static_cast<T*>(map_bulk_block(bytes));
    return std::allocator<T>().allocate(n);
  }

  void deallocate(T* block, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kBulkMappedFrom) return unmap_bulk_block(block, bytes);
    std::allocator<T>().deallocate(block, n);
  }

  // Made without arguments: left unset.
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::construct_at(at, std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const BulkAllocator<U>&) const noexcept {
    return true;
  }
};

using BulkBytes = std::vector<std::uint8_t, BulkAllocator<std::uint8_t>>;

}  // namespace velmora::core
