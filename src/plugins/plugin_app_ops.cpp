// The app, event, path and process plug-ins.
#include <atomic>
#include <filesystem>

#include "commands/bind.hpp"
#include "plugins/plugin_operations.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "context/application_context.hpp"

namespace velmora::plugins {
// Named, not anonymous: the files of a target are compiled together.
namespace app_ops {

namespace fs = std::filesystem;

// Shared by both listen operations bound below. It is atomic so that calls on different threads
// get different ids, starting at 1.
std::atomic<std::uint64_t> next_listener_id = 1;

std::string identifier(const shell::AppHandle& app) { return app.identifier(); }
std::string name(const shell::AppHandle& app) { return app.context().config.identity.product_name; }
// Bound to two operations below, so the app version and the shell version are the same text.
std::string version(const shell::AppHandle& app) { return app.context().config.identity.version; }
// Installed from no bundle of its own: no bundle type.
void bundle_type() {}

// Events reach pages through their window's event socket (the page's own
// listeners); a listen is accepted and named, an unlisten forgotten.
std::uint64_t listen(const std::string& /*event*/) { return next_listener_id++; }
// Has nothing to undo, as `listen` keeps no record of the ids it gives out.
void unlisten() {}

// A missing payload is sent as JSON null.
core::Result<void> emit(const shell::AppHandle& app, const std::string& event, std::optional<core::Json> payload) {
  return app.emit(event, std::move(payload).value_or(core::Json(nullptr)));
}

// The target is a label, or {"kind": ..., "label": LABEL}.
core::Result<void> emit_to(const commands::Arm& arm, const std::string& event, std::optional<core::Json> target,
                           std::optional<core::Json> payload) {
  // A string target is the label itself. From an object only "label" is read: {"kind": "window",
  // "label": "main"} gives "main". A missing target, or a label that is not a string, is answered
  // as an invalid argument.
  std::string label;
  if (target && target->is_string()) {
    label = target->get<std::string>();
  } else if (const core::Json* inner = target && target->is_object() ? core::json_find(*target, "label") : nullptr;
             inner && inner->is_string()) {
    label = inner->get<std::string>();
  } else {
    return core::fail(arm.invalid_argument_text("target", "expected a window label"));
  }
  return arm.app().emit_to(label, event, std::move(payload).value_or(core::Json(nullptr)));
}

std::string basename(const std::string& path, const std::optional<std::string>& ext) {
  std::string base = fs::path(path).lexically_normal().filename().string();
  // Normalizing keeps a trailing slash, which leaves the file name empty: "a/b/" goes through its
  // parent "a/b" to give "b". The root "/" has no name either way and gives empty text.
  if (base.empty()) base = fs::path(path).lexically_normal().parent_path().filename().string();
  // The ending is compared as plain text, dot included: "notes.txt" becomes "notes" with ".txt",
  // but "notes." with "txt".
  if (ext && base.ends_with(*ext)) base.resize(base.size() - ext->size());
  return base;
}

core::Result<std::string> dirname(const std::string& path) {
  fs::path normal = fs::path(path).lexically_normal();
  // Drops a trailing slash first, so "a/b/" answers "a" and not "a/b". A bare "a" has an empty
  // parent and fails below, while "/" is its own parent.
  if (!normal.has_filename()) normal = normal.parent_path();
  const fs::path parent = normal.parent_path();
  if (parent.empty()) return core::fail("the path " + path + " has no parent");
  return parent.string();
}

core::Result<std::string> extname(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext.empty()) return core::fail("the path " + path + " has no extension");
  // Cuts the leading dot: "a.tar.gz" gives "gz". A name such as ".profile" counts as having no
  // extension and has failed above.
  return ext.substr(1);
}

bool is_absolute(const std::string& path) { return fs::path(path).is_absolute(); }

// Works on the text alone, without looking at the disk: "a/./b/../c" becomes "a/c".
std::string normalize(const std::string& path) { return fs::path(path).lexically_normal().string(); }

fs::path joined(const std::vector<std::string>& paths) {
  fs::path out;
  // An absolute part replaces what was gathered before it: "a", "/b", "c" give "/b/c".
  for (const auto& part : paths) out /= part;
  return out;
}

std::string join(const std::vector<std::string>& paths) { return joined(paths).lexically_normal().string(); }

std::string resolve(const std::vector<std::string>& paths) {
  std::error_code ignored;
  // A relative result is completed from the current directory. If that fails, the error is dropped
  // and the answer is empty text.
  return fs::absolute(joined(paths), ignored).lexically_normal().string();
}

// The folders pages may ask for by number, as the front end numbers them.
enum class BaseDirectory {
  // The values are a contract with the front end and must not be renumbered. A number in a gap,
  // such as 6, ends in the error of `base_directory`.
  Cache = 2, Config = 3, Data = 4, LocalData = 5, Download = 7, Temp = 12, AppConfig = 13, AppData = 14,
  AppLocalData = 15, AppCache = 16, AppLog = 17, Desktop = 18, Home = 21,
};

core::Result<fs::path> home_folder(const platform::EnvLookup& env) {
  auto home = env("HOME");
  // An empty HOME counts as unset, since it would otherwise yield an empty path.
  if (!home || home->empty()) return core::fail(std::string(platform::kUnknownFolderText));
  return fs::path(*home);
}

}  // namespace app_ops

