/*
 * Reads and replaces whole store files, keeping a file that does not exist apart from one that
 * cannot be read.
 */
#include "harness/store_file.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/json/write.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"

namespace velmora::harness {

core::Result<std::optional<std::string>> read_store_file(const std::filesystem::path& file) {
  std::error_code ec;
  // A plain miss leaves `ec` clear and gives the empty optional; a set `ec` means the check itself
  // failed.
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return core::fail(platform::os_error_text(ec));
    return std::optional<std::string>();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return core::fail(platform::os_error_text(errno ? errno : EACCES));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return core::fail(platform::os_error_text(EIO));
  return std::optional<std::string>(bytes.str());
}

core::Result<void> save_store_file(const std::filesystem::path& file, const core::Json& object) {
  auto twin = file;
  // "a.json" gets the twin "a.pending" in the same folder, so stores there need names that differ
  // before the extension.
  twin.replace_extension("pending");
  return storage::replace_file_via(twin, file, core::write_json(object));
}

}  // namespace velmora::harness
