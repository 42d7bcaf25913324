#include "updates/update_commands.hpp"

#include <iostream>

#include "commands/bind.hpp"
#include "context/application_context.hpp"
#include "context/embedded_data.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "net/network_environment.hpp"
#include "net/system_proxy.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_options.hpp"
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

UpdateEnvironment update_environment(const shell::AppHandle& app) {
  UpdateEnvironment env;
  env.random = &app.random();
  const platform::EnvLookup lookup = app.services().environment();
  env.config_text = std::string(context::embedded_config_text);
  env.installer = app.options().resource_dir / "updater" / "install-update";
  if (const auto override_path = lookup(kUpdaterConfigVariable); override_path && !override_path->empty()) {
    // The whole updater section from the file; an unreadable file leaves no
    // endpoint, which the check reports.
    core::Json updater = core::Json::object();
    if (auto text = storage::read_file_bytes(*override_path)) {
      if (auto parsed = core::parse_json(*text); parsed && parsed->is_object()) updater = std::move(*parsed);
    }
    if (auto installer = updater.find("installer"); installer != updater.end() && installer->is_string()) {
      env.installer = installer->get<std::string>();
    }
    env.config_text = core::write_json(core::Json{{"plugins", {{"updater", updater}}}});
  }
  env.current_version = app.context().package.version.to_string();
  const net::NetworkEnvironment& network = net::network_environment(app);
  env.ca_file = network.ca_file;
  env.routes = update_request_routes(net::resolve_effective_proxy(app), net::system_proxy_url(*network.system_proxy));
  env.no_proxy_variable = net::no_proxy_value(lookup);
  if (auto local = shell::local_data_folder(app)) env.local_data_dir = *local;
  env.emit = [app](const AppUpdateProgress& progress) { (void)app.emit(kProgressEvent, progress_payload(progress)); };
  return env;
}

core::Result<void> bind_update_commands(commands::CommandRegistry& registry) {
  return commands::bind_blocking<commands::CommandId::check_and_install_app_update_mirrors>(
      registry, check_and_install_app_update_mirrors, "progressId", "checkTimeoutMs", "downloadTimeoutMs");
}

}  // namespace velmora::updates
