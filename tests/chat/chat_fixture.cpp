/*
 * Builds in-memory records with fixed filler values, so a test names just the fields it cares
 * about. Nothing is stored here: a record reaches the database when a test passes it to one of the
 * fixture's add() overloads.
 */
#include "chat/chat_fixture.hpp"

namespace velmora::chat::testing {

ChatConversationRecord conversation(std::string id, std::int64_t updated_at, std::string title) {
  // The one timestamp serves as both creation and update time, so conversation("c1", 500) starts
  // with 500 in each.
  return {std::move(id), std::move(title), std::nullopt, "model-1", updated_at, updated_at, false};
}

ChatMessageRecord message(std::string id, std::string conversation_id, std::int64_t created_at, std::string role,
                          std::string status) {
  ChatMessageRecord record;
  record.id = std::move(id);
  record.conversation_id = std::move(conversation_id);
  record.role = std::move(role);
  // Reads record.id because the parameter id has already been moved from; message "m" gets the
  // content "text of m".
  record.content = "text of " + record.id;
  record.status = std::move(status);
  record.created_at = created_at;
  return record;
}

ChatAttachmentRecord attachment(std::string id, std::string message_id, std::string path, std::int64_t created_at) {
  return {std::move(id), std::move(message_id), "file", std::move(path), std::nullopt, std::nullopt, std::nullopt,
          created_at};
}

ChatToolCallRecord tool_call(std::string id, std::string message_id, std::string tool_name,
                             std::optional<std::string> result_json, std::int64_t created_at, std::string status) {
  return {std::move(id), std::move(message_id), std::move(tool_name), "{}", std::move(result_json),
          std::move(status), created_at, std::nullopt};
}

}  // namespace velmora::chat::testing
