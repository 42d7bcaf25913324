#pragma once
// One open folder being enumerated, for list and inspect: entries in the
// order the file system gives them (without "." and ".."), their own metadata
// (links are not followed), and sub-folders opened relative to it so a
// folder swapped for a link meanwhile is not entered.
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace velmora::harness::local_computer {

class OpenFolder {
 public:
  // The system's error text when the folder cannot be opened.
  static core::Result<OpenFolder> open(const std::filesystem::path& path);
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  // The next entry's name; none at the end (or once the enumeration fails).
  std::optional<std::string> next();
  std::optional<struct stat> metadata(const std::string& name) const;
  core::Result<OpenFolder> open_child(const std::string& name) const;

 private:
  explicit OpenFolder(DIR* dir) : dir_(dir) {}
  static core::Result<OpenFolder> adopt(int fd);
  DIR* dir_ = nullptr;
};

}  // namespace velmora::harness::local_computer
