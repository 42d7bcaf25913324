/*
 * Looks up and changes the folder stored under a conversation key in one JSON file. Looking up and
 * binding both check the key first, then hold the binding lock until they return, so a change runs
 * from load to save without another holder of that lock in between. They differ on a damaged file:
 * a look-up takes it as having no bindings, while a change stops with the reason. No copy is kept
 * in memory between calls.
 */
#include "conversations/project_bindings.hpp"

#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "conversations/conversation_id.hpp"
#include "conversations/store_file.hpp"
#include "platform/os_error.hpp"

namespace velmora::conversations {

core::Result<std::optional<ProjectBindings>> load_harness_projects(const std::filesystem::path& app_data_dir,
                                                                   const platform::KeptFromChildren& kept) {
  auto bytes = read_store_file(app_data_dir / kProjectBindingsFileName, kept);
  VELMORA_TRY(bytes);
  // A missing file is a success holding an empty optional, not an error, which lets the first
  // binding start from an empty map and create the file.
  if (!*bytes) return std::optional<ProjectBindings>();
  auto parsed = parse_store_json(**bytes);
  VELMORA_TRY(parsed);
  if (!parsed->is_object()) return core::fail(std::string("not a JSON object"));
  ProjectBindings bindings;
  for (const auto& [name, value] : parsed->items()) {
    // One wrong entry fails the whole load: {"a":"/x","b":3} gives an error naming b, not a map
    // with a alone. A partial map would be written back by the next change and drop the entry.
    if (!value.is_string()) return core::fail("the folder of `" + name + "` is not a string");
    bindings[name] = std::filesystem::path(value.get<std::string>());
  }
  return std::optional<ProjectBindings>(std::move(bindings));
}

ProjectBindings read_harness_projects(const std::filesystem::path& app_data_dir,
                                      const platform::KeptFromChildren& kept) {
  auto loaded = load_harness_projects(app_data_dir, kept);
  // The result is tested before the optional inside it, since a failed load holds no optional to
  // look into.
  if (!loaded || !*loaded) return {};
  return std::move(**loaded);
}

core::Result<std::optional<std::filesystem::path>> find_conversation_project(std::string_view window_label,
                                                                             const std::filesystem::path& app_data_dir,
                                                                             const platform::KeptFromChildren& kept,
                                                                             core::PoisonableMutex& binding_lock,
                                                                             std::string_view key) {
  VELMORA_TRY(validate_conversation_id(window_label, key));
  auto guard = binding_lock.lock();
  if (!guard) return core::fail(std::string(kProjectsUnreadableText));
  const auto bindings = read_harness_projects(app_data_dir, kept);
  const auto found = bindings.find(std::string(key));
  // An unbound key is a success with no folder; errors are kept for a refused key or a lock that
  // could not be taken.
  if (found == bindings.end()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(found->second);
}

core::Result<std::optional<std::filesystem::path>> bind_conversation_project(
    std::string_view window_label, const std::filesystem::path& app_data_dir, const platform::KeptFromChildren& kept,
    core::PoisonableMutex& binding_lock, std::string_view key, const std::optional<std::filesystem::path>& chosen) {
  VELMORA_TRY(validate_conversation_id(window_label, key));
  std::optional<std::filesystem::path> folder;
  if (chosen) {
    std::error_code ec;
    // canonical() needs an existing path and resolves symbolic links, so a folder picked through a
    // link is stored under its real location, and a missing one ends at the ec check.
    auto canonical = std::filesystem::canonical(std::filesystem::absolute(*chosen, ec), ec);
    if (ec) return core::fail(platform::os_error_text(ec));
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(canonical, ec))) {
      return core::fail(std::string(kNotAFolderText));
    }
    // The store is UTF-8 JSON: a folder name that is not UTF-8 would make
    // the whole file unreadable, and with it every other binding.
    if (!core::is_valid_utf8(canonical.string())) return core::fail(std::string(kPathNotUtf8Text));
    folder = std::move(canonical);
  }

  // Taken after the folder checks, so slow file system work on the chosen path does not hold up
  // others waiting for the lock.
  auto guard = binding_lock.lock();
  if (!guard) return core::fail(std::string(kProjectsUnsavableText));
  auto loaded = load_harness_projects(app_data_dir, kept);
  if (!loaded) return core::fail(std::string(kDamagedBindingsText) + loaded.error());
  ProjectBindings bindings = loaded->value_or(ProjectBindings());
  if (folder) {
    bindings[std::string(key)] = *folder;
  } else if (bindings.erase(std::string(key)) == 0) {
    return std::optional<std::filesystem::path>();
  }
  // Starting from an explicit object makes the removal of the last binding save {}, which
  // load_harness_projects accepts; it rejects a value that is not an object.
  core::Json object = core::Json::object();
  for (const auto& [name, path] : bindings) object[name] = path.string();
  VELMORA_TRY(save_store_file(app_data_dir / kProjectBindingsFileName, object));
  return folder;
}

}  // namespace velmora::conversations
