#pragma once
// The memory of one request head's fields (Beast allocates each field, and
// the target, apart): a block of the connection's own, taken from the front
// and given back whole once nothing of it is held, which is when the
// request's parser is made anew. A head too large for the block has the
// rest from the system. One connection's handlers use it, one at a time;
// it must outlive every allocator made from it.
#include <array>
#include <cstddef>
#include <new>

namespace velmora::shell::bridge {

class HeadArena {
 public:
  HeadArena() = default;
  HeadArena(const HeadArena&) = delete;
  HeadArena& operator=(const HeadArena&) = delete;

  void* allocate(std::size_t bytes, std::size_t alignment) {
    const std::size_t start = (used_ + alignment - 1) & ~(alignment - 1);
    if (alignment <= alignof(std::max_align_t) && start <= block_.size() && bytes <= block_.size() - start) {
      used_ = start + bytes;
      ++held_;
      return block_.data() + start;
    }
    return ::operator new(bytes, std::align_val_t(alignment));
  }

  void deallocate(void* pointer, std::size_t alignment) noexcept {
    auto* byte = static_cast<std::byte*>(pointer);
    if (byte >= block_.data() && byte < block_.data() + block_.size()) {
      if (--held_ == 0) used_ = 0;
      return;
    }
    ::operator delete(pointer, std::align_val_t(alignment));
  }

 private:
  alignas(std::max_align_t) std::array<std::byte, 2048> block_;
  std::size_t used_ = 0;
  std::size_t held_ = 0;  // allocations in the block not given back yet
};

// A standard allocator over a HeadArena, for Beast's basic_fields.
template <class T>
class HeadAllocator {
 public:
  using value_type = T;

  explicit HeadAllocator(HeadArena& arena) noexcept : arena_(&arena) {}
  template <class U>
  HeadAllocator(const HeadAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* pointer, std::size_t) noexcept { arena_->deallocate(pointer, alignof(T)); }

  HeadArena* arena() const noexcept { return arena_; }
  template <class U>
  bool operator==(const HeadAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  HeadArena* arena_;
};

}  // namespace velmora::shell::bridge
