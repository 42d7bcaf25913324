#pragma once
// A temporary folder and a mount table that says which of its sub-folders
// lie on a local disk, whatever disk the system's temporary folder is on.
#include <filesystem>
#include <string>
#include <vector>

#include "harness/local_computer/local_computer_tool.hpp"
#include "harness/local_computer/mount_table.hpp"
#include "support/files.hpp"

namespace velmora::harness::local_computer::testing {

struct LocalDisk {
  LocalDisk();
  test::TempDir dir;
  // "/" is ext4; <dir>/net an NFS share, <dir>/ram a tmpfs (both made).
  std::vector<MountEntry> mounts;
  // The same table as /proc/self/mounts writes it, for the tool.
  LocalComputerOptions options;

  std::filesystem::path operator/(std::string_view name) const { return dir / name; }
  std::string text(std::string_view name) const { return (dir / name).string(); }
};

void write_file(const std::filesystem::path& path, std::string_view content);
// Names in a folder that begin with ".davore-" (temporary twins left behind).
std::vector<std::string> leftover_twins(const std::filesystem::path& folder);

}  // namespace velmora::harness::local_computer::testing
