/*
 * Connects the command registry to the update task. The one command registered here collects what
 * an update needs from the app handle into an UpdateEnvironment, bounds the two optional time-outs
 * and hands both to run_app_update. The environment is built anew on each call, so a changed
 * endpoints file or proxy takes effect at the next check without a restart.
 */
#include "updates/update_commands.hpp"

#include <iostream>

#include "commands/bind.hpp"
#include "context/application_context.hpp"
#include "context/embedded_data.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "net/network_environment.hpp"
#include "net/system_proxy.hpp"
#include "platform/process_info.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_io.hpp"
#include "updates/update_task.hpp"

namespace velmora::updates {
namespace {

core::Result<AppUpdateOutcome> check_and_install_app_update_mirrors(const shell::AppHandle& app,
                                                                     std::string progress_id,
                                                                     std::optional<std::uint64_t> check_timeout_ms,
                                                                     std::optional<std::uint64_t> download_timeout_ms) {
  return run_app_update(update_environment(app), std::move(progress_id),
                        bounded_timeouts(check_timeout_ms, download_timeout_ms), std::cerr);
}

}  // namespace

// Without a file text, or when the embedded text is not a JSON object, the embedded text comes
// back unchanged. Otherwise only plugins.updater.endpoints is replaced:
// {"plugins":{"updater":{"pubkey":"K"}}} with a file {"endpoints":["u"]} keeps "K" and gains
// ["u"], so the file cannot change the key.
std::string updater_config_text(std::string_view embedded, std::optional<std::string_view> endpoints_file_text) {
  auto document = core::parse_json(embedded);
  if (!document || !document->is_object() || !endpoints_file_text) return std::string(embedded);
  // Only the endpoint list is taken from the file; an unreadable file or one
  // without a list leaves no endpoint, which the check reports.
  core::Json endpoints = core::Json::array();
  if (auto parsed = core::parse_json(*endpoints_file_text); parsed && parsed->is_object()) {
    if (auto found = parsed->find("endpoints"); found != parsed->end()) endpoints = *found;
  }
  core::Json& plugins = (*document)["plugins"];
  // A missing or mistyped level becomes an empty object, so the next key can be set in it.
  if (!plugins.is_object()) plugins = core::Json::object();
  core::Json& updater = plugins["updater"];
  if (!updater.is_object()) updater = core::Json::object();
  updater["endpoints"] = std::move(endpoints);
  return core::write_json(*document);
}

std::filesystem::path bundled_update_installer(const std::filesystem::path& executable) {
  const std::filesystem::path bin = executable.parent_path();
  const std::filesystem::path installed = bin.parent_path() / "share" / "velmora" / "updater" / "install-update";
  std::error_code error;
  // An error while looking counts as absent. The second path is returned untested, so a missing
  // installer shows only when it is run.
  if (std::filesystem::exists(installed, error)) return installed;
  return bin / "resources" / "updater" / "install-update";
}

UpdateEnvironment update_environment(const shell::AppHandle& app) {
  UpdateEnvironment env;
  // Plain pointers into the app: the environment must not outlive the objects they point to.
  env.random = &app.random();
  env.tree = &app.process_tree();
  const platform::EnvLookup lookup = app.services().environment();
  std::optional<std::string> endpoints_file_text;
  if (const auto override_path = lookup(kUpdaterConfigVariable); override_path && !override_path->empty()) {
    auto text = storage::read_file_bytes(*override_path, app.process_tree().kept());
    // A failed read becomes empty text, not an absent one. Absent would quietly bring back the
    // embedded endpoints, while empty text leaves none.
    endpoints_file_text = text ? *text : std::string();
  }
  env.config_text = updater_config_text(context::embedded_config_text, endpoints_file_text);
  // The installer of the tree this program runs from; never one named from outside.
  auto executable = platform::current_executable_path();
  env.installer = executable ? bundled_update_installer(*executable) : std::filesystem::path();
  env.current_version = app.context().package.version.to_string();
  const net::NetworkEnvironment& network = net::network_environment(app);
  env.ca_file = network.ca_file;
  env.routes = update_request_routes(net::resolve_effective_proxy(app), net::system_proxy_url(*network.system_proxy));
  env.no_proxy_variable = net::no_proxy_value(lookup);
  if (auto local = shell::local_data_folder(app)) env.local_data_dir = *local;
  // The handle is captured by value, so the callback stays usable after this function returns. A
  // failed emit is dropped and does not stop the update.
  env.emit = [app](const AppUpdateProgress& progress) { (void)app.emit(kProgressEvent, progress_payload(progress)); };
  return env;
}

core::Result<void> bind_update_commands(commands::CommandRegistry& registry) {
  // The names stand in the order of the handler's parameters after `app`; change both together.
  return commands::bind_blocking<commands::CommandId::check_and_install_app_update_mirrors>(
      registry, check_and_install_app_update_mirrors, "progressId", "checkTimeoutMs", "downloadTimeoutMs");
}

}  // namespace velmora::updates
