#pragma once
// What the program keeps from its confined children besides the desktop
// session, owned by the process tree (`ProcessTree::kept`):
// - the ports its listeners are bound to, from the moment each opens until
//   it closes (Landlock's TCP connect rules, and pasta never forwards one);
// - its data folder's secrets folder, which holds every file with a
//   credential (storage/secret_files.hpp lists them), the secrets folders of
//   every other data folder of the user it knows of, the folders where this
//   user's instances keep their sockets and address files, and any other
//   path a child must not reach (instance locks, the address file).
// The paths are kept at start, before the first child, and what another
// instance lists later as it appears (refresh, before each confined start);
// the sandbox reads all of it at every start of a confined child, and every
// reader and writer of a file of the program refuses what lies there
// (platform/secret_guard).
//
// Safe from any thread. Each half has a lock of its own, held only while
// its lists are copied or changed: nothing here waits for a child, a fork
// or the tree, so a listener's open or close never waits behind a start.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace velmora::platform {

// The paths kept, as one start of a child sees them.
struct ChildPrivacy {
  std::filesystem::path data_folder;     // empty: none kept
  std::filesystem::path secrets_folder;  // inside data_folder; no child sees what it holds
  std::vector<std::filesystem::path> hidden_paths;
  // Folders covered whole: other data folders' secrets folders, the
  // instances' socket folders.
  std::vector<std::filesystem::path> hidden_folders;
};

// Makes the secrets folder of `kept` (and its data folder) when missing,
// owner-only, so a confined child about to start has it covered before any
// secret is written there. Nothing when none is kept or it exists.
void make_secrets_folder(const ChildPrivacy& kept);

class KeptFromChildren {
 public:
  KeptFromChildren() = default;
  KeptFromChildren(const KeptFromChildren&) = delete;
  KeptFromChildren& operator=(const KeptFromChildren&) = delete;

  // A port one of the program's listeners is bound to (any address); 0 is
  // no port.
  void keep_port(std::uint16_t port);
  // The listener on `port` has closed: children started from now on may
  // connect to that port (elsewhere) again.
  void release_port(std::uint16_t port);
  // Every kept port, in no order, for a child that starts now.
  std::vector<std::uint16_t> ports() const;

  // The data folder and its secrets folder (made before the first child
  // starts); empty paths keep none.
  void keep_secrets(const std::filesystem::path& data_folder, const std::filesystem::path& secrets_folder);
  // One more path (a socket or a file) no confined child reaches.
  void keep_path(const std::filesystem::path& path);
  // One more folder no confined child sees into (covered whole, also what
  // is made in it later; a folder missing when a child starts is not
  // covered for it, so the caller makes it first where it can).
  void keep_folder(const std::filesystem::path& folder);
  ChildPrivacy privacy() const;

  // What the spawner runs before each confined start, so that what was
  // added elsewhere since (a data folder another instance listed) is kept
  // from that child too; none by default. Set and cleared by its owner;
  // a clear waits for a run in progress.
  void set_refresh(std::function<void()> refresh);
  void refresh() const;

 private:
  mutable std::mutex ports_mutex_;
  std::vector<std::uint16_t> ports_;
  mutable std::mutex privacy_mutex_;
  ChildPrivacy privacy_;
  mutable std::mutex refresh_mutex_;
  std::function<void()> refresh_;
};

}  // namespace velmora::platform
