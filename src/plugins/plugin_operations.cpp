#include "plugins/plugin_operations.hpp"

#include <array>
#include <atomic>

#include "commands/command_registry.hpp"
#include "shell/runtime.hpp"

namespace velmora::plugins {
namespace {

std::atomic<bool> plugin_restart_wanted = false;

struct Meaningless {
  std::string_view plugin;
  std::string_view operation;  // empty: every operation of the plug-in
  std::string_view reason;
};

// Windows are browser pages on a virtual desktop: what needs a native window
// system, tray or installer has no form here.
constexpr std::array kMeaningless = {
    Meaningless{"menu", "", "there are no native menus: windows are pages in a browser"},
    Meaningless{"tray", "", "there is no system tray"},
    Meaningless{"image", "", "native images exist only for menus, the tray and window icons, which pages in a browser do not have"},
    Meaningless{"updater", "", "the application does not update itself on Linux: the system's package manager does"},
    Meaningless{"window", "start_dragging", "a page in a browser is moved by the browser's own window"},
    Meaningless{"window", "start_resize_dragging", "a page in a browser is resized by the browser's own window"},
    Meaningless{"webview", "internal_toggle_devtools", "the browser showing the page has its own developer tools"},
    Meaningless{"webview", "set_webview_background_color", "the page's background is the page's own style"},
    Meaningless{"app", "set_dock_visibility", "there is no dock"},
    Meaningless{"app", "set_app_theme", "the browser follows the desktop's theme"},
    Meaningless{"app", "app_hide", "the application's windows are pages in a browser"},
    Meaningless{"app", "app_show", "the application's windows are pages in a browser"},
    Meaningless{"app", "default_window_icon", "pages in a browser have no window icon"},
    Meaningless{"app", "fetch_data_store_identifiers", "web data belongs to the browser showing the pages"},
    Meaningless{"app", "remove_data_store", "web data belongs to the browser showing the pages"},
    Meaningless{"shell", "execute", "pages never run programs"},
    Meaningless{"shell", "spawn", "pages never run programs"},
    Meaningless{"shell", "kill", "pages never run programs"},
    Meaningless{"shell", "stdin_write", "pages never run programs"},
};

const core::Json& no_plugin_arguments() {
  static const core::Json empty = core::Json::object();
  return empty;
}

template <class T>
core::Result<T> typed_arg(const PluginCall& call, std::string_view key, bool (core::Json::*is)() const, std::string_view type) {
  const auto found = call.args.find(std::string(key));
  if (found == call.args.end() || !((*found).*is)()) {
    return core::fail("invalid args `" + std::string(key) + "` for command `" + call.call.command + "`: expected " +
                      std::string(type));
  }
  return found->template get<T>();
}

void answer_plugin_call(const shell::CommandCall& call, core::Result<core::Json> outcome) {
  if (outcome) call.resolver.resolve(std::move(*outcome));
  else call.resolver.reject(std::string_view(outcome.error()));
}

}  // namespace

core::Result<std::string> string_arg(const PluginCall& call, std::string_view key) {
  return typed_arg<std::string>(call, key, &core::Json::is_string, "a string");
}

std::optional<std::string> optional_string_arg(const PluginCall& call, std::string_view key) {
  const auto found = call.args.find(std::string(key));
  if (found == call.args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

core::Result<bool> bool_arg(const PluginCall& call, std::string_view key) {
  return typed_arg<bool>(call, key, &core::Json::is_boolean, "a boolean");
}

core::Result<double> number_arg(const PluginCall& call, std::string_view key) {
  return typed_arg<double>(call, key, &core::Json::is_number, "a number");
}

const PluginOperation* find_plugin_operation(std::string_view plugin, std::string_view operation) {
  for (auto table : {window_plugin_operations(), app_plugin_operations(), system_plugin_operations(),
                     fs_plugin_operations(), handle_plugin_operations()}) {
    for (const PluginOperation& entry : table) {
      if (entry.plugin == plugin && entry.name == operation) return &entry;
    }
  }
  return nullptr;
}

std::optional<std::string> plugin_operation_meaningless(std::string_view plugin, std::string_view operation) {
  for (const Meaningless& entry : kMeaningless) {
    if (entry.plugin == plugin && (entry.operation.empty() || entry.operation == operation)) {
      return "plugin:" + std::string(plugin) + "|" + std::string(operation) + " has no meaning on Linux: " +
             std::string(entry.reason);
    }
  }
  return std::nullopt;
}

void run_plugin_operation(const shell::AppHandle& app, std::string_view plugin, std::string_view operation,
                          shell::CommandCall&& call) {
  const PluginOperation* entry = find_plugin_operation(plugin, operation);
  if (!entry) {
    const std::string key = "plugin:" + std::string(plugin) + "|" + std::string(operation);
    call.resolver.reject(plugin_operation_meaningless(plugin, operation).value_or(commands::not_available_text(key)));
    return;
  }
  const auto run = [app, operation_fn = entry->run](shell::CommandCall& taken) {
    const core::Json* json = std::get_if<core::Json>(&taken.payload);
    const core::Json& args = json && json->is_object() ? *json : no_plugin_arguments();
    try {
      answer_plugin_call(taken, operation_fn(PluginCall{app, taken, args}));
    } catch (const std::exception& failure) {
      taken.resolver.reject(taken.command + " failed: " + failure.what());
    }
  };
  if (entry->runs_on == RunsOn::Loop) return run(call);
  auto shared = std::make_shared<shell::CommandCall>(std::move(call));
  if (!app.runtime().blocking().submit([run, shared] { run(*shared); })) {
    shared->resolver.reject("the application is shutting down");
  }
}

bool restart_requested() { return plugin_restart_wanted.load(); }

void request_restart() { plugin_restart_wanted = true; }

}  // namespace velmora::plugins
