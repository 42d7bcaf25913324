#pragma once
// The pairing of the browser extension, kept in browser-extension.json in the
// application-data directory: the shared token, the extensions that paired
// and the set-up prompt flag. The file holds a secret, so it is written
// readable by its owner only, and replaced atomically (a crash leaves the old
// file or the new one, never a torn one).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record_table.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "sources/browser_extension_state.hpp"
#include "sources/installed_browsers.hpp"
#include "storage/secret_files.hpp"

namespace velmora::sources {

// In the data folder's secrets folder (storage::secret_file_path).
inline constexpr std::string_view kPairingFileName = storage::secret_file_name(storage::SecretFile::extension_pairing);
// A token shorter than this counts as none.
inline constexpr std::size_t kMinPairingTokenBytes = 32;
inline constexpr std::size_t kNewPairingTokenBytes = 32;

// The key of a paired extension: "<browser>:<extension id>".
std::string pairing_key(Browser browser, std::string_view extension_id);

// HMAC-SHA256 keyed by the hex-decoded token over "v1:<browser>:<extension
// id>": the credential a paired extension proves its messages with. The
// decoder's text when the token is not hexadecimal.
core::Result<std::vector<std::uint8_t>> pairing_mac(std::string_view token, Browser browser,
                                                    std::string_view extension_id);
// The same as 64 lower-case hex digits.
core::Result<std::string> pairing_credential(std::string_view token, Browser browser, std::string_view extension_id);

// Inserts or replaces the extension's entry, paired at `now` (Unix seconds).
void record_paired_extension(PairingConfig& config, Browser browser, std::string_view extension_id,
                             std::uint64_t now);

// A new token (32 bytes from `random` as 64 lower-case hex digits), no
// pairings, the prompt not dismissed.
PairingConfig new_pairing_config(core::Random& random);

// The file's text: two-space indentation, members in their fixed order, no
// line end after the closing brace.
std::string pairing_config_text(const PairingConfig& config);

// Creates the parent folder when missing, then replaces `path` with the text,
// mode 0600, through a temporary file in the same folder that is flushed and
// renamed over it (named from `random`). The system's error text on failure
// (nothing left behind).
core::Result<void> write_pairing_config(const PairingConfig& config, const std::filesystem::path& path,
                                        core::Random& random);

// Start-up loading: the file's configuration when it holds a token of at
// least 32 bytes; otherwise (no file, something other than a file, a short
// token) a new configuration, written to `path` first. An unreadable or
// invalid file is an error and stays untouched.
core::Result<PairingConfig> load_or_create_pairing_config(const std::filesystem::path& path, core::Random& random);

}  // namespace velmora::sources

template <>
struct velmora::core::JsonRecord<velmora::sources::PairedExtension> {
  using T = velmora::sources::PairedExtension;
  static constexpr std::string_view name = "PairedExtension";
  static constexpr auto fields = std::tuple{core::field("browser", &T::browser),
                                            core::field("extensionId", &T::extension_id),
                                            core::field("pairedAt", &T::paired_at)};
};

template <>
struct velmora::core::JsonRecord<velmora::sources::PairingConfig> {
  using T = velmora::sources::PairingConfig;
  static constexpr std::string_view name = "PairingConfig";
  static constexpr auto fields =
      std::tuple{core::field("extensionPairingToken", &T::extension_pairing_token),
                 core::field("pairedExtensions", &T::paired_extensions, core::default_if_missing),
                 core::field("setupPromptDismissed", &T::setup_prompt_dismissed, core::default_if_missing)};
};
