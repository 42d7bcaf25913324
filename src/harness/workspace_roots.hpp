#pragma once
// The folder the harness works in for a conversation: its bound project
// folder; in full mode without one the user's home folder; otherwise a
// private working folder kept under the application data folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "harness/permissions.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::harness {

inline constexpr std::string_view kMainChatPrefix = "chat-conversation-";
inline constexpr std::string_view kCanvasChatPrefix = "canvas-chat-conversation-";
inline constexpr std::string_view kRhinoChatPrefix = "rhino-chat-conversation-";
inline constexpr std::string_view kUnknownPathText = "unknown path";
inline constexpr std::string_view kReadOnlyConversationText = "该会话当前为只读权限";

// Where one conversation's look-ups read from.
struct ConversationPlaces {
  std::string_view window_label;
  std::filesystem::path app_data_dir;
  // What the process tree keeps from children: the stores read here are
  // checked against it.
  const platform::KeptFromChildren& kept;
  core::PoisonableMutex* binding_lock;
  std::optional<std::filesystem::path> profile_dir;  // the user's home folder, when known
};

core::Result<std::filesystem::path> resolve_workspace_root(const ConversationPlaces& places, std::string_view key,
                                                           HarnessPermission mode);

// The folder plug-in drafts of a main-chat conversation are saved in.
core::Result<std::filesystem::path> resolve_plugin_draft_directory(const ConversationPlaces& places,
                                                                   std::string_view key);

}  // namespace velmora::harness
