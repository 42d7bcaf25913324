#pragma once
// Binds the chat commands (conversations, messages, attachments, tool calls,
// summaries, the legacy import and the workspace export) to their handlers.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::chat {

// The store of the chat commands (commands::bind_on_store): a saved
// conversation, a long message or a legacy import runs off the event loop,
// the chat's writes keep their order and a list sees the writes before it.
// Its own strand, not the library's: the chat tables share `library.db`
// but no order with the assets, so a chat call never waits behind an
// import, only for the database's write lock.
inline constexpr commands::Store kChatStore{"chat"};

inline constexpr std::string_view kExportWindowLabel = "main";
inline constexpr std::string_view kExportWrongWindowText = "当前窗口不能导出会话。";

core::Result<void> bind_chat_commands(commands::CommandRegistry& registry);

}  // namespace velmora::chat
