/*
 * Checks a conversation id and derives the working folder kept for it. The folder is named by the
 * id's digest, so the name has a fixed length and the id's own text never enters the path. Hashing
 * and path building do not validate the id.
 */
#include "conversations/conversation_id.hpp"

#include "core/bytes.hpp"
#include "core/control_characters.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"

namespace velmora::conversations {
core::Result<void> validate_conversation_id(std::string_view window_label, std::string_view conversation_id) {
  // The size test precedes the scans, so they read at most 160 bytes.
  if (window_label != "main" || conversation_id.size() > kMaxConversationIdBytes ||
      !core::is_valid_utf8(conversation_id) || core::has_control_character(conversation_id) ||
      core::trim_unicode(conversation_id).empty()) {
    return core::fail(std::string(kInvalidConversationText));
  }
  return {};
}

std::string conversation_hash(std::string_view conversation_id) {
  return core::to_hex_lower(core::sha256(core::byte_span(conversation_id)));
}

std::filesystem::path harness_working_directory(const std::filesystem::path& app_data_dir,
                                                std::string_view conversation_id) {
  return app_data_dir / "harness" / "working-directories" / conversation_hash(conversation_id);
}

}  // namespace velmora::conversations
