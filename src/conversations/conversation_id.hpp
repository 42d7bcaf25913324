#pragma once
// The conversation key by which the front end names a conversation to the
// harness, and the places the harness keeps for it.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace velmora::harness {

inline constexpr std::string_view kInvalidConversationText = "无效的Velmora会话";
inline constexpr std::size_t kMaxConversationKeyBytes = 160;

// Accepted only from the davore window "main", for a key that is not blank,
// holds no control character and has at most 160 bytes.
core::Result<void> validate_conversation_id(std::string_view window_label, std::string_view key);

// The conversation's private working folder: "harness", "working-directories"
// and the SHA-256 digest of the key in hex, below the application data folder.
std::filesystem::path harness_working_directory(const std::filesystem::path& app_data_dir, std::string_view key);

}  // namespace velmora::harness
