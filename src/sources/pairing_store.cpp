#include "sources/pairing_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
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
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::fail(platform::os_error_text(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!core::is_valid_utf8(text)) return core::fail("stream did not contain valid UTF-8");
  return text;
}

// Everything up to the rename; the temporary file is gone again on failure.
core::Result<void> replace_file(const fs::path& path, std::string_view text) {
  const fs::path dir = path.parent_path();
  auto temp = platform::create_temp_file(dir.empty() ? fs::path(".") : dir, core::os_random());
  VELMORA_TRY(temp);
  auto written = [&]() -> core::Result<void> {
    if (::fchmod(temp->fd.get(), 0600) != 0) return core::fail(platform::os_error_text(errno));
    if (auto put = platform::write_all(temp->fd.get(), text); !put) return put;
    if (auto synced = platform::sync_file(temp->fd.get()); !synced) return synced;
    if (auto closed = temp->fd.close(); !closed) return closed;
    if (auto renamed = platform::rename_replacing(temp->path, path)) return core::fail(platform::os_error_text(renamed));
    return {};
  }();
  if (!written) {
    std::error_code ignored;
    fs::remove(temp->path, ignored);
    return written;
  }
  // The rename itself survives a power loss only once the folder is flushed.
  (void)platform::sync_directory(dir.empty() ? fs::path(".") : dir);
  return {};
}

}  // namespace

std::string pairing_key(Browser browser, std::string_view extension_id) {
  return std::string(browser_name(browser)) + ":" + std::string(extension_id);
}

PairingConfig new_pairing_config(core::Random& random) {
  return PairingConfig{random.hex(kNewPairingTokenBytes), {}, false};
}

std::string pairing_config_text(const PairingConfig& config) {
  return core::write_json(core::encode_json(config), core::JsonStyle::Pretty);
}

core::Result<void> write_pairing_config(const PairingConfig& config, const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return core::fail(platform::os_error_text(ec));
  }
  return replace_file(path, pairing_config_text(config));
}

core::Result<PairingConfig> load_or_create_pairing_config(const fs::path& path, core::Random& random) {
  std::error_code ec;
  if (fs::is_regular_file(fs::status(path, ec))) {
    auto text = read_text_file(path);
    VELMORA_TRY(text);
    auto config = core::decode_json_text<PairingConfig>(*text);
    VELMORA_TRY(config);
    if (config->extension_pairing_token.size() >= kMinPairingTokenBytes) return config;
  }
  PairingConfig fresh = new_pairing_config(random);
  if (auto written = write_pairing_config(fresh, path); !written) return std::unexpected(written.error());
  return fresh;
}

}  // namespace velmora::sources
