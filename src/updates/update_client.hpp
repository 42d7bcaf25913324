#pragma once
// The updater component: checks one manifest URL, downloads the package that
// manifest names for this platform with two progress callbacks, verifies the
// package's minisign signature with the configured public key, and installs
// exactly the verified bytes by running the installer program.
//
// Every HTTP client it builds goes through apply_updater_client_settings
// after its own settings, so a route's proxy is the only proxy used.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "updates/minisign.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::updates {

// The platform entry of a manifest this installation reads.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

// The client settings of one network route: the route's proxy (none for
// the direct route) with loopback and NO_PROXY hosts exempt; the time-outs
// are net::apply_updater_client_settings's (15 s to connect, 30 s between reads).
struct UpdaterClientSettings {
  std::optional<std::string> proxy;
  std::string no_proxy;  // "127.0.0.1,localhost,::1," + NO_PROXY / no_proxy
};

UpdaterClientSettings updater_client_settings(std::optional<std::string> proxy, std::string_view no_proxy_variable);
net::ClientConfig apply_updater_client_settings(const UpdaterClientSettings& settings, net::ClientConfig config);

// What a check found: the offered version and this platform's package.
struct UpdateHandle {
  std::string version;
  std::string installed_version;  // the running version the offer was compared with
  std::optional<std::uint64_t> size;  // the manifest's size of the package
  std::string download_url;
  std::string signature;
  UpdaterClientSettings settings;
  std::chrono::milliseconds timeout{0};
};

// A failed download. `network` marks a connection failure, a time-out or a
// broken body, after which another route may succeed.
struct DownloadFailure {
  std::string reason;
  bool network = false;
};

struct UpdaterOptions {
  std::string endpoint;
  std::chrono::milliseconds timeout{8'000};
  UpdaterClientSettings settings;
  std::optional<std::filesystem::path> ca_file;  // trust anchors of tests
};

// Per chunk: the chunk's length and the announced length when known.
using ChunkCallback = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> announced)>;
using FinishCallback = std::function<void()>;

// Reads the manifest at the endpoint: an update when its version is newer
// than `current_version` and it has this platform's url and signature;
// nothing when it is not newer; else the reason.
core::Result<std::optional<UpdateHandle>> check_for_update(const UpdaterOptions& options,
                                                           std::string_view current_version);

// Downloads the handle's package (bounded by handle.timeout; refused at an
// announced length above handle.size and at the first byte past it), then verifies
// its signature and the version the signature's trusted comment names
// ("version:<v>"): it must be the offered version, and newer than the
// installed one. The whole package, or why not.
std::expected<std::vector<std::uint8_t>, DownloadFailure> download_update(
    const UpdateHandle& handle, const MinisignPublicKey& key, const ChunkCallback& on_chunk,
    const FinishCallback& on_finish, const std::optional<std::filesystem::path>& ca_file = std::nullopt);

// Writes the package into `work_dir` and runs `installer` with its path and
// the version, waiting for it. With `temp_dir` the installer's own TEMP, TMP
// and TMPDIR name it; this process's environment never changes. An exit
// code other than 0 is the failure, with the first line the installer wrote
// on its standard error. The installer is started on `tree`.
core::Result<void> install_update(platform::ProcessTree& tree, const UpdateHandle& handle,
                                  std::span<const std::uint8_t> package,
                                  const std::filesystem::path& installer, const std::filesystem::path& work_dir,
                                  const std::optional<std::filesystem::path>& temp_dir);

}  // namespace velmora::updates
