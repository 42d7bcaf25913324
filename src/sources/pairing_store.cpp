/*
 * Keeps the browser extension's pairing secret on disk and derives from it the credential each
 * paired extension presents. At start-up the file is loaded or, when it has no usable token, a new
 * configuration is written before it is handed out. Credentials are computed from token, browser
 * and extension id on demand, so a new token invalidates all the earlier ones.
 */
#include "sources/pairing_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/json/record.hpp"
#include "core/sha.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "storage/atomic_write.hpp"
#include "platform/os_error.hpp"

namespace velmora::sources {
namespace fs = std::filesystem;
namespace {

core::Result<std::string> read_text_file(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail(platform::os_error_text(errno));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal has failed without moving any data, so it is simply tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::fail(platform::os_error_text(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!core::is_valid_utf8(text)) return core::fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

std::string pairing_key(Browser browser, std::string_view extension_id) {
  return std::string(browser_name(browser)) + ":" + std::string(extension_id);
}

core::Result<std::vector<std::uint8_t>> pairing_mac(std::string_view token, Browser browser,
                                                    std::string_view extension_id) {
  auto key = core::from_hex(token);
  VELMORA_TRY(key);
  // For Chrome and the id "abc" the message is "v1:chrome:abc", which ties the credential to one
  // browser and one extension.
  const std::string message = "v1:" + pairing_key(browser, extension_id);
  const auto mac = core::hmac_sha256(*key, core::byte_span(message));
  return std::vector<std::uint8_t>(mac.begin(), mac.end());
}

core::Result<std::string> pairing_credential(std::string_view token, Browser browser, std::string_view extension_id) {
  auto mac = pairing_mac(token, browser, extension_id);
  VELMORA_TRY(mac);
  return core::to_hex_lower(*mac);
}

void record_paired_extension(PairingConfig& config, Browser browser, std::string_view extension_id,
                             std::uint64_t now) {
  // Pairing again overwrites the entry under the same key, so an extension never appears twice and
  // only its latest time is kept.
  config.paired_extensions[pairing_key(browser, extension_id)] =
      PairedExtension{browser, std::string(extension_id), now};
}

PairingConfig new_pairing_config(core::Random& random) {
  return PairingConfig{random.hex(kNewPairingTokenBytes), {}, false};
}

std::string pairing_config_text(const PairingConfig& config) {
  return core::write_json(core::encode_json(config), core::JsonStyle::Pretty);
}

core::Result<void> write_pairing_config(const PairingConfig& config, const fs::path& path, core::Random& random) {
  // Owner-only from the first byte: the file holds the shared secret.
  return storage::replace_own_secret_durably(path, core::byte_span(pairing_config_text(config)), "unknown path",
                                             random);
}

core::Result<PairingConfig> load_or_create_pairing_config(const fs::path& path, core::Random& random) {
  std::error_code ec;
  // With the error code passed in, a missing file yields "not regular" instead of throwing, and
  // control falls through to creating one.
  if (fs::is_regular_file(fs::status(path, ec))) {
    auto text = read_text_file(path);
    // Read and decode failures return here; falling through would overwrite the file and lose its
    // pairings.
    VELMORA_TRY(text);
    auto config = core::decode_json_text<PairingConfig>(*text);
    VELMORA_TRY(config);
    // The length is that of the hex text: 32 digits are enough and stand for 16 key bytes, while a
    // new token has 64. A shorter token discards the whole configuration, pairings included.
    if (config->extension_pairing_token.size() >= kMinPairingTokenBytes) return config;
  }
  PairingConfig fresh = new_pairing_config(random);
  // Writing comes first, so a token that could not be stored is never handed out.
  if (auto written = write_pairing_config(fresh, path, random); !written) return std::unexpected(written.error());
  return fresh;
}

}  // namespace velmora::sources
