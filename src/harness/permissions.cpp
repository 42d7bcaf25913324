/*
 * Translates permission modes into words and keeps one mode per conversation in a JSON store.
 * Reading and storing share one function, which holds the binding lock from loading the file until
 * the mode is returned. Reads go back to the file each time, so a stored change applies to the
 * next check.
 */
#include "harness/permissions.hpp"

#include <map>
#include <string>

#include "core/json/record.hpp"
#include "conversations/conversation_id.hpp"
#include "conversations/store_file.hpp"

namespace velmora::harness {

std::string_view permission_word(HarnessPermission mode) {
  switch (mode) {
    case HarnessPermission::read_only:
      return "read_only";
    case HarnessPermission::full:
      return "full";
    case HarnessPermission::workspace:
      break;
  }
  return "workspace";
}

std::string_view sandbox_word(HarnessPermission mode) {
  switch (mode) {
    case HarnessPermission::read_only:
      return "read-only";
    case HarnessPermission::full:
      return "danger-full-access";
    case HarnessPermission::workspace:
      break;
  }
  return "workspace-write";
}

core::Result<HarnessPermission> parse_permission(const core::Json& value) {
  return core::decode_json<HarnessPermission>(value);
}

core::Result<HarnessPermission> read_harness_permissions(std::string_view window_label,
                                                         const std::filesystem::path& app_data_dir,
                                                         const platform::KeptFromChildren& kept,
                                                         core::PoisonableMutex& binding_lock, std::string_view key,
                                                         std::optional<HarnessPermission> new_mode) {
  VELMORA_TRY(conversations::validate_conversation_id(window_label, key));
  // Held across both the read and the save; otherwise two writers could load the same map and the
  // later save would drop the other's change.
  auto guard = binding_lock.lock();
  if (!guard) return core::fail(std::string(kPermissionsLockText));
  const auto file = app_data_dir / kPermissionsFileName;
  auto bytes = conversations::read_store_file(file, kept);
  VELMORA_TRY(bytes);
  std::map<std::string, HarnessPermission> modes;
  // No stored bytes leaves the map empty, so the conversation gets the workspace default.
  if (*bytes) {
    using Modes = std::map<std::string, HarnessPermission>;
    auto parsed = core::decode_json_text<Modes>(**bytes);
    if (!parsed) {
      // A key given twice takes its later mode; any other fault keeps the
      // reader's text with its line and column.
      auto lenient = conversations::parse_store_json(**bytes);
      auto decoded = lenient ? core::decode_json<Modes>(*lenient) : core::Result<Modes>(core::fail(std::string()));
      if (!decoded) return core::fail(std::move(parsed.error()));
      parsed = std::move(decoded);
    }
    modes = std::move(*parsed);
  }
  if (new_mode) {
    // The whole map is written back, so other conversations keep their modes: storing read_only
    // for b beside {"a":"full"} saves both. If saving fails, the error is returned and not the new
    // mode.
    modes[std::string(key)] = *new_mode;
    core::Json object = core::Json::object();
    for (const auto& [name, mode] : modes) object[name] = std::string(permission_word(mode));
    VELMORA_TRY(conversations::save_store_file(file, object));
  }
  const auto found = modes.find(std::string(key));
  return found == modes.end() ? HarnessPermission::workspace : found->second;
}

}  // namespace velmora::harness