core::Result<std::filesystem::path> base_directory(const shell::AppHandle& app, int number) {
  using app_ops::BaseDirectory;
  using app_ops::home_folder;
  namespace fs = std::filesystem;
  const auto env = app.services().environment();
  // A scoped enum is an `int` underneath, so casting any number is well defined. One that matches
  // no case falls out of the switch to the error at the end.
  switch (static_cast<BaseDirectory>(number)) {
    case BaseDirectory::AppConfig:
    case BaseDirectory::AppData:
      return shell::app_data_dir_strict(app);
    case BaseDirectory::AppLocalData:
      return shell::local_data_folder(app);
    case BaseDirectory::AppCache: {
      auto local = shell::local_data_folder(app);
      VELMORA_TRY(local);
      // Only the path is put together; "cache" is not created here.
      return *local / "cache";
    }
    case BaseDirectory::AppLog: {
      auto data = shell::app_data_dir_strict(app);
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
    case BaseDirectory::Download:
      return platform::download_folder(env);
    case BaseDirectory::Temp: {
      std::error_code ignored;
      return fs::temp_directory_path(ignored);
    }
  }
  return core::fail("unknown base directory " + std::to_string(number));
}

namespace app_ops {

core::Result<std::string> resolve_directory(const shell::AppHandle& app, int directory,
                                            const std::optional<std::string>& path) {
  auto base = base_directory(app, directory);
  VELMORA_TRY(base);
  fs::path out = *base;
  // With no path, or an empty one, the answer is the base directory itself.
  if (path && !path->empty()) {
    const fs::path relative = fs::path(*path).lexically_normal();
    // Normalizing has moved any surplus ".." to the front, so looking at the first element is
    // enough: "a/../../b" becomes "../b" and is refused, "a/../b" becomes "b" and passes. An
    // absolute path has to be refused too, because `/=` would let it replace the base.
    if (relative.is_absolute() || (!relative.empty() && *relative.begin() == "..")) {
      return core::fail("the path " + *path + " leaves its base directory");
    }
    out /= relative;
  }
  return out.string();
}

void exit_process(const shell::AppHandle& app, std::optional<int> code) { app.exit(code.value_or(0)); }

// The program starts itself again once the application has shut down
// (the single-instance lock is free by then).
void restart(const shell::AppHandle& app) {
  // Comes before the exit so that the request already stands when shutdown begins.
  request_restart();
  app.exit(0);
}

}  // namespace app_ops

core::Result<void> bind_app_operations(PluginOperationRegistry& registry) {
  using namespace app_ops;
  using commands::bind;
  using Id = PluginOperationId;
  // The names are the page's argument keys, in parameter order; the app handle and `Arm` have
  // none. All the binds run while the list is built, so a failing one does not hold back those
  // after it, and the loop then returns the first failure in list order.
  for (const core::Result<void>& bound : {
           bind<Id::app_bundle_type>(registry, bundle_type),
           bind<Id::app_identifier>(registry, identifier),
           bind<Id::app_name>(registry, name),
           bind<Id::app_version>(registry, version),
           bind<Id::app_shell_version>(registry, version),
           bind<Id::app_register_listener>(registry, listen, "event"),
           bind<Id::app_remove_listener>(registry, unlisten),
           bind<Id::event_emit>(registry, emit, "event", "payload"),
           bind<Id::event_emit_to>(registry, emit_to, "event", "target", "payload"),
           bind<Id::event_listen>(registry, listen, "event"),
           bind<Id::event_unlisten>(registry, unlisten),
           bind<Id::path_basename>(registry, basename, "path", "ext"),
           bind<Id::path_dirname>(registry, dirname, "path"),
           bind<Id::path_extname>(registry, extname, "path"),
           bind<Id::path_is_absolute>(registry, is_absolute, "path"),
           bind<Id::path_join>(registry, join, "paths"),
           bind<Id::path_normalize>(registry, normalize, "path"),
           bind<Id::path_resolve>(registry, resolve, "paths"),
           bind<Id::path_resolve_directory>(registry, resolve_directory, "directory", "path"),
           bind<Id::process_exit>(registry, exit_process, "code"),
           bind<Id::process_restart>(registry, restart),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::plugins
