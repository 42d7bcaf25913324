#include "net/setting_file.hpp"

#include "core/text.hpp"
#include "storage/file_io.hpp"

namespace velmora::net {

std::optional<std::string> read_setting_file(const std::filesystem::path& file, bool own_secret) {
  // A regular file only, and a short one: a pipe put in a setting's place
  // must not stall every lookup.
  auto content = own_secret ? storage::read_own_secret_bytes(file, kMaxSettingFileBytes)
                            : storage::read_file_bytes(file, platform::PathOrigin::own(), kMaxSettingFileBytes);
  if (!content) return std::nullopt;
  return std::string(core::trim_unicode(*content));
}

}  // namespace velmora::net
