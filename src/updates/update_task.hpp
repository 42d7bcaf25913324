#pragma once
// One application update: the manifest check over every endpoint and
// network route, then the download sources in turn (each through the
// updater component pointed at a one-shot loopback copy of the manifest),
// the length and SHA-256 checks, and the installer. Every step is an
// "app-update-progress" event and an "[app-update] ..." line on `log`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "net/effective_proxy.hpp"
#include "updates/update_progress.hpp"

namespace velmora::platform {
class ProcessTree;
}
namespace velmora::shell {
class AppHandle;
}

namespace velmora::updates {

// A JSON file whose "endpoints" replace the configuration's manifest
// endpoints (a mirror, a test server). The public key and the installer are
// always this build's: what an endpoint offers is accepted only when signed
// with the key the build names.
inline constexpr std::string_view kUpdaterConfigVariable = "VELMORA_UPDATER_CONFIG";

struct UpdateRoute {
  std::string label;
  std::optional<std::string> proxy;  // none: the direct route
};

// Everything one run reads from its surroundings.
struct UpdateEnvironment {
  std::string config_text;  // a document holding plugins.updater
  std::string current_version;
  std::filesystem::path installer;
  std::vector<UpdateRoute> routes;
  std::string no_proxy_variable;  // NO_PROXY, else no_proxy, else ""
  std::optional<std::filesystem::path> local_data_dir;  // for the update cache
  std::optional<std::filesystem::path> ca_file;
  std::function<void(const AppUpdateProgress&)> emit;
  core::Random* random = nullptr;  // names the cache's entries; always set
  // Starts the installer and keeps the manifest's hand-over port from the
  // children; always set.
  platform::ProcessTree* tree = nullptr;
};

struct AppUpdateOutcome {
  bool available = false;
  std::optional<std::string> version;
  bool installed = false;
};

struct UpdateTimeouts {
  std::chrono::milliseconds check{8'000};
  std::chrono::milliseconds download{120'000};
};
// The command's values with their defaults and bounds.
UpdateTimeouts bounded_timeouts(std::optional<std::uint64_t> check_ms, std::optional<std::uint64_t> download_ms);

// The routes of one run: the effective proxy, the system proxy after a
// manual one when it differs, then the direct route ("直连").
std::vector<UpdateRoute> update_request_routes(const std::optional<net::EffectiveProxy>& proxy,
                                               const std::optional<std::string>& system_proxy);

// The local manifest: the source URL as the top-level url and in every
// platform entry that is an object.
core::Json local_manifest(const core::Json& manifest, const std::string& source_url);

core::Result<AppUpdateOutcome> run_app_update(const UpdateEnvironment& environment, std::string progress_id,
                                              UpdateTimeouts timeouts, std::ostream& log);

// The environment of the running application.
UpdateEnvironment update_environment(const shell::AppHandle& app);

// The configuration document the updater reads: `embedded` with its
// plugins.updater.endpoints replaced by the "endpoints" of the file
// kUpdaterConfigVariable names (its text, when the variable is set; an
// unreadable file is ""). Nothing else of the file is read.
std::string updater_config_text(std::string_view embedded, std::optional<std::string_view> endpoints_file_text);

// The installer of the tree `executable` belongs to: an installed tree's
// share/velmora/updater/install-update, else the build tree's
// resources/updater/install-update.
std::filesystem::path bundled_update_installer(const std::filesystem::path& executable);

}  // namespace velmora::updates

template <>
struct velmora::core::JsonRecord<velmora::updates::AppUpdateOutcome> {
  using T = velmora::updates::AppUpdateOutcome;
  static constexpr std::string_view name = "AppUpdateOutcome";
  static constexpr auto fields = std::tuple{core::field("available", &T::available),
                                            core::field("version", &T::version),
                                            core::field("installed", &T::installed)};
};
