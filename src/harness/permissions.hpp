#pragma once
// A conversation's permission mode and its store chat-harness-permissions.json
// ({"<conversation key>":"<mode>"}), read and rewritten under the harness
// binding lock. A conversation without a member is in workspace mode.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/result.hpp"

namespace velmora::harness {

enum class HarnessPermission { read_only, workspace, full };

inline constexpr std::string_view kPermissionsFileName = "chat-harness-permissions.json";
inline constexpr std::string_view kPermissionsLockText = "无法读取工作区权限";

std::string_view permission_word(HarnessPermission mode);
// The sandbox word the local-tools script knows the mode by.
std::string_view sandbox_word(HarnessPermission mode);
// A mode as its word or as {"<word>":null}; the reader's unknown-variant text
// otherwise.
core::Result<HarnessPermission> parse_permission(const core::Json& value);

// The conversation's mode after storing `new_mode` first when one is given.
core::Result<HarnessPermission> read_harness_permissions(std::string_view window_label,
                                                         const std::filesystem::path& app_data_dir,
                                                         const platform::KeptFromChildren& kept,
                                                         core::PoisonableMutex& binding_lock, std::string_view key,
                                                         std::optional<HarnessPermission> new_mode);

}  // namespace velmora::harness

template <>
struct velmora::core::JsonEnum<velmora::harness::HarnessPermission> {
  static constexpr core::JsonVariant<velmora::harness::HarnessPermission> variants[] = {
      {velmora::harness::HarnessPermission::read_only, "read_only"},
      {velmora::harness::HarnessPermission::workspace, "workspace"},
      {velmora::harness::HarnessPermission::full, "full"}};
};
