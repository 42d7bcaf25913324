#include "sources/extension_commands.hpp"

#include "commands/bind.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_options.hpp"
#include "sources/bridge_messages.hpp"
#include "sources/extension_status.hpp"
#include "sources/installed_browsers.hpp"

namespace velmora::sources {
namespace {

using commands::bind;
using commands::CommandId;
using commands::Managed;
using State = Managed<BrowserExtensionManagerState>;

constexpr std::string_view kPreparingMessage = "正在准备扩展文件";
constexpr std::string_view kRetryMessage = "等待浏览器扩展自动连接";

core::Result<core::Json> get_status(const shell::AppHandle& app, State state) {
  return build_extension_status(*state->manager, now_unix_seconds(app));
}

core::Result<core::Json> retry_pairing(const shell::AppHandle& app, State state, Browser browser) {
  set_pending_status(*state->manager, browser, ExtensionState::waiting_for_pairing, std::string(kRetryMessage),
                     now_unix_seconds(app));
  return build_extension_status(*state->manager, now_unix_seconds(app));
}

core::Result<std::filesystem::path> prepare(const shell::AppHandle& app, BrowserExtensionManager& manager) {
  auto data_dir = shell::app_data_dir_strict(app);
  VELMORA_TRY(data_dir);
  return prepare_extension_files(manager, app.options().resource_dir, *data_dir);
}

core::Result<void> open_extension_page(const shell::AppHandle& app, Browser browser) {
  const auto installed = detect_installed_browsers(browser);
  if (!installed.executable || !installed.installed) {
    return core::fail("未检测到 " + std::string(browser_name(browser)));
  }
  return open_browser_extension_page(app.process_tree(), *installed.executable, extension_page_url(browser));
}

core::Result<core::Json> begin_install(const shell::AppHandle& app, State state, Browser browser) {
  BrowserExtensionManager& manager = *state->manager;
  const InstalledBrowser found = detect_installed_browsers(browser);
  if (!found.installed || !found.executable) return core::fail("未检测到 " + std::string(browser_name(browser)));
  set_pending_status(manager, browser, ExtensionState::installing, std::string(kPreparingMessage), now_unix_seconds(app));
  auto folder = prepare(app, manager);
  if (!folder) {
    set_pending_status(manager, browser, ExtensionState::error, folder.error(), now_unix_seconds(app));
    return std::unexpected(folder.error());
  }
  const std::string_view page = extension_page_url(browser);
  if (auto opened = open_browser_extension_page(app.process_tree(),
                                                *found.executable, page); !opened) return std::unexpected(opened.error());
  if (auto shown = reveal_prepared_manifest(app, *folder); !shown) return std::unexpected(shown.error());
  set_pending_status(manager, browser, ExtensionState::waiting_for_browser_confirmation,
                     std::string(kInstallInstruction), now_unix_seconds(app));
  return core::Json{{"browser", browser_name(browser)},
                    {"mode", "development"},
                    {"status", "waiting_for_browser_confirmation"},
                    {"preparedExtensionPath", folder->string()},
                    {"openedUrl", page},
                    {"instruction", kInstallInstruction}};
}

core::Result<std::string> open_prepared_folder(const shell::AppHandle& app, State state) {
  auto folder = prepare(app, *state->manager);
  VELMORA_TRY(folder);
  if (auto shown = reveal_prepared_manifest(app, *folder); !shown) return std::unexpected(shown.error());
  return folder->string();
}

core::Result<void> dismiss_prompt(const shell::AppHandle& app, State state) {
  return dismiss_setup_prompt(*state->manager, app.random());
}

}  // namespace

core::Result<void> bind_extension_commands(commands::CommandRegistry& registry) {
  for (const core::Result<void>& bound : {
           bind<CommandId::browser_extension_get_status>(registry, get_status),
           bind<CommandId::browser_extension_retry_pairing>(registry, retry_pairing, "browser"),
           bind<CommandId::browser_extension_begin_install>(registry, begin_install, "browser"),
           bind<CommandId::browser_extension_open_extension_page>(registry, open_extension_page, "browser"),
           bind<CommandId::browser_extension_open_prepared_folder>(registry, open_prepared_folder),
           bind<CommandId::browser_extension_dismiss_setup_prompt>(registry, dismiss_prompt),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::sources
