/*
 * Drives the chat commands by name through a small test application, with JSON arguments and a
 * calling window, and checks the JSON answers and error texts. The fixture owns a temporary data
 * folder, scripted dialogs and the application, and call() and ok() both go through that
 * application. Tests seed a conversation with add_conversation() before adding messages, because
 * message() builds everything for conversation c1. Dialog answers must be pushed before the export
 * command that is to consume them.
 */
#include "chat/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.hpp"
#include "support/test_app.hpp"
#include "support/python_zip.hpp"
#include "library/library_fixture.hpp"
#include "platform/system_services.hpp"
#include "shell/desktop.hpp"

namespace velmora::chat {
namespace {

namespace fs = std::filesystem;
using test::TestApp;
using library::testing::json;

// Members are built in declaration order: options() reads data_ while app_ is being constructed,
// and the constructor body hands dialogs_ to app_. Moving app_ above either of them would use an
// unbuilt member.
class ChatCommands : public ::testing::Test {
 protected:
  ChatCommands() : app_(test::registry_of({&bind_chat_commands}), options()) {
    // The test scripts the application's dialogs.
    app_.handle().services().set_dialogs(dialogs_);
    // Commands are sent on behalf of a named window, so both labels used by the tests must exist.
    // A window that is already there is kept, and a failed creation throws, which stops the test
    // before its body runs.
    for (const char* label : {"main", "note_1"}) {
      if (!app_.handle().desktop().window(label)) {
        shell::WindowOptions window;
        window.label = label;
        if (auto created = app_.handle().desktop().create_window(window); !created)
          throw std::runtime_error(created.error());
      }
    }
  }

  shell::AppOptions options() const {
    auto options = test::small_options();
    options.app_data_dir = data_.path();
    return options;
  }

  test::Answer call(const std::string& command, core::Json args, const std::string& window = "main") {
    return app_.call(command, std::move(args), window);
  }
  // Uses EXPECT because an ASSERT cannot return from a function with a result. After a refusal the
  // failure is recorded and the test carries on with whatever answer.value holds.
  core::Json ok(const std::string& command, core::Json args, const std::string& window = "main") {
    auto answer = call(command, std::move(args), window);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error();
    return answer.value;
  }

  // The id is spliced into the JSON text unescaped, so it must not contain quotes or backslashes.
  void add_conversation(const std::string& id) {
    ok("chat_upsert_conversation",
       json(R"({"conversation":{"id":")" + id + R"(","title":"t","model":"m","createdAt":1,"updatedAt":1,"archived":false}})"));
  }
  // The id, time, role and status are set on parsed JSON instead of being spliced into text, so
  // these values need no escaping.
  core::Json message(const std::string& id, std::int64_t created_at, const std::string& role = "user",
                     const std::string& status = "completed") {
    core::Json m = json(R"({"conversationId":"c1","content":"x"})");
    m["id"] = id;
    m["createdAt"] = created_at;
    m["role"] = role;
    m["status"] = status;
    return m;
  }

