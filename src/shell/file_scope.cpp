#include "shell/file_scope.hpp"

namespace velmora::shell {

std::filesystem::path FileSystemScope::key(const std::filesystem::path& path) {
  std::error_code ignored;
  const auto absolute = std::filesystem::absolute(path, ignored);
  return (absolute.empty() ? path : absolute).lexically_normal();
}

void FileSystemScope::allow(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  allowed_.insert(key(path));
}

bool FileSystemScope::allows(const std::filesystem::path& path) const {
  if (path.empty()) return false;
  std::lock_guard lock(mutex_);
  return allowed_.contains(key(path));
}

}  // namespace velmora::shell
