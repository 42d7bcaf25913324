#pragma once
// What the program keeps from its confined children besides the desktop
// session: its data folder's secret files (the cloud session's tokens, the
// extension pairing secret) and any path of its own a child must not reach
// (the single-instance socket when it lives outside the runtime folder).
// Registered at start, before the first child; the sandbox reads them at
// every start of a confined child.
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::platform {

struct ChildPrivacy {
  std::filesystem::path data_folder;        // empty: none registered
  std::vector<std::string> secret_names;    // entries of data_folder no child sees
  std::vector<std::filesystem::path> hidden_paths;
};

// The data folder and the names of its entries that no child sees.
void keep_secrets_from_children(const std::filesystem::path& data_folder, std::vector<std::string> secret_names);
// One more path (a socket or a file) no confined child reaches.
void keep_path_from_children(const std::filesystem::path& path);

ChildPrivacy child_privacy();

}  // namespace velmora::platform