  test::TempDir data_;
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  TestApp app_;
};

// One message more than a default page holds. Ids run from m100 to m150 with createdAt 0 to 50, so
// the first page takes the 50 newest, m101 to m150, and its cursor leaves exactly m100 for the
// second.
TEST_F(ChatCommands, FiftyOneMessagesPageThroughTheCommand) {
  add_conversation("c1");
  for (int i = 0; i < 51; ++i) ok("chat_upsert_message", core::Json{{"message", message("m" + std::to_string(100 + i), i)}});
  const auto first = ok("chat_list_messages", json(R"({"options":{"conversationId":"c1"}})"));
  EXPECT_EQ(first["messages"].size(), 50u);
  EXPECT_EQ(first["hasMore"], true);
  core::Json options = json(R"({"conversationId":"c1"})");
  // The cursor is a pair: the time and the id of a message are passed back together.
  options["beforeCreatedAt"] = first["nextBeforeCreatedAt"];
  options["beforeId"] = first["nextBeforeId"];
  const auto second = ok("chat_list_messages", core::Json{{"options", options}});
  ASSERT_EQ(second["messages"].size(), 1u);
  EXPECT_EQ(second["messages"][0]["id"], "m100");
  EXPECT_EQ(second["hasMore"], false);
  // The last page still carries a cursor, so a caller has to stop on hasMore and not on a missing
  // nextBeforeId.
  EXPECT_EQ(second["nextBeforeId"], "m100");
}

TEST_F(ChatCommands, RegeneratingAUserMessageIsRefused) {
  add_conversation("c1");
  ok("chat_upsert_message", core::Json{{"message", message("u1", 1)}});
  // The stored u1 has the role user. The incoming record claims to be an assistant message, which
  // must not be enough to get past the check.
  core::Json args{{"message", message("u1", 2, "assistant", "streaming")}, {"replaceAssistant", true}};
  const auto refused = call("chat_upsert_message", args);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "这条回复暂时无法重新生成");
  // Without the flag (or with null) the same message is a plain upsert.
  args["replaceAssistant"] = nullptr;
  const auto echoed = ok("chat_upsert_message", args);
  EXPECT_EQ(echoed["createdAt"], 2);
  EXPECT_EQ(echoed["attachments"], json("[]"));
}

TEST_F(ChatCommands, ArgumentErrorsNameTheArgumentAndCommand) {
  // All the other conversation fields are present, so archived is the single cause of the error.
  const auto refused = call("chat_upsert_conversation",
                            json(R"({"conversation":{"id":"c","title":"t","model":"m","createdAt":1,"updatedAt":1}})"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(),
            "invalid args `conversation` for command `chat_upsert_conversation`: missing field `archived`");
}

TEST_F(ChatCommands, ConversationCommandsAnswerTheirForms) {
  add_conversation("c1");
  const auto echoed = ok("chat_upsert_conversation",
                         json(R"({"conversation":{"id":"c2","title":"t","firstUserMessage":"hi","model":"m","createdAt":1,"updatedAt":5,"archived":false}})"));
  EXPECT_EQ(echoed["firstUserMessage"], "hi");
  ok("chat_upsert_message", core::Json{{"message", message("u1", 3)}});
  const auto listed = ok("chat_list_conversations", json(R"({"options":{}})"));
  ASSERT_EQ(listed.size(), 2u);
  // c2 comes first because its update time is 5, while c1 was stored with 1.
  EXPECT_EQ(listed[0]["id"], "c2");
  EXPECT_FALSE(listed[0].contains("firstUserMessage")) << "the echo was not stored";
  // The preview is taken from the stored message u1, whose content is "x"; c2 has no messages and
  // so has no preview key at all.
  EXPECT_EQ(listed[1]["firstUserMessage"], "x");
  EXPECT_EQ(ok("chat_conversation_count", json("{}")), 2);
  EXPECT_EQ(ok("chat_get_summary", json(R"({"conversationId":"c1"})")), nullptr);
  const auto summary = ok("chat_upsert_summary", json(R"({"summary":{"conversationId":"c1","summary":"s","updatedAt":4}})"));
  // Comparing the written text also pins the key order and the explicit null for a
  // throughMessageId that was not given.
  EXPECT_EQ(core::write_json(summary), R"({"conversationId":"c1","summary":"s","throughMessageId":null,"updatedAt":4})");
  ok("chat_upsert_attachment",
     json(R"({"attachment":{"id":"a","messageId":"u1","type":"file","path":"/p","createdAt":1}})"));
  ok("chat_upsert_tool_call", json(R"({"call":{"id":"t","messageId":"u1","toolName":"x","argumentsJson":"{}","status":"s","createdAt":1}})"));
  EXPECT_EQ(ok("chat_delete_conversation", json(R"({"id":"c1"})")), true);
  // Deleting an id that is already gone is a success with the value false, not an error.
  EXPECT_EQ(ok("chat_delete_conversation", json(R"({"id":"c1"})")), false);
  // The legacy conversation has nothing but an id, yet the command succeeds and answers 0 instead
  // of refusing the payload.
  EXPECT_EQ(ok("chat_migrate_legacy", json(R"({"payload":{"conversations":[{"id":"x"}]}})")), 0);
}

TEST_F(ChatCommands, ExportIsRefusedOutsideTheDavore) {
  add_conversation("c1");
  // c1 exists, so the refusal comes from the calling window and not from a missing conversation.
  const auto refused = call("chat_export_workspace", json(R"({"conversationId":"c1"})"), "note_1");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "当前窗口不能导出会话。");
  EXPECT_TRUE(dialogs_->save_requests().empty()) << "no dialog is shown";
}

TEST_F(ChatCommands, ExportAnswersNullWhenCancelledAndTheCountsOtherwise) {
  add_conversation("c1");
  // No answer has been pushed, so the scripted dialog counts as cancelled. Its request is still
  // recorded, which is why the later export is save_requests()[1].
  EXPECT_EQ(ok("chat_export_workspace", json(R"({"conversationId":"c1"})")), nullptr);
  const fs::path target = data_.path() / "export.zip";
  dialogs_->push_save_answer(platform::DialogAnswer(target.string()));
  EXPECT_EQ(core::write_json(ok("chat_export_workspace", json(R"({"conversationId":"c1"})"))),
            R"({"files":0,"missing":[]})");
  EXPECT_EQ(test::read_zip_with_python(target)["entries"].size(), 1u);
  ASSERT_EQ(dialogs_->save_requests().size(), 2u);
  EXPECT_EQ(dialogs_->save_requests()[1].default_name, "t-会话日志.zip");
  // A cancelled dialog would give a null success, so the error shows that the missing conversation
  // is reported ahead of that outcome.
  const auto unknown = call("chat_export_workspace", json(R"({"conversationId":"zz"})"));
  EXPECT_EQ(unknown.error(), "会话不存在。");
}

}  // namespace
}  // namespace velmora::chat
