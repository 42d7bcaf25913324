#pragma once
// The kernel a conversation's Rhino workspace belongs to ("kernel-binding.json"
// in the workspace folder, or the older "kernel-version"), the fingerprint
// of its working document, and the check of a workspace folder a plug-in
// reports.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::rhino {

inline constexpr std::string_view kBindingDamagedText = "后台 Rhino 会话绑定损坏。";
inline constexpr std::string_view kRevisionUnreadableText =
    "无法读取当前后台 Rhino 工作件的几何版本。请确认原工作件存在后重新取景。";
inline constexpr std::string_view kWorkspaceMismatchText = "Rhino 插件回报的工作目录与此对话或工作件不匹配。";

struct KernelBinding {
  std::uint8_t major = 0;
  std::optional<std::string> instance;
  bool guarded_remove = false;
  std::optional<std::string> native_workspace;
  bool operator==(const KernelBinding&) const = default;
};

// A conversation or workspace id as Rhino folders use it: 1 to 128 ASCII
// letters, digits, "_" and "-".
bool is_rhino_workspace_key(std::string_view id);

// A whole decimal 0..255 with an optional "+", nothing else.
std::optional<std::uint8_t> parse_rhino_major_version(std::optional<std::string_view> text);
// An object (unknown keys ignored) or an array of the four values.
core::Result<KernelBinding> deserialize_kernel_binding(std::string_view text);
std::string serialize_kernel_binding(const KernelBinding& binding);

// Nothing when the workspace has no binding yet.
core::Result<std::optional<KernelBinding>> read_kernel_binding(const std::filesystem::path& workspace);
core::Result<void> write_kernel_binding(const std::filesystem::path& workspace, const KernelBinding& binding);

// "<kernel>:<major>:<sha256 of working.3dm>"; the file must be a plain,
// non-empty file reached without a link.
core::Result<std::string> read_working_file_version(const std::filesystem::path& file, std::string_view kernel,
                                                    int major);

// The folder a plug-in reports for a workspace, accepted only when, with
// every link resolved and none on its own path, it is exactly the
// workspace's folder under the generated chat root.
core::Result<std::filesystem::path> check_generated_chat_workspace(const std::filesystem::path& reported,
                                                                   const std::filesystem::path& generated_chat_root,
                                                                   std::string_view conversation_id,
                                                                   std::string_view workspace_id);

}  // namespace velmora::rhino
