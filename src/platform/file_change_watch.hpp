#pragma once
// Tells whether a file of a folder may have changed since it was last
// asked, without touching the disk: the kernel's change notices (inotify) on
// the folder, read without waiting. A copy of a file kept in memory is read
// again only when this says so, whoever changed the file (the program
// itself, or the user by hand).
#include <filesystem>
#include <string>

#include "platform/unique_fd.hpp"

namespace velmora::platform {

class FileChangeWatch {
 public:
  // Watches `file` (its folder must exist). Where the system gives no watch
  // (inotify's limits reached), every question answers "changed".
  explicit FileChangeWatch(const std::filesystem::path& file);

  // True when the file may have changed since the previous call (or since
  // the watch was made, for the first): a notice named it, notices were
  // lost, or the folder itself went. One system call, a read of queued
  // notices that does not wait.
  bool changed();

  // True when changed() may answer true: a notice is queued, of this file
  // or of another in the folder, or there is no watch. It reads nothing, so
  // threads may ask it at once, while none calls changed(): a notice queued
  // before it is asked stays queued until changed() takes it.
  bool notices_queued() const;

 private:
  void start();

  std::filesystem::path folder_;
  std::string name_;
  UniqueFd notices_;
};

// The wait of a thread that serves change notices until it is told to
// stop: true once `notices` can be read, false once `stop` (an eventfd) has
// been written or the wait itself failed. A signal's interruption is waited
// through.
bool wait_for_notices(int notices, int stop);

}  // namespace velmora::platform
