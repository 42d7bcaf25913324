#pragma once
// The mounted file systems as /proc/self/mounts lists them, and which of them
// count as the machine's own disks: the Linux form of the drive letters and
// drive types the local computer tool is limited to.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::harness::local_computer {

inline constexpr std::string_view kProcMounts = "/proc/self/mounts";

struct MountEntry {
  std::string device;
  std::filesystem::path mount_point;
  std::string type;
};

// One entry per well-formed line, in the file's order; the octal escapes the
// kernel writes for space, tab, newline and backslash are decoded.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The system's error text when the file cannot be read.
core::Result<std::vector<MountEntry>> read_mount_table(const std::filesystem::path& file);

// File systems on fixed or removable disks. Network shares, optical media,
// RAM-backed (tmpfs, ramfs) and pseudo file systems are not.
bool is_local_disk_type(std::string_view type);

// The mount a lexically normal absolute path lies on: the longest mount point
// that is a component-wise prefix, the later entry when one is mounted over
// another. nullptr when none is.
const MountEntry* mount_of(const std::vector<MountEntry>& mounts, const std::filesystem::path& path);

}  // namespace velmora::harness::local_computer
