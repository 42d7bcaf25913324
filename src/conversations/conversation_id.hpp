#pragma once
// The conversation id by which the front end names a conversation, its one
// check, its digest, and the harness working folder kept for it.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::conversations {

inline constexpr std::string_view kInvalidConversationText = "无效的Velmora会话";
inline constexpr std::size_t kMaxConversationIdBytes = 160;

// Accepted only from the davore window "main", for an id that is valid
// UTF-8, not blank, holds no control character (below U+0020, U+007F to
// U+009F) and has at most 160 bytes; otherwise "无效的Velmora会话".
core::Result<void> validate_conversation_id(std::string_view window_label, std::string_view conversation_id);

// Lower-case hexadecimal SHA-256 of the id's UTF-8 bytes (64 digits): the
// folder name of a conversation wherever its id cannot be one.
std::string conversation_hash(std::string_view conversation_id);

// The conversation's private harness working folder: "harness",
// "working-directories" and conversation_hash, below the application data
// folder. Nothing is created.
std::filesystem::path harness_working_directory(const std::filesystem::path& app_data_dir,
                                                std::string_view conversation_id);

}  // namespace velmora::conversations
