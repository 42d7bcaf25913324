#pragma once
// While the run lasts, a data folder another instance of the user adds to
// the list of known data folders (storage/known_data_folders: an instance
// lists its folder at its start, before it writes a secret there) has its
// secrets folder and instance lock kept from this run's children from then
// on: recorded in the process tree's record, and covered at once in the
// sandboxes running now (platform/sandbox_covers), the long-lived extension
// hosts among them. One thread waits on inotify on the list's folder for
// the whole run and does the covering; nothing else waits on it. Every
// confined start reads the list too (KeptFromChildren::refresh), so a child
// started before the notice arrives has the new folder covered all the same.
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/process_tree.hpp"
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
                                                                platform::ProcessTree& tree);
  ~KnownFoldersWatch();
  KnownFoldersWatch(const KnownFoldersWatch&) = delete;
  KnownFoldersWatch& operator=(const KnownFoldersWatch&) = delete;

 private:
  KnownFoldersWatch(std::filesystem::path list_root, std::vector<std::filesystem::path> known,
                    platform::ProcessTree& tree, platform::UniqueFd events, platform::UniqueFd wake);
  void watch();
  // Keeps what the list holds now and was not kept yet.
  void keep_listed();
  // keep_listed, then covers in the running sandboxes what was not yet.
  void take_new_folders();

  std::filesystem::path list_root_;
  platform::KeptFromChildren& kept_;
  platform::ProcessTree& tree_;  // whose running sandboxes a new folder's secrets are covered in
  std::mutex mutex_;  // over the two lists, never over a cover
  std::vector<std::filesystem::path> kept_folders_;
  std::vector<std::filesystem::path> covered_folders_;
  platform::UniqueFd events_;
  platform::UniqueFd wake_;
  std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace velmora::app
