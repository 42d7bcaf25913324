#pragma once
// Binds the chat commands (conversations, messages, attachments, tool calls,
// summaries, the legacy import and the workspace export) to their handlers.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::chat {

inline constexpr std::string_view kExportWindowLabel = "main";
inline constexpr std::string_view kExportWrongWindowText = "当前窗口不能导出会话。";

core::Result<void> bind_chat_commands(commands::CommandRegistry& registry);

}  // namespace velmora::chat
