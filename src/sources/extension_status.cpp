#include "sources/extension_status.hpp"

#include <array>
#include <fstream>
#include <sstream>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "platform/os_error.hpp"
#include "platform/system_services.hpp"
#include "sources/bridge_messages.hpp"
#include "sources/pairing_store.hpp"

namespace velmora::sources {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kOutdatedMessage = "网页采集插件需要更新";
constexpr std::string_view kNotRunningMessage = "本地配对服务尚未初始化";
constexpr std::array<std::string_view, 3> kResourceCandidates = {"browser-extension", "browser-extension/build",
                                                                 "_up_/browser-extension/build"};
constexpr std::array<Browser, 2> kBrowsers = {Browser::Chrome, Browser::Edge};

core::Json optional_json(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

core::Json install_info(Browser browser, const InstalledBrowser& found) {
  return core::Json{{"browser", browser_name(browser)},
                    {"installed", found.installed},
                    {"executablePath", found.executable ? core::Json(found.executable->string()) : core::Json(nullptr)},
                    {"version", found.version.empty() ? core::Json(nullptr) : core::Json(found.version)},
                    {"extensionSupported", found.installed}};
}

core::Json connection_status(Browser browser, bool installed, const BridgeRuntime& runtime, std::uint64_t now) {
  ExtensionState state = ExtensionState::browser_not_installed;
  std::optional<std::string> message;
  core::Json id = nullptr, version = nullptr, last_seen = nullptr;
  if (!installed) {
    state = ExtensionState::browser_not_installed;
  } else if (const auto connection = runtime.connections.find(browser); connection != runtime.connections.end()) {
    id = connection->second.extension_id;
    version = connection->second.extension_version;
    last_seen = connection->second.last_seen;
    const std::uint64_t age = now > connection->second.last_seen ? now - connection->second.last_seen : 0;
    if (connection->second.outdated) {
      state = ExtensionState::outdated;
      message = std::string(kOutdatedMessage);
    } else {
      state = age < kConnectedSeconds ? ExtensionState::connected : ExtensionState::temporarily_disconnected;
    }
  } else if (const auto pending = runtime.pending.find(browser);
             pending != runtime.pending.end() && pending->second.expires_at > now) {
    state = pending->second.status;
    message = pending->second.message;
  } else if (runtime.port) {
    state = ExtensionState::extension_not_installed;
  } else if (runtime.last_error) {
    state = ExtensionState::error;
    message = runtime.last_error;
  } else {
    state = ExtensionState::not_detected;
    message = std::string(kNotRunningMessage);
  }
  return core::Json{{"browser", browser_name(browser)}, {"status", extension_state_name(state)},
                    {"extensionId", id},                {"extensionVersion", version},
                    {"lastSeen", last_seen},            {"message", optional_json(message)}};
}

core::Result<void> remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return core::fail(platform::os_error_text(ec));
  return {};
}

core::Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail(platform::os_error_text(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

core::Result<void> rewrite_manifest(const fs::path& manifest) {
  auto text = read_whole(manifest);
  VELMORA_TRY(text);
  auto value = core::parse_json(*text);
  VELMORA_TRY(value);
  strip_src_prefix(*value);
  std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
  out << core::write_json(*value, core::JsonStyle::Pretty, core::KeyOrder::Ascending) << "\n";
  out.close();
  if (!out) return core::fail(platform::os_error_text(errno));
  return {};
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::string_view extension_state_name(ExtensionState state) {
  switch (state) {
    case ExtensionState::not_detected: return "not_detected";
    case ExtensionState::browser_not_installed: return "browser_not_installed";
    case ExtensionState::extension_not_installed: return "extension_not_installed";
    case ExtensionState::installing: return "installing";
    case ExtensionState::waiting_for_browser_confirmation: return "waiting_for_browser_confirmation";
    case ExtensionState::waiting_for_pairing: return "waiting_for_pairing";
    case ExtensionState::connected: return "connected";
    case ExtensionState::temporarily_disconnected: return "temporarily_disconnected";
    case ExtensionState::outdated: return "outdated";
    case ExtensionState::error: return "error";
  }
  return "error";
}

core::Result<core::Json> build_extension_status(BrowserExtensionManager& manager, std::uint64_t now,
                                                std::optional<std::string_view> search_path) {
  const std::array<InstalledBrowser, 2> found = {detect_installed_browsers(Browser::Chrome, search_path),
                                                 detect_installed_browsers(Browser::Edge, search_path)};
  auto runtime = manager.bridge_runtime.lock();
  VELMORA_TRY(runtime);
  core::Json browsers = core::Json::array();
  core::Json extensions = core::Json::array();
  for (std::size_t i = 0; i < kBrowsers.size(); ++i) {
    browsers.push_back(install_info(kBrowsers[i], found[i]));
    extensions.push_back(connection_status(kBrowsers[i], found[i].installed, **runtime, now));
  }
  const BridgeRuntime& state = **runtime;
  return core::Json{
      {"browsers", std::move(browsers)},
      {"extensions", std::move(extensions)},
      {"bridgePort", state.port ? core::Json(*state.port) : core::Json(nullptr)},
      {"protocolVersion", kBridgeProtocolVersion},
      {"desktopVersion", kDesktopVersion},
      {"preparedExtensionPath",
       state.prepared_extension_path ? core::Json(state.prepared_extension_path->string()) : core::Json(nullptr)}};
}

void strip_src_prefix(core::Json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.starts_with("src/")) text.erase(0, 4);
  } else if (value.is_structured()) {
    for (auto& element : value) strip_src_prefix(element);
  }
}

core::Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return core::fail(platform::os_error_text(ec));
  fs::directory_iterator entries(source, ec);
  if (ec) return core::fail(platform::os_error_text(ec));
  for (const auto& entry : entries) {
    const fs::path target = destination / entry.path().filename();
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (auto copied = copy_dir_recursive(entry.path(), target); !copied) return copied;
      continue;
    }
    fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
    if (ec) return core::fail(platform::os_error_text(ec));
  }
  return {};
}

