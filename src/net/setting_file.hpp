#pragma once
// One-line settings files of the network code (network_proxy.txt,
// web_image_cache_dir.txt) are read whole and trimmed; they are written with
// storage::replace_file_durably, or owner-only (replace_own_secret_durably) when
// they can hold credentials, as a proxy address can.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/kept_from_children.hpp"

namespace velmora::net {

// More than a one-line setting ever holds.
inline constexpr std::uint64_t kMaxSettingFileBytes = 64 * 1024;

// The whole content trimmed of white space; nullopt when the file cannot be
// read, is no regular file, is longer than kMaxSettingFileBytes or is one
// of the secrets `kept` holds (a link planted at the setting's name).
std::optional<std::string> read_setting_file(const std::filesystem::path& file, const platform::KeptFromChildren& kept);
// The same for one of the program's secrets at its own place
// (storage::secret_file_path), which every other reader refuses.
std::optional<std::string> read_own_secret_setting_file(const std::filesystem::path& file);

}  // namespace velmora::net
