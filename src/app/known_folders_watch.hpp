#pragma once
// While the run lasts, a data folder another instance of the user adds to
// the list of known data folders (storage/known_data_folders: an instance
// lists its folder at its start, before it writes a secret there) has its
// secrets folder and instance lock kept from this run's children from then
// on: recorded in the process tree's record (every child started later has
// them covered) and covered at once in the sandboxes running now
// (platform/sandbox_covers), the long-lived extension hosts among them. One
// thread waits on inotify on the list's folder for the whole run and does
// the covering; nothing else waits on it.
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::app {

// Keeps the secrets folder and instance lock of `folder`, another data
// folder of the user, from every confined child started from now on.
void keep_other_data_folder(const std::filesystem::path& folder, platform::KeptFromChildren& kept);

class KnownFoldersWatch {
 public:
  // Watches the list below `list_root` (its folder must exist); `known` are
  // the folders kept already. Fails only when the kernel gives no inotify.
  static core::Result<std::unique_ptr<KnownFoldersWatch>> start(std::filesystem::path list_root,
                                                                std::vector<std::filesystem::path> known,
                                                                platform::KeptFromChildren& kept);
  ~KnownFoldersWatch();
  KnownFoldersWatch(const KnownFoldersWatch&) = delete;
  KnownFoldersWatch& operator=(const KnownFoldersWatch&) = delete;

 private:
  KnownFoldersWatch(std::filesystem::path list_root, std::vector<std::filesystem::path> known,
                    platform::KeptFromChildren& kept, platform::UniqueFd events, platform::UniqueFd wake);
  void watch();
  // Keeps and covers what the list holds now and `known_` does not.
  void take_new_folders();

  std::filesystem::path list_root_;
  std::vector<std::filesystem::path> known_;
  platform::KeptFromChildren& kept_;
  platform::UniqueFd events_;
  platform::UniqueFd wake_;
  std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace velmora::app
