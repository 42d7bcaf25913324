#pragma once
// The user's own proxy setting: one line of text in network_proxy.txt in the
// application-data directory's secrets folder (storage::secret_file_path: the
// address may carry a user name and password), holding a normalised proxy URL. No file means
// no setting. Read anew by every lookup, so a change reaches the next client.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/random.hpp"
#include "core/result.hpp"
#include "storage/secret_files.hpp"

namespace velmora::net {

inline constexpr std::string_view kProxySettingFile = storage::secret_file_name(storage::SecretFile::network_proxy);

// The stored URL, trimmed; "" when the file is missing or unreadable.
std::string read_network_proxy_setting(const std::filesystem::path& app_data_dir);

// Stores the normalised form of `text` and answers it, or clears the setting
// for "", "auto" and "system" and answers "". Fails with "代理地址无效" for a
// text that is no proxy address. `random` names the file's temporary twin.
core::Result<std::string> store_network_proxy_setting(const std::filesystem::path& app_data_dir,
                                                      std::string_view text, core::Random& random);

// Whether the HTTP client can use `url` as a proxy address.
bool is_usable_proxy_address(const std::string& url);

}  // namespace velmora::net
