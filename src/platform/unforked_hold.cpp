/*
 * Turns an open descriptor into a one-page mapping that keeps the file open, and unmaps it on
 * reset, on destruction or when another hold is moved in. A null mapping_ means nothing is held.
 */
#include "platform/unforked_hold.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.hpp"

namespace velmora::platform {

core::Result<UnforkedHold> UnforkedHold::of(UniqueFd file) {
  // One page of the file, never touched (no access, a private copy): the
  // mapping only keeps the file open, whatever its size.
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t bytes = page > 0 ? static_cast<std::size_t>(page) : 4096;
  void* mapping = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE, file.get(), 0);
  if (mapping == MAP_FAILED) return core::fail("mmap: " + os_error_text(errno));
  UnforkedHold hold(mapping, bytes);
  // `hold` already owns the mapping, so a failure here unmaps it on return. On success `file`
  // closes its descriptor as the parameter is destroyed, and the mapping alone keeps the file
  // open.
  if (::madvise(mapping, bytes, MADV_DONTFORK) != 0) return core::fail("madvise: " + os_error_text(errno));
  return hold;
}

UnforkedHold::UnforkedHold(UnforkedHold&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

UnforkedHold& UnforkedHold::operator=(UnforkedHold&& other) noexcept {
  // Without this check, a self-move would unmap the page and lose the hold.
  if (this != &other) {
    reset();
    mapping_ = std::exchange(other.mapping_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void UnforkedHold::reset() {
  if (mapping_ != nullptr) ::munmap(mapping_, bytes_);
  mapping_ = nullptr;
  bytes_ = 0;
}

}  // namespace velmora::platform
