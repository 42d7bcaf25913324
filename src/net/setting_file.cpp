#include "net/setting_file.hpp"

#include "core/text.hpp"
#include "storage/file_io.hpp"

namespace velmora::net {

namespace {

// A regular file only, and a short one: a pipe put in a setting's place
// must not stall every lookup.
std::optional<std::string> trimmed(std::expected<std::string, std::error_code> content) {
  if (!content) return std::nullopt;
  return std::string(core::trim_unicode(*content));
}

}  // namespace

std::optional<std::string> read_setting_file(const std::filesystem::path& file,
                                             const platform::KeptFromChildren& kept) {
  return trimmed(storage::read_file_bytes(file, kept, kMaxSettingFileBytes));
}

std::optional<std::string> read_own_secret_setting_file(const std::filesystem::path& file) {
  return trimmed(storage::read_own_secret_bytes(file, kMaxSettingFileBytes));
}

}  // namespace velmora::net
