/*
 * Declares the record builders with their defaults, and a test base class whose add() overloads
 * store the built records through the chat store's own functions. Tests seed parents first: a
 * conversation, then its messages, then attachments and tool calls. The SQL helpers go round the
 * store, so a test can check or alter the rows themselves.
 */
#pragma once
// A chat store in a fresh application-data folder (the library's test
// environment: manual clock, recorded events) with short ways to seed it.
#include <gtest/gtest.h>

#include <string>

#include "chat/conversation_records.hpp"
#include "chat/chat_store.hpp"
#include "library/library_fixture.hpp"
#include "support/results.hpp"

namespace velmora::chat::testing {

using library::testing::json;
using library::testing::query_int;
using library::testing::query_text;

using test::ok;

ChatConversationRecord conversation(std::string id, std::int64_t updated_at = 1000, std::string title = "chat");
ChatMessageRecord message(std::string id, std::string conversation_id, std::int64_t created_at,
                          std::string role = "user", std::string status = "completed");
ChatAttachmentRecord attachment(std::string id, std::string message_id, std::string path,
                                std::int64_t created_at = 1);
ChatToolCallRecord tool_call(std::string id, std::string message_id, std::string tool_name,
                             std::optional<std::string> result_json = std::nullopt, std::int64_t created_at = 1,
                             std::string status = "completed");

class ChatTest : public library::testing::LibraryTest {
 protected:
  void add(const ChatConversationRecord& record) { ok(upsert_conversation(env(), record)); }
  void add(const ChatMessageRecord& record) { ok(upsert_message(env(), record, false)); }
  void add(const ChatAttachmentRecord& record) { ok(upsert_attachment(env(), record)); }
  void add(const ChatToolCallRecord& record) { ok(upsert_tool_call(env(), record)); }

  // Reads the database directly, so an expectation covers what was stored and not what a store
  // function reports.
  std::int64_t count(const std::string& sql) { return query_int(open_db(), sql); }
  std::string text(const std::string& sql) { return query_text(open_db(), sql); }
  // For states the builders do not offer, such as a result_json held as a BLOB.
  void execute(const std::string& sql) { ok(open_db().execute_script(sql)); }
};

}  // namespace velmora::chat::testing
