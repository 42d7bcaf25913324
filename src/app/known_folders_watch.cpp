/*
 * Follows the list of known data folders and keeps the secrets of each newly listed one from this
 * run's children. Two paths lead to the same reading of the list: the refresh hook called from the
 * process tree's record, and the watch's own thread, woken by inotify. The hook only records a
 * folder for later children; the thread also covers it in sandboxes already running. Two lists
 * under one mutex remember how far each folder has come.
 */
#include "app/known_folders_watch.hpp"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iostream>

#include "platform/file_change_watch.hpp"
#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "platform/sandbox_covers.hpp"
#include "shell/single_instance.hpp"
#include "storage/known_data_folders.hpp"
#include "storage/secret_files.hpp"

namespace velmora::app {

namespace fs = std::filesystem;

void keep_other_data_folder(const fs::path& folder, platform::KeptFromChildren& kept) {
  kept.keep_folder(storage::secrets_folder(folder));
  kept.keep_path(folder / shell::kInstanceLockName);
}

core::Result<std::unique_ptr<KnownFoldersWatch>> KnownFoldersWatch::start(fs::path list_root,
                                                                         std::vector<fs::path> known,
                                                                         platform::ProcessTree& tree) {
  // Non-blocking, so that the loop emptying the queue ends when nothing is left instead of waiting
  // there.
  platform::UniqueFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!events) return core::fail("inotify: " + platform::os_error_text(errno));
  platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return core::fail("eventfd: " + platform::os_error_text(errno));
  // The list is replaced by a rename (or written in place by an older run).
  const fs::path folder = storage::known_data_folders_folder(list_root);
  if (::inotify_add_watch(events.get(), folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DONT_FOLLOW) < 0) {
    return core::fail("inotify: " + platform::os_error_text(errno));
  }
  auto watch = std::unique_ptr<KnownFoldersWatch>(
      new KnownFoldersWatch(std::move(list_root), std::move(known), tree, std::move(events), std::move(wake)));
  tree.kept().set_refresh([at = watch.get()] { at->keep_listed(); });  // cleared before the watch goes
  return watch;
}

// `known` is copied into the first list before it is moved into the second; that holds because
// members are initialised in the order of their declaration.
KnownFoldersWatch::KnownFoldersWatch(fs::path list_root, std::vector<fs::path> known,
                                     platform::ProcessTree& tree, platform::UniqueFd events,
                                     platform::UniqueFd wake)
    : list_root_(std::move(list_root)),
      kept_(tree.kept()),
      tree_(tree),
      kept_folders_(known),
      // No child ran before the start's keep.
      covered_folders_(std::move(known)),
      events_(std::move(events)),
      wake_(std::move(wake)),
      thread_([this] {
        // What was listed between the start's read and the watch.
        take_new_folders();
        // The inotify watch was added before this thread started, so a change made during the
        // first reading is already queued and ends the first wait.
        watch();
      }) {}

KnownFoldersWatch::~KnownFoldersWatch() {
  // The hook holds a bare pointer to this object, so it is cleared first. The thread is then woken
  // and joined before the members it uses are destroyed.
  kept_.set_refresh({});
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void KnownFoldersWatch::watch() {
  alignas(inotify_event) char buffer[4096];
  while (platform::wait_for_notices(events_.get(), wake_.get())) {
    // Whatever the notice (the list, another file of the folder, a lost
    // queue), the list is read again: it is small.
    while (::read(events_.get(), buffer, sizeof buffer) > 0) {
    }
    take_new_folders();
  }
}

void KnownFoldersWatch::keep_listed() {
  auto listed = storage::known_data_folders(list_root_);
  // The hook and the thread may get here together; the lock makes the search and the addition one
  // step, so a folder is recorded once.
  const std::scoped_lock lock(mutex_);
  for (auto& folder : listed) {
    if (std::ranges::find(kept_folders_, folder) != kept_folders_.end()) continue;
    keep_other_data_folder(folder, kept_);
    kept_folders_.push_back(std::move(folder));
  }
}

void KnownFoldersWatch::take_new_folders() {
  keep_listed();
  std::vector<fs::path> covers;
  {
    const std::scoped_lock lock(mutex_);
    // Compared with the covered list, not with what keep_listed just added: a folder the hook
    // recorded a moment earlier is no longer new there, yet still has to be covered.
    for (const auto& folder : kept_folders_) {
      if (std::ranges::find(covered_folders_, folder) != covered_folders_.end()) continue;
      covers.push_back(storage::secrets_folder(folder));
      covers.push_back(folder / shell::kInstanceLockName);
      covered_folders_.push_back(folder);
    }
  }
  // Runs after the lock is released, so a child's start that refreshes the record need not wait
  // for the sandboxes.
  if (const auto failed = platform::cover_in_running_sandboxes(tree_, covers); failed != 0) {
    std::cerr << "velmora: a new data folder's secrets could not be covered in " << failed
              << " running sandbox(es)" << std::endl;
  }
}

}  // namespace velmora::app
