/*
 * Wraps std::filesystem calls in their error_code forms, so that a file system failure comes back
 * as an error or as false and not as an exception.
 */
#include "library/file_ops.hpp"

#include <system_error>

#include "platform/os_error.hpp"

namespace velmora::library {

core::Result<void> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return core::fail(platform::os_error_text(error));
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  // A path that cannot be examined also gives false, so false does not prove that nothing is
  // there.
  return std::filesystem::exists(path, error) && !error;
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && !error;
}

}  // namespace velmora::library
