#pragma once
// One-line settings files of the network code (network_proxy.txt,
// web_image_cache_dir.txt) are read whole and trimmed; they are written with
// storage::replace_file_durably, owner-only (FileAccess::own_secret) when
// they can hold credentials, as a proxy address can.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::net {

// More than a one-line setting ever holds.
inline constexpr std::uint64_t kMaxSettingFileBytes = 64 * 1024;

// The whole content trimmed of white space; nullopt when the file cannot be
// read, is no regular file or is longer than kMaxSettingFileBytes.
// `own_secret`: the file is one of the program's secrets at its own place
// (storage::secret_file_path), which every other reader refuses.
std::optional<std::string> read_setting_file(const std::filesystem::path& file, bool own_secret = false);

}  // namespace velmora::net
