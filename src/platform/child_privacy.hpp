#pragma once
// What the program keeps from its confined children besides the desktop
// session: its data folder's secrets folder, which holds every file with a
// credential (storage/secret_files.hpp lists them), the secrets folders of
// every other data folder of the user it knows of, the folders where this
// user's instances keep their sockets and address files, and any other path
// a child must not reach (instance locks, the address file).
// Registered at start, before the first child; the sandbox reads them at
// every start of a confined child, and the program's own readers of paths a
// user or a model picked refuse what lies there (platform/secret_guard).
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::platform {

struct ChildPrivacy {
  std::filesystem::path data_folder;     // empty: none registered
  std::filesystem::path secrets_folder;  // inside data_folder; no child sees what it holds
  std::vector<std::filesystem::path> hidden_paths;
  // Folders covered whole: other data folders' secrets folders, the
  // instances' socket folders.
  std::vector<std::filesystem::path> hidden_folders;
};

// The data folder and its secrets folder (made before the first child starts).
void keep_secrets_from_children(const std::filesystem::path& data_folder, const std::filesystem::path& secrets_folder);
// One more path (a socket or a file) no confined child reaches.
void keep_path_from_children(const std::filesystem::path& path);
// One more folder no confined child sees into (covered whole, also what is
// made in it later; a folder missing when a child starts is not covered for
// it, so the caller makes it first where it can).
void keep_folder_from_children(const std::filesystem::path& folder);

ChildPrivacy child_privacy();

// Makes the registered secrets folder (and the data folder) when missing,
// owner-only, so a confined child about to start has it covered before any
// secret is written there. Nothing when none is registered or it exists.
void make_secrets_folder_for_children();

}  // namespace velmora::platform
