/*
 * Runs the knowledge-base commands through a test application, from JSON arguments to the answer
 * or the exact error text. The fixture gives the application a temporary data folder, a recording
 * opener and a second window; sources lie in a folder of their own. Tests write a source, import
 * it and pass the returned id on to search, open or remove, then look below base() to see what
 * reached the disk. Several refusal tests also check that nothing was created or deleted there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "attachments/attachment_rows.hpp"
#include "attachments_office/office_fixtures.hpp"
#include "knowledge/commands.hpp"
#include "knowledge/knowledge_fixture.hpp"
#include "platform/system_services.hpp"
#include "shell/desktop.hpp"
#include "support/files.hpp"
#include "support/recording_opener.hpp"
#include "support/test_app.hpp"

namespace velmora::knowledge {
namespace {

using test::RecordingOpener;

namespace fs = std::filesystem;
using testing::write_bytes;

class KnowledgeCommands : public ::testing::Test {
 protected:
  // options() already runs in this initializer list and reads data_, which works because data_ is
  // declared, and so constructed, before app_.
  KnowledgeCommands() : app_(test::registry_of({&bind_knowledge_commands}), options()) {
    app_.handle().services().set_opener(opener_);
    for (const char* label : {"main", "note_1"}) {
      // A label that already has a window is skipped, so the loop only fills in what the
      // application did not create itself. A failed creation throws, because ASSERT macros cannot
      // be used in a constructor.
      if (app_.handle().desktop().window(label)) continue;
      shell::WindowOptions window;
      window.label = label;
      if (auto created = app_.handle().desktop().create_window(window); !created)
        throw std::runtime_error(created.error());
    }
  }
  shell::AppOptions options() const {
    auto options = test::small_options();
    options.app_data_dir = data_.path();
    return options;
  }
  // The fixture does not create this folder, so a test can take its absence as proof that a
  // refused command wrote nothing.
  fs::path base() const { return data_.path() / "agent-knowledge-v1"; }
  fs::path source(const std::string& name, std::string_view content) const {
    const fs::path path = sources_.path() / name;
    write_bytes(path, content);
    return path;
  }
  std::string import(const std::string& name, std::string_view content) {
    return app_.call_ok("chat_agent_knowledge_import", {{"path", source(name, content).string()}})["id"];
  }

  test::TempDir data_;
  test::TempDir sources_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  // Declared last and so destroyed first: both temporary folders and the opener outlive the
  // application that uses them.
  test::TestApp app_;
};

TEST_F(KnowledgeCommands, ImportAnswersTheRecordAndSearchFindsTheLine) {
  const std::string content = "# 库\nrevitalize the plan\nRevit族库\n";
  const auto file = app_.call_ok("chat_agent_knowledge_import", {{"path", source("notes.md", content).string()}});
  const std::string id = file["id"];
  ASSERT_EQ(id.size(), 32u);
  // Comparing the whole dump also pins the key order and the absence of further keys, such as one
  // for warnings. Both sizes are 38 here: the source has no byte-order mark, so its text is as
  // long as the file.
  EXPECT_EQ(file.dump(), R"({"id":")" + id + R"(","name":"notes.md","sizeBytes":)" + std::to_string(content.size()) +
                             R"(,"textBytes":)" + std::to_string(content.size()) + "}");

  const auto found = app_.call_ok("chat_agent_knowledge_search", {{"fileIds", {id}}, {"query", "Revit"}});
  EXPECT_EQ(found.dump(), R"({"matches":[{"fileId":")" + id +
                              R"(","fileName":"notes.md","excerpt":"Revit族库","lineStart":3,"lineEnd":3}]})");
  // A well-formed id without a file is no error: it comes back under unavailableFileIds, a key the
  // answer above lacks because its file was found. A null limit is accepted like an absent one.
  const auto missing = app_.call_ok("chat_agent_knowledge_search",
                                    {{"fileIds", {std::string(32, 'f')}}, {"query", "Revit"}, {"limit", nullptr}});
  EXPECT_EQ(missing.dump(), R"({"matches":[],"unavailableFileIds":[")" + std::string(32, 'f') + R"("]})");
}

TEST_F(KnowledgeCommands, OnlyTheMainWindowReachesTheKnowledgeBase) {
  const auto path = source("notes.md", "x");
  // Remove with an empty list succeeds from the main window, so its refusal here can only come
  // from the window's label.
  const std::pair<std::string, core::Json> calls[] = {
      {"chat_agent_knowledge_import", {{"path", path.string()}}},
      {"chat_agent_knowledge_import_attachment", {{"conversationId", "c1"}, {"attachmentId", "a1"}}},
      {"chat_agent_knowledge_open", {{"fileId", std::string(32, 'a')}}},
      {"chat_agent_knowledge_remove", {{"fileIds", core::Json::array()}}},
      {"chat_agent_knowledge_search", {{"fileIds", core::Json::array()}, {"query", "x"}}},
  };
  for (const auto& [command, args] : calls) {
    const auto answer = app_.call(command, args, "note_1");
    EXPECT_EQ(answer.error(), "当前窗口不能访问智能体知识库") << command;
  }
  EXPECT_FALSE(fs::exists(base()));
}

TEST_F(KnowledgeCommands, ImportAttachmentImportsTheConversationsStoredFile) {
  const std::string bytes =
      attachments::office::fixtures::docx_of("<w:p><w:r><w:t>Revit族库 facade notes</w:t></w:r></w:p>");
  const fs::path stored = source("说明.docx", bytes);
  attachments::testing::record_attachment_row(data_.path(),
                                              {.conversation = "c1", .message = "m1", .id = "a1", .path = stored});
  const auto file = app_.call_ok("chat_agent_knowledge_import_attachment",
                                 {{"conversationId", "c1"}, {"attachmentId", "a1"}});
  EXPECT_EQ(file["name"], "说明.docx");
  // sizeBytes counts the DOCX archive, textBytes the text extracted from it, which is what
  // text.utf8 holds and what search reads.
  EXPECT_EQ(file["sizeBytes"], bytes.size());
  const std::string id = file["id"];
  EXPECT_EQ(file["textBytes"], fs::file_size(base() / id / "text.utf8"));
  const auto found = app_.call_ok("chat_agent_knowledge_search", {{"fileIds", {id}}, {"query", "Revit"}});
  ASSERT_EQ(found["matches"].size(), 1u);
  EXPECT_EQ(found["matches"][0]["excerpt"], "Revit族库 facade notes");
  EXPECT_EQ(found["matches"][0]["fileName"], "说明.docx");
}

TEST_F(KnowledgeCommands, ImportAttachmentPassesTheLookupsRefusalsOnAndImportsNothing) {
  const fs::path stored = source("notes.md", "attached text");
  attachments::testing::record_attachment_row(data_.path(),
                                              {.conversation = "c1", .message = "m1", .id = "a1", .path = stored});
  // Attached with another size than the file now has.
  attachments::testing::record_attachment_row(
      data_.path(), {.conversation = "c1",
                     .message = "m2",
                     .id = "a2",
                     .path = stored,
                     .metadata = core::Json{{"fileVersion", {{"totalBytes", 3}, {"modifiedAt", nullptr}}}}});
  attachments::testing::record_attachment_row(
      data_.path(), {.conversation = "c1", .message = "m3", .id = "a3", .path = sources_.path() / "gone.md"});
  // An attachment of another conversation (c2 asking for a1) gets the same text as an unknown id,
  // so the answer does not tell the two apart.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"c2", "a1"}, "当前对话中没有此用户上传的文件附件"},
      {{"c1", "nope"}, "当前对话中没有此用户上传的文件附件"},
      {{"c1", "a2"}, "附件文件已更改，请重新上传"},
      {{"c1", "a3"}, "找不到附件文件，请重新上传"},
  };
  for (const auto& [ids, error] : cases) {
    EXPECT_EQ(app_.call_error("chat_agent_knowledge_import_attachment",
                              {{"conversationId", ids.first}, {"attachmentId", ids.second}}),
              error)
        << ids.second;
  }
  EXPECT_FALSE(fs::exists(base()));
}

TEST_F(KnowledgeCommands, ImportRefusesRelativePathsFoldersAndLinks) {
  const auto real = source("real.txt", "x");
  // The link points to a regular file that could be imported itself, so the refusal is about the
  // link and not its target.
  fs::create_symlink(real, sources_.path() / "link.txt");
  // The relative path has an error text of its own, distinct from the one for a missing file.
  // Folder and link share one text.
  const std::pair<std::string, std::string> cases[] = {
      {"notes.txt", "附件路径无效"},
      {sources_.path().string(), "附件不是普通文件"},
      {(sources_.path() / "link.txt").string(), "附件不是普通文件"},
      {(sources_.path() / "gone.txt").string(), "找不到附件文件，请重新上传"},
  };
  for (const auto& [path, error] : cases)
    EXPECT_EQ(app_.call_error("chat_agent_knowledge_import", {{"path", path}}), error) << path;
}

TEST_F(KnowledgeCommands, OpenHandsAFreshCopyToTheSystemApplication) {
  const std::string id = import("plan.md", "original text");
  const fs::path folder = base() / id;
  EXPECT_TRUE(app_.call_ok("chat_agent_knowledge_open", {{"fileId", id}}).is_null());
  // Comparing the whole list also proves that one command launches one application, and that it
  // gets open.md rather than the stored original.
  ASSERT_EQ(opener_->opened(), std::vector<std::string>{(folder / "open.md").string()});
  // Stands for a user saving changes and for a copy that was interrupted. The next open must
  // rebuild open.md from original.md and leave no open.pending behind.
  write_bytes(folder / "open.md", "edited in the application");
  write_bytes(folder / "open.pending", "left over");
  app_.call_ok("chat_agent_knowledge_open", {{"fileId", id}});
  EXPECT_EQ(test::read_file_text(folder / "open.md"), "original text");
  EXPECT_FALSE(fs::exists(folder / "open.pending"));

  // The record says 13 bytes and the file now has 8, so the original no longer fits its metadata.
  // The refused open must not leave a half-made copy either.
  write_bytes(folder / "original.md", "original");  // truncated behind the store's back
  EXPECT_EQ(app_.call_error("chat_agent_knowledge_open", {{"fileId", id}}), "知识库文件缺失、损坏或不是应用管理的文件");
  EXPECT_FALSE(fs::exists(folder / "open.pending"));
}

TEST_F(KnowledgeCommands, OpenReportsBadIdsAndAFailingLauncher) {
  // Capital letters make an id malformed, whereas the same length in lower case is well formed and
  // fails only because no such file exists; hence the two different texts.
  EXPECT_EQ(app_.call_error("chat_agent_knowledge_open", {{"fileId", std::string(32, 'A')}}), "无效的知识文件 ID");
  EXPECT_EQ(app_.call_error("chat_agent_knowledge_open", {{"fileId", std::string(32, 'a')}}),
            "知识库文件缺失、损坏或不是应用管理的文件");
  const std::string id = import("plan.md", "text");
  // The opener's own reason, "no handler", does not show up in the answer, which has a fixed text.
  opener_->fail_with("no handler");
  EXPECT_EQ(app_.call_error("chat_agent_knowledge_open", {{"fileId", id}}), "无法用系统应用打开该知识文件");
}

TEST_F(KnowledgeCommands, RemoveChecksEveryFileBeforeDeletingAny) {
  const std::string first = import("a.txt", "a");
  const std::string second = import("b.txt", "b");
  // A file the store did not put there makes the second folder unfit for removal. The first id is
  // listed before it, so its survival shows that checking is finished before deleting starts.
  write_bytes(base() / second / "notes.txt", "mine");
  EXPECT_EQ(app_.call_error("chat_agent_knowledge_remove", {{"fileIds", {first, second}}}),
            "知识库文件缺失、损坏或不是应用管理的文件");
  EXPECT_TRUE(fs::exists(base() / first));

  fs::remove(base() / second / "notes.txt");
  // Opening adds open.md to the folder. Removal has to accept that copy as one of the store's own
  // files, unlike notes.txt above.
  app_.call_ok("chat_agent_knowledge_open", {{"fileId", first}});
  // Repeated ids and a well-formed id without a file do not make the call fail, so a removal can
  // be repeated.
  EXPECT_TRUE(app_.call_ok("chat_agent_knowledge_remove", {{"fileIds", {first, first, std::string(32, 'a'), first}}})
                  .is_null());
  EXPECT_FALSE(fs::exists(base() / first));
  EXPECT_TRUE(fs::exists(base() / second));
  EXPECT_TRUE(app_.call_ok("chat_agent_knowledge_remove", {{"fileIds", core::Json::array()}}).is_null());

  // The valid id comes first, yet it is not removed, as the last check of this test confirms.
  EXPECT_EQ(app_.call_error("chat_agent_knowledge_remove", {{"fileIds", {second, "BAD"}}}), "无效的知识文件 ID");
  core::Json many = core::Json::array();
  // Thirty letters and a number from 10 to 34 give 25 distinct ids of 32 valid digits, so only
  // their count, one above 24, can be refused.
  for (int i = 0; i < 25; ++i) many.push_back(std::string(30, 'b') + std::to_string(10 + i));
  EXPECT_EQ(app_.call_error("chat_agent_knowledge_remove", {{"fileIds", many}}), "每次最多处理 24 个知识文件");
  EXPECT_TRUE(fs::exists(base() / second));
}

}  // namespace
}  // namespace velmora::knowledge
