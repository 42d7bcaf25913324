/*
 * Reads a mount table in the format of /proc/mounts and answers which mount a path lies on and
 * whether a file system type counts as a local disk. read_mount_table loads the text and
 * parse_mount_table turns it into entries in file order. mount_of relies on that order, since a
 * later mount covers an earlier one at the same place.
 */
#include "harness/local_computer/mount_table.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/os_error.hpp"

namespace velmora::harness::local_computer {
namespace {

// The kernel writes " ", "\t", "\n" and "\" inside a field as "\ooo".
std::string decode_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    // "\040" gives 0, 4 and 0, so 4 << 3 = 32, a space. A backslash without three octal digits
    // after it is kept as it is.
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

constexpr std::array kLocalDiskTypes = {
    "apfs", "bcachefs", "btrfs",  "exfat", "ext2",  "ext3",    "ext4",     "f2fs", "fuseblk", "hfs", "hfsplus",
    "jfs",  "msdos",    "nilfs2", "ntfs",  "ntfs3", "overlay", "reiserfs", "vfat", "xfs",     "zfs",
};

}  // namespace

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> entries;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string device, mount_point, type;
    // Fields are split at blanks before decoding, so an escaped space stays inside its field.
    // Lines with fewer than three fields or a mount point that is not absolute are dropped.
    if (!(fields >> device >> mount_point >> type) || mount_point.empty() || mount_point.front() != '/') continue;
    entries.push_back({decode_mount_field(device), decode_mount_field(mount_point), decode_mount_field(type)});
  }
  return entries;
}

core::Result<std::vector<MountEntry>> read_mount_table(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return core::fail(platform::os_error_text(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return core::fail(platform::os_error_text(errno));
  return parse_mount_table(text.str());
}

bool is_local_disk_type(std::string_view type) {
  return std::ranges::find(kLocalDiskTypes, type) != kLocalDiskTypes.end();
}

const MountEntry* mount_of(const std::vector<MountEntry>& mounts, const std::filesystem::path& path) {
  const MountEntry* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& entry : mounts) {
    auto normal = entry.mount_point.lexically_normal();
    if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();  // "/a/" is "/a"
    // Compares whole names, not characters: "/a" holds "/a/b" but not "/ab".
    const auto [mount_end, path_end] = std::ranges::mismatch(normal, path);
    if (mount_end != normal.end()) continue;
    const auto depth = static_cast<std::size_t>(std::distance(normal.begin(), normal.end()));
    // The deepest mount wins: for "/home/u", "/home" (depth 2) beats "/" (depth 1). At equal depth
    // >= lets the later entry win.
    if (!best || depth >= best_depth) {
      best = &entry;
      best_depth = depth;
    }
  }
  return best;
}

}  // namespace velmora::harness::local_computer
