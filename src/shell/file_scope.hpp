#pragma once
// The file-system scope: the local paths the front end may have the native
// side write to. The save-as dialog adds the path the user chose; commands
// that write to a path the front end names check it here first, so a page
// can never make the application write anywhere the user did not pick.
#include <filesystem>
#include <mutex>
#include <set>

namespace velmora::shell {

class FileSystemScope {
 public:
  // Allows `path` (compared in its lexically normal absolute form).
  void allow(const std::filesystem::path& path);
  bool allows(const std::filesystem::path& path) const;

 private:
  static std::filesystem::path key(const std::filesystem::path& path);

  mutable std::mutex mutex_;
  std::set<std::filesystem::path> allowed_;
};

}  // namespace velmora::shell
