// chat_copy_generated_file: which files belong to the calling conversation,
// where a copy may go, and that a failed copy leaves the destination intact.
#include <gtest/gtest.h>

#include <fstream>

#include "chat_files/commands.hpp"
#include "chat_files/copy_generated_file.hpp"
#include "conversations/conversation_id.hpp"
#include "library/library_database.hpp"
#include "shell/file_scope.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "support/process_tree.hpp"

namespace velmora::chat_files {
namespace {

using core::Json;

// belongs_by_layout gets the path as a list of components plus the conversation id, so this table
// needs no app and creates no files.
TEST(CopyLayout, ShapesOfTheConversationsFiles) {
  const std::string id = "chat-42";
  // The id itself names the folder in the first layout, while session-files, office and vuzer keep
  // the conversation under its hash. Both forms must keep pointing at the same conversation.
  const std::string hash = conversations::conversation_hash(id);
  const std::string other = conversations::conversation_hash("other");
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::vector<std::string> relative;
    bool belongs;
  };
  // Refused rows sit beside accepted ones that differ in a detail: artifact-ab12C has five
  // characters after the dash instead of six, and a UUID whose third group starts with 3 instead
  // of 4 is refused. A Rhino model needs a folder between rhino and the file; its extension may be
  // in either case, but WORKING.3dm is refused.
  const Case cases[] = {
      {{id, "123-0a1b2c3d-x.md"}, true},
      {{id, "notes.md"}, false},
      {{"other", "123-0a1b2c3d-x.md"}, false},
      {{"session-files", hash, "file-1-abcdef01-x"}, true},
      {{"session-files", other, "file-1-abcdef01-x"}, false},
      {{"office", hash, "artifact-ab12CD", uuid + "-deck.pptx"}, true},
      {{"office", hash, "artifact-ab12CD", uuid, "x.png"}, true},
      {{"office", hash, "artifact-ab12C", uuid, "x.png"}, false},
      {{"office", hash, "artifact-ab12CD", "0f8fad5b-d9cb-369f-a165-70867728950e-x"}, false},
      {{"vuzer", hash, "model-1", "rev-2", "scene.glb"}, true},
      {{"vuzer", hash, "model-1", "rev-2", "other.glb"}, false},
      {{id, "rhino", "session", "model.3DM"}, true},
      {{id, "rhino", "session", "bundle", "model.3dm"}, true},
      {{id, "rhino", "session", "WORKING.3dm"}, false},
      {{id, "rhino", "model.3dm"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(belongs_by_layout(c.relative, id), c.belongs) << c.relative.back();
  }
}

class CopyCommandTest : public ::testing::Test {
 protected:
  // The managed FileSystemScope is what args() later looks up and dereferences without a check, so
  // it has to be registered here.
  CopyCommandTest()
      : app_(test::registry_of({&bind_chat_file_commands}), options(),
             [](shell::AppBuilder& builder) { builder.manage(std::make_unique<shell::FileSystemScope>()); }) {
    std::filesystem::create_directories(conversation_);
    std::filesystem::create_directories(saves_);
  }

  shell::AppOptions options() {
    auto options = test::small_options();
    options.app_data_dir = app_data_;
    return options;
  }

  std::filesystem::path make_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Building the arguments also changes the app: the destination is allowed in the file scope
  // first. A test of a destination outside the scope therefore has to build its JSON by hand.
  Json args(const std::filesystem::path& source, const std::filesystem::path& destination) {
    app_.handle().try_state<shell::FileSystemScope>()->allow(destination);
    return Json{{"conversationId", "chat-42"}, {"sourcePath", source.string()}, {"destinationPath", destination.string()}};
  }

  // The three rows form a chain, t1 to m1 to chat-42, which ties the recorded path to the
  // conversation. The ASSERT macros return from this helper alone, so the calling test runs on
  // after a failure.
  void record_tool_result(const std::filesystem::path& path) {
    auto db = library::open_library_db(library::LibraryEnv{app_data_, velmora::test::kept(), nullptr, {}});
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->run("INSERT INTO chat_conversations(id, title, model, created_at, updated_at) VALUES ('chat-42', 't', 'm', 1, 1)"));
    ASSERT_TRUE(db->run("INSERT INTO chat_messages(id, conversation_id, role, status, created_at) VALUES ('m1', 'chat-42', 'assistant', 'done', 1)"));
    // The nested braces give {"files":[{"path":"..."}]}, one entry holding the path.
    const Json result{{"files", Json::array({{{"path", path.string()}}})}};
    ASSERT_TRUE(db->run("INSERT INTO chat_tool_calls(id, message_id, tool_name, result_json, status, created_at) VALUES ('t1', 'm1', 'create_file', ?1, 'completed', 1)",
                        result.dump()));
  }

  // Declaration order matters: each path is built from a member above it, and app_ comes last
  // because its constructor calls options(), which reads app_data_.
  test::TempDir scratch_;
  std::filesystem::path app_data_ = scratch_ / "app-data";
  std::filesystem::path conversation_ = app_data_ / "generated" / "chat" / "chat-42";
  std::filesystem::path saves_ = scratch_ / "saves";
  test::TestApp app_;
};

TEST_F(CopyCommandTest, CopiesAGeneratedFileAndReplacesTheDestination) {
  const auto source = make_file(conversation_ / "123-0a1b2c3d-report.md", "generated");
  const auto destination = make_file(saves_ / "report.md", "old");
  EXPECT_EQ(app_.call_ok("chat_copy_generated_file", args(source, destination)), destination.string());
  EXPECT_EQ(test::read_file_text(destination), "generated");
  // Exactly one entry in the folder shows that the replacement left no temporary file beside the
  // result.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saves_), {}), 1);
  // The source itself as destination: nothing to write.
  EXPECT_EQ(app_.call_ok("chat_copy_generated_file", args(source, source)), source.string());
  EXPECT_EQ(test::read_file_text(source), "generated");
}

TEST_F(CopyCommandTest, RefusesWhatTheConversationDidNotMake) {
  const auto destination = saves_ / "x.md";
  // This file lies in the right folder, but its name lacks the number and hex prefix, so the
  // layout does not vouch for it.
  const auto plain = make_file(conversation_ / "notes.md", "n");
  EXPECT_EQ(app_.call_error("chat_copy_generated_file", args(plain, destination)), "只能另存当前对话生成的文件。");
  const auto foreign = make_file(app_data_ / "generated" / "chat" / "session-files" / conversations::conversation_hash("other") /
                                     "123-0a1b2c3d-x.md", "f");
  EXPECT_EQ(app_.call_error("chat_copy_generated_file", args(foreign, destination)), "只能另存当前对话生成的文件。");
  // A well-formed name does not help outside the app-data folder.
  const auto outside = make_file(scratch_ / "elsewhere" / "123-0a1b2c3d-x.md", "o");
  EXPECT_EQ(app_.call_error("chat_copy_generated_file", args(outside, destination)), "只能另存当前对话生成的文件。");
  // missing.md has a plain name like notes.md, yet the answer is about existence, so that is
  // checked before ownership. The match covers the fixed start of the message.
  EXPECT_NE(app_.call_error("chat_copy_generated_file", args(conversation_ / "missing.md", destination))
                .find("生成文件不存在："),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(destination));

  // A recorded tool result of the conversation vouches for a plain name (slashes as recorded).
  record_tool_result(plain);
  // Source and destination are those of the first refusal above; the database row is what turns
  // the answer round.
  EXPECT_EQ(app_.call_ok("chat_copy_generated_file", args(plain, destination)), destination.string());
}

TEST_F(CopyCommandTest, DestinationMustComeFromTheSaveDialog) {
  const auto source = make_file(conversation_ / "123-0a1b2c3d-report.md", "generated");
  // Written out instead of using args(), which would allow the destination and hide the refusal.
  Json unscoped{{"conversationId", "chat-42"}, {"sourcePath", source.string()}, {"destinationPath", (saves_ / "a.md").string()}};
  EXPECT_EQ(app_.call_error("chat_copy_generated_file", unscoped), "请通过另存为对话框选择保存位置。");
  const auto vuzer = app_data_ / "generated" / "chat" / "vuzer" / "model-1";
  // The folder is created so that the refusal concerns the place itself and not a missing
  // directory; args() has already put the destination in scope.
  std::filesystem::create_directories(vuzer);
  EXPECT_EQ(app_.call_error("chat_copy_generated_file", args(source, vuzer / "a.md")), "请选择模型版本目录以外的位置另存。");
  EXPECT_EQ(app_.call_error("chat_copy_generated_file", args(source, "relative.md")), "请选择完整的另存路径。");
  EXPECT_NE(app_.call_error("chat_copy_generated_file", args(source, scratch_ / "no-such-dir" / "a.md")).find("读取另存目录失败："),
            std::string::npos);
  // Source, destination and scope are all acceptable here, so the refusal comes from the third
  // argument.
  EXPECT_EQ(app_.call("chat_copy_generated_file", args(source, saves_ / "a.md"), "note_1").error(), "无效的Velmora会话");
}

}  // namespace
}  // namespace velmora::chat_files
