#pragma once
// An open file held by this process alone, through no descriptor: a
// mapping of the file that no fork copies (MADV_DONTFORK) keeps its open
// file description, and with it an open-file-description lock taken on it,
// for as long as the hold or the process lives. A lock taken on a
// descriptor is held by every copy of the descriptor, and a fork copies
// them all (close-on-exec drops a child's copy only at its exec, which a
// forked child reaches late or never): a child that outlived a kill of this
// process would keep the lock, and the next launch would find it taken.
#include <cstddef>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

class UnforkedHold {
 public:
  UnforkedHold() = default;
  // Holds what `file` is open on, closing `file` itself; fails (the file
  // closed, nothing held) when the system makes no mapping.
  static core::Result<UnforkedHold> of(UniqueFd file);
  UnforkedHold(UnforkedHold&& other) noexcept;
  UnforkedHold& operator=(UnforkedHold&& other) noexcept;
  UnforkedHold(const UnforkedHold&) = delete;
  UnforkedHold& operator=(const UnforkedHold&) = delete;
  ~UnforkedHold() { reset(); }

  explicit operator bool() const { return mapping_ != nullptr; }
  // Lets go of the file (and of a lock taken on it) now.
  void reset();

 private:
  UnforkedHold(void* mapping, std::size_t bytes) : mapping_(mapping), bytes_(bytes) {}
  void* mapping_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace velmora::platform
