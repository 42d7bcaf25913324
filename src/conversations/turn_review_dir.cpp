/*
 * Builds the path of a conversation's change record folder from the application-data directory and
 * a hash of the id.
 */
#include "conversations/turn_review_dir.hpp"

#include "conversations/conversation_id.hpp"
#include "shell/app_data_dir.hpp"

namespace velmora::conversations {

std::filesystem::path turn_review_dir_in(const std::filesystem::path& app_data_dir,
                                         std::string_view conversation_id) {
  // Hashing yields one plain path component, so separators or dots in the id cannot change the
  // folder's depth.
  return app_data_dir / kTurnReviewsFolder / conversation_hash(conversation_id);
}

core::Result<std::filesystem::path> turn_review_dir(const shell::AppHandle& app, std::string_view conversation_id) {
  auto dir = shell::app_data_dir_strict(app);
  if (!dir) return core::fail(std::string(kTurnReviewDirUnknownText));
  return turn_review_dir_in(*dir, conversation_id);
}

}  // namespace velmora::conversations
