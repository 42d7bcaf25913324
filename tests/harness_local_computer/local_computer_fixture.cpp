/*
 * Sets up the folders and mount table that the local computer tests share. One table text is used
 * twice: parsed into memory for direct calls to the path rules, and written to a file that the
 * tool's options name. The helpers write test files and find leftover twins.
 */
#include "local_computer_fixture.hpp"

#include <fstream>

namespace velmora::harness::local_computer::testing {

LocalDisk::LocalDisk() {
  std::filesystem::create_directory(dir / "net");
  std::filesystem::create_directory(dir / "ram");
  const auto table =
      "/dev/vda / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "server:/share " +
      text("net") +
      " nfs4 rw 0 0\n"
      "tmpfs " +
      text("ram") + " tmpfs rw 0 0\n";
  mounts = parse_mount_table(table);
  options.mounts_file = dir / "mounts";
  write_file(options.mounts_file, table);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // Opening this way empties an existing file, so a test can replace the mount table.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::vector<std::string> leftover_twins(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".davore-")) names.push_back(name);
  }
  return names;
}

}  // namespace velmora::harness::local_computer::testing