core::Result<fs::path> prepare_extension_files(BrowserExtensionManager& manager, const fs::path& resource_dir,
                                               const fs::path& app_data_dir) {
  std::optional<fs::path> source;
  if (!resource_dir.empty()) {
    for (const auto candidate : kResourceCandidates) {
      if (is_file(resource_dir / candidate / "manifest.json")) {
        source = resource_dir / candidate;
        break;
      }
    }
  }
  if (!source) return core::fail(std::string(kNoExtensionResourcesText));
  if (app_data_dir.empty()) return core::fail("unknown path");
  const fs::path root = app_data_dir / "browser-extension" / "development";
  const fs::path target = root / "src";
  std::error_code ec;
  if (fs::exists(root, ec)) {
    if (auto removed = remove_tree(root); !removed) return std::unexpected(removed.error());
  }
  if (auto copied = copy_dir_recursive(*source, target); !copied) return std::unexpected(copied.error());
  const fs::path inner = target / "src";
  if (fs::is_directory(fs::symlink_status(inner, ec))) {
    if (auto copied = copy_dir_recursive(inner, target); !copied) return std::unexpected(copied.error());
    if (auto removed = remove_tree(inner); !removed) return std::unexpected(removed.error());
    if (auto rewritten = rewrite_manifest(target / "manifest.json"); !rewritten) {
      return std::unexpected(rewritten.error());
    }
  }
  if (!is_file(target / "manifest.json")) return core::fail(std::string(kPreparedWithoutManifestText));
  auto runtime = manager.bridge_runtime.lock();
  VELMORA_TRY(runtime);
  (*runtime)->prepared_extension_path = target;
  return target;
}

core::Result<void> reveal_prepared_manifest(const shell::AppHandle& app, const fs::path& folder) {
  if (!is_file(folder / "manifest.json")) return core::fail(std::string(kRevealWithoutManifestText));
  // The desktop's file manager shows the folder that holds the manifest; it
  // may stay in the foreground, and the inline command never waits for it.
  return app.services().opener()->start(folder.string());
}

core::Result<void> dismiss_setup_prompt(BrowserExtensionManager& manager, core::Random& random) {
  std::optional<fs::path> path;
  {
    auto snapshot = manager.pairing_file.lock();
    VELMORA_TRY(snapshot);
    path = **snapshot;
  }
  if (!path) return core::fail(std::string(kPairingNotReadyText));
  auto pairing = manager.pairing.lock();
  VELMORA_TRY(pairing);
  if (!**pairing) return core::fail(std::string(kPairingNotReadyText));
  (**pairing)->setup_prompt_dismissed = true;
  return write_pairing_config(***pairing, *path, random);
}

}  // namespace velmora::sources
