// The app, event, path and process plug-ins.
#include <array>
#include <atomic>
#include <filesystem>

#include "plugins/plugin_operations.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "context/application_context.hpp"

namespace velmora::plugins {
// Named, not anonymous: the files of a target are compiled together.
namespace app_ops {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> next_listener_id = 1;

core::Result<core::Json> identifier(const PluginCall& call) { return core::Json(call.app.identifier()); }
core::Result<core::Json> name(const PluginCall& call) { return core::Json(call.app.context().config.identity.product_name); }
core::Result<core::Json> version(const PluginCall& call) { return core::Json(call.app.context().config.identity.version); }
// Installed from no bundle of its own: no bundle type.
core::Result<core::Json> bundle_type(const PluginCall&) { return core::Json(nullptr); }

// Events reach pages through their window's event socket (the page's own
// listeners); a listen is accepted and named, an unlisten forgotten.
core::Result<core::Json> listen(const PluginCall& call) {
  auto event = string_arg(call, "event");
  VELMORA_TRY(event);
  return core::Json(next_listener_id++);
}
core::Result<core::Json> unlisten(const PluginCall&) { return core::Json(nullptr); }

core::Result<core::Json> emit(const PluginCall& call) {
  auto event = string_arg(call, "event");
  VELMORA_TRY(event);
  auto sent = call.app.emit(*event, call.args.value("payload", core::Json(nullptr)));
  VELMORA_TRY(sent);
  return core::Json(nullptr);
}

// The target is a label, or {"kind": ..., "label": LABEL}.
core::Result<core::Json> emit_to(const PluginCall& call) {
  auto event = string_arg(call, "event");
  VELMORA_TRY(event);
  const core::Json target = call.args.value("target", core::Json(nullptr));
  std::string label;
  if (target.is_string()) label = target.get<std::string>();
  else if (target.is_object() && target.value("label", core::Json(nullptr)).is_string()) label = target["label"].get<std::string>();
  else return core::fail("invalid args `target` for command `" + call.call.command + "`: expected a window label");
  auto sent = call.app.emit_to(label, *event, call.args.value("payload", core::Json(nullptr)));
  VELMORA_TRY(sent);
  return core::Json(nullptr);
}

core::Result<core::Json> basename(const PluginCall& call) {
  auto path = string_arg(call, "path");
  VELMORA_TRY(path);
  std::string base = fs::path(*path).lexically_normal().filename().string();
  if (base.empty()) base = fs::path(*path).lexically_normal().parent_path().filename().string();
  if (auto ext = optional_string_arg(call, "ext"); ext && base.ends_with(*ext)) base.resize(base.size() - ext->size());
  return core::Json(base);
}

core::Result<core::Json> dirname(const PluginCall& call) {
  auto path = string_arg(call, "path");
  VELMORA_TRY(path);
  fs::path normal = fs::path(*path).lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  const fs::path parent = normal.parent_path();
  if (parent.empty()) return core::fail("the path " + *path + " has no parent");
  return core::Json(parent.string());
}

core::Result<core::Json> extname(const PluginCall& call) {
  auto path = string_arg(call, "path");
  VELMORA_TRY(path);
  const std::string ext = fs::path(*path).extension().string();
  if (ext.empty()) return core::fail("the path " + *path + " has no extension");
  return core::Json(ext.substr(1));
}

core::Result<core::Json> is_absolute(const PluginCall& call) {
  auto path = string_arg(call, "path");
  VELMORA_TRY(path);
  return core::Json(fs::path(*path).is_absolute());
}

core::Result<core::Json> normalize(const PluginCall& call) {
  auto path = string_arg(call, "path");
  VELMORA_TRY(path);
  return core::Json(fs::path(*path).lexically_normal().string());
}

core::Result<fs::path> joined(const PluginCall& call) {
  const core::Json paths = call.args.value("paths", core::Json(nullptr));
  if (!paths.is_array()) return core::fail("invalid args `paths` for command `" + call.call.command + "`: expected a list of paths");
  fs::path out;
  for (const auto& part : paths) {
    if (!part.is_string()) return core::fail("invalid args `paths` for command `" + call.call.command + "`: expected strings");
    out /= part.get<std::string>();
  }
  return out;
}

core::Result<core::Json> join(const PluginCall& call) {
  auto path = joined(call);
  VELMORA_TRY(path);
  return core::Json(path->lexically_normal().string());
}

core::Result<core::Json> resolve(const PluginCall& call) {
  auto path = joined(call);
  VELMORA_TRY(path);
  std::error_code ignored;
  return core::Json(fs::absolute(*path, ignored).lexically_normal().string());
}

// The folders pages may ask for by number, as the front end numbers them.
enum class BaseDirectory {
  Cache = 2, Config = 3, Data = 4, LocalData = 5, Download = 7, Temp = 12, AppConfig = 13, AppData = 14,
  AppLocalData = 15, AppCache = 16, AppLog = 17, Desktop = 18, Home = 21,
};

core::Result<fs::path> home_folder(const platform::EnvLookup& env) {
  auto home = env("HOME");
  if (!home || home->empty()) return core::fail(std::string(platform::kUnknownFolderText));
  return fs::path(*home);
}

}  // namespace app_ops

core::Result<std::filesystem::path> base_directory(const PluginCall& call, int number) {
  using app_ops::BaseDirectory;
  using app_ops::home_folder;
  namespace fs = std::filesystem;
  const auto env = call.app.services().environment();
  switch (static_cast<BaseDirectory>(number)) {
    case BaseDirectory::AppConfig:
    case BaseDirectory::AppData:
      return shell::app_data_dir_strict(call.app);
    case BaseDirectory::AppLocalData:
      return shell::local_data_folder(call.app);
    case BaseDirectory::AppCache: {
      auto local = shell::local_data_folder(call.app);
      VELMORA_TRY(local);
      return *local / "cache";
    }
    case BaseDirectory::AppLog: {
      auto data = shell::app_data_dir_strict(call.app);
      VELMORA_TRY(data);
      return *data / "logs";
    }
    case BaseDirectory::Data:
    case BaseDirectory::Config:
      return platform::roaming_app_data_folder(env);
    case BaseDirectory::LocalData:
    case BaseDirectory::Cache:
      return platform::local_app_data_folder(env);
    case BaseDirectory::Desktop:
      return platform::desktop_folder(env);
    case BaseDirectory::Home:
      return home_folder(env);
    case BaseDirectory::Download: {
      auto home = home_folder(env);
      VELMORA_TRY(home);
      return *home / "Downloads";
    }
    case BaseDirectory::Temp: {
      std::error_code ignored;
      return fs::temp_directory_path(ignored);
    }
  }
  return core::fail("unknown base directory " + std::to_string(number));
}

namespace app_ops {

core::Result<core::Json> resolve_directory(const PluginCall& call) {
  auto number = number_arg(call, "directory");
  VELMORA_TRY(number);
  auto base = base_directory(call, static_cast<int>(*number));
  VELMORA_TRY(base);
  fs::path out = *base;
  if (auto path = optional_string_arg(call, "path"); path && !path->empty()) {
    const fs::path relative = fs::path(*path).lexically_normal();
    if (relative.is_absolute() || (!relative.empty() && *relative.begin() == "..")) {
      return core::fail("the path " + *path + " leaves its base directory");
    }
    out /= relative;
  }
  return core::Json(out.string());
}

core::Result<core::Json> exit_process(const PluginCall& call) {
  const core::Json code = call.args.value("code", core::Json(0));
  if (!code.is_number_integer()) return core::fail("invalid args `code` for command `" + call.call.command + "`: expected an integer");
  call.app.exit(code.get<int>());
  return core::Json(nullptr);
}

// The program starts itself again once the application has shut down
// (the single-instance lock is free by then).
core::Result<core::Json> restart(const PluginCall& call) {
  request_restart();
  call.app.exit(0);
  return core::Json(nullptr);
}

constexpr std::array kAppOperations = {
    PluginOperation{"app", "bundle_type", bundle_type},
    PluginOperation{"app", "identifier", identifier},
    PluginOperation{"app", "name", name},
    PluginOperation{"app", "version", version},
    PluginOperation{"app", "shell_version", version},
    PluginOperation{"app", "register_listener", listen},
    PluginOperation{"app", "remove_listener", unlisten},
    PluginOperation{"event", "emit", emit},
    PluginOperation{"event", "emit_to", emit_to},
    PluginOperation{"event", "listen", listen},
    PluginOperation{"event", "unlisten", unlisten},
    PluginOperation{"path", "basename", basename},
    PluginOperation{"path", "dirname", dirname},
    PluginOperation{"path", "extname", extname},
    PluginOperation{"path", "is_absolute", is_absolute},
    PluginOperation{"path", "join", join},
    PluginOperation{"path", "normalize", normalize},
    PluginOperation{"path", "resolve", resolve},
    PluginOperation{"path", "resolve_directory", resolve_directory},
    PluginOperation{"process", "exit", exit_process},
    PluginOperation{"process", "restart", restart},
};

}  // namespace app_ops

std::span<const PluginOperation> app_plugin_operations() { return app_ops::kAppOperations; }

}  // namespace velmora::plugins
