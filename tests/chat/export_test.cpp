/*
 * Exports conversations to ZIP archives in a temporary folder, reads them back with Python and
 * checks entries, documents, error texts and leftovers. run() supplies the save dialog's answer
 * and records each request, export_to_archive() wraps it for exports that must succeed, and the
 * listing helpers pick entries out of the result. Output and attachment sources live in separate
 * folders, so the output folder shows exactly what an export left behind. The last test checks the
 * attachment file functions directly: metadata is read first, and opening compares the file with
 * it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "chat/attachment_file.hpp"
#include "chat/chat_fixture.hpp"
#include "chat/workspace_export.hpp"
#include "core/random.hpp"
#include "support/process_tree.hpp"
#include "support/python_zip.hpp"

namespace velmora::chat {
namespace {

namespace fs = std::filesystem;
using testing::json;
using testing::ok;

class WorkspaceExport : public testing::ChatTest {
 protected:
  WorkspaceExport() {
    fs::create_directories(out_dir());
    fs::create_directories(files_dir());
  }

  fs::path out_dir() const { return dir() / "out"; }
  fs::path files_dir() const { return dir() / "files"; }
  fs::path archive() const { return out_dir() / "chat.zip"; }

  // A fixed seed keeps the random values the export draws the same from run to run.
  core::SeededRandom random_{11};

  fs::path write_attachment_file(const std::string& name, const std::string& bytes) const {
    const fs::path path = files_dir() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Runs one export with a dialog that gives the chosen answer; std::nullopt stands for a
  // cancelled dialog. An empty requests_ afterwards therefore proves that the export stopped
  // before asking for a location.
  core::Result<std::optional<ChatExportResult>> run(std::string_view id,
                                                    platform::DialogAnswer answer = std::nullopt) {
    WorkspaceExportEnv export_env{
        env(),
        [this, answer](const platform::SaveFileRequest& request) -> core::Result<platform::DialogAnswer> {
          requests_.push_back(request);
          return answer;
        },
        random_, velmora::test::kept()};
    return export_conversation_archive(export_env, id);
  }
  // Throws on a cancelled export because ASSERT cannot be used in a function that returns a value;
  // the exception ends the test before an absent result is dereferenced.
  ChatExportResult export_to_archive(std::string_view id) {
    auto result = ok(run(id, archive().string()));
    if (!result) throw std::runtime_error("the export was cancelled");
    return std::move(*result);
  }
  // Directory iteration has no defined order, so comparing this with a list is reliable only while
  // at most one file is expected, as in the tests here.
  std::vector<std::string> files_in_out_dir() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_dir())) names.push_back(entry.path().filename().string());
    return names;
  }
  // Keeps the archive's own entry order, which the tests compare as well as the names.
  static std::vector<std::string> entry_names(const nlohmann::json& listing) {
    std::vector<std::string> names;
    for (const auto& entry : listing["entries"]) names.push_back(entry["name"]);
    return names;
  }
  static core::Json entry_json(const nlohmann::json& listing, const std::string& name) {
    return json(test::zip_entry(listing, name)["text"].get<std::string>());
  }

  std::vector<platform::SaveFileRequest> requests_;
};

TEST_F(WorkspaceExport, EmptyConversationGivesOnlyItsDocument) {
  auto record = testing::conversation("c1", 1000, "");
  record.archived = true;
  add(record);
  const auto result = export_to_archive("c1");
  EXPECT_EQ(result.files, 0u);
  EXPECT_TRUE(result.missing.empty());
  ASSERT_EQ(requests_.size(), 1u);
  // An empty title cannot name a file, so a fallback takes its place in front of the suffix.
  EXPECT_EQ(requests_[0].default_name, "dropped_file-会话日志.zip");
  ASSERT_EQ(requests_[0].filters.size(), 1u);
  EXPECT_EQ(requests_[0].filters[0].name, "会话日志");
  EXPECT_EQ(requests_[0].filters[0].extensions, std::vector<std::string>{"zip"});

  const auto listing = test::read_zip_with_python(archive());
  EXPECT_EQ(entry_names(listing), std::vector<std::string>{"conversation.json"});
  // Method 8 is deflate in the ZIP format; the document is compressed, while attachments are not.
  EXPECT_EQ(test::zip_entry(listing, "conversation.json")["method"], 8);
  // The exact text pins the layout: two-space indentation, sorted keys, a null for the absent
  // summary and no newline at the end.
  EXPECT_EQ(test::zip_entry(listing, "conversation.json")["text"],
            "{\n"
            "  \"conversation\": {\n"
            "    \"archived\": true,\n"
            "    \"createdAt\": 1000,\n"
            "    \"id\": \"c1\",\n"
            "    \"model\": \"model-1\",\n"
            "    \"title\": \"\",\n"
            "    \"updatedAt\": 1000\n"
            "  },\n"
            "  \"messages\": [],\n"
            "  \"missingAttachments\": [],\n"
            "  \"summary\": null\n"
            "}");
  EXPECT_EQ(files_in_out_dir(), std::vector<std::string>{"chat.zip"}) << "no temporary file stays behind";
}

TEST_F(WorkspaceExport, AttachmentsReceiptsAndSummaryGoIntoTheArchive) {
  add(testing::conversation("c1", 1000, "A/B: C?"));
  const fs::path photo = write_attachment_file("photo.png", "png bytes");
  auto m1 = testing::message("m1", "c1", 10, "assistant", "cancelled");
  // The keys are deliberately out of order, since the exported usage must come out sorted as a, z.
  m1.usage = json(R"({"z":1,"a":2})");
  add(m1);
  add(testing::message("m2", "c1", 20));
  auto first = testing::attachment("a1", "m1", photo.string(), 1);
  first.thumbnail_path = commands::PathArg{"/thumbs/photo.png"};
  add(first);
  add(testing::attachment("a2", "m2", photo.string(), 1));  // the same file again
  add(testing::attachment("a3", "m2", "relative/doc.pdf", 2));
  add(testing::attachment("a4", "m2", "workflow://node/7", 3));
  auto gone = testing::attachment("a5", "m2", (files_dir() / "gone.png").string(), 4);
  gone.thumbnail_path = commands::PathArg{"/thumbs/gone.png"};
  add(gone);
  // Just the subagent and fork_subagent calls become delegation receipts. The web_search call
  // belongs to the cancelled reply m1 and shows up instead among the summary's
  // interruptedSearchSources.
  add(testing::tool_call("t1", "m1", "subagent", R"({"ok":true})", 1));
  add(testing::tool_call("t2", "m1", "web_search",
                         R"({"results":[{"title":"T","url":"https://a.example/","content":"C"}]})", 2));
  add(testing::tool_call("t3", "m2", "fork_subagent", std::nullopt, 1, "running"));
  ok(upsert_summary(env(), {"c1", "so far", "m2", 30, {}}));

  const auto result = export_to_archive("c1");
  // a1 and a2 share one file, which is copied and counted once.
  EXPECT_EQ(result.files, 1u);
  EXPECT_EQ(result.missing, (std::vector<std::string>{"附件 a3", "gone.png"}));
  // The slash, the colon and the question mark of "A/B: C?" each become an underscore; the space
  // stays.
  EXPECT_EQ(requests_.at(0).default_name, "A_B_ C_-会话日志.zip");

  const auto listing = test::read_zip_with_python(archive());
  EXPECT_TRUE(listing["badEntry"].is_null());
  // conversation.json comes last. It holds the archive paths and the list of missing attachments,
  // which are settled by working through the attachments.
  EXPECT_EQ(entry_names(listing), (std::vector<std::string>{"attachments/000001/photo.png",
                                                            "subsessions/delegation-receipts.json",
                                                            "conversation.json"}));
  const auto& copied = test::zip_entry(listing, "attachments/000001/photo.png");
  EXPECT_EQ(copied["method"], 0) << "attachments are stored, not compressed";
  EXPECT_EQ(copied["text"], "png bytes");

  const auto receipts = entry_json(listing, "subsessions/delegation-receipts.json");
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0]["toolName"], "subagent");
  EXPECT_EQ(receipts[1]["toolName"], "fork_subagent");
  // t3 is still running and has no result; its receipt is kept with an explicit null.
  EXPECT_TRUE(receipts[1]["resultJson"].is_null());

  const auto document = entry_json(listing, "conversation.json");
  EXPECT_EQ(document["missingAttachments"], json(R"(["附件 a3","gone.png"])"));
  const auto& exported_first = document["messages"][0]["attachments"][0];
  EXPECT_EQ(exported_first["path"], "attachments/000001/photo.png");
  // A copied attachment loses its thumbnail path, which would point outside the archive, while the
  // missing a5 below keeps both of its original paths.
  EXPECT_TRUE(exported_first["thumbnailPath"].is_null());
  const auto& later = document["messages"][1]["attachments"];
  EXPECT_EQ(later[0]["path"], "attachments/000001/photo.png") << "a file written once serves every attachment";
  EXPECT_EQ(later[1]["path"], "relative/doc.pdf");
  EXPECT_EQ(later[2]["path"], "workflow://node/7");
  EXPECT_EQ(later[3]["path"], gone.path) << "a missing file keeps its record";
  EXPECT_EQ(later[3]["thumbnailPath"], "/thumbs/gone.png");
  EXPECT_EQ(core::write_json(document["messages"][0]["usage"]), R"({"a":2,"z":1})");
  EXPECT_EQ(document["summary"]["throughMessageId"], "m2");
  EXPECT_EQ(document["summary"]["interruptedSearchSources"][0]["url"], "https://a.example/");
  EXPECT_FALSE(document["conversation"].contains("firstUserMessage"));
  // Nothing in the database changed.
  EXPECT_EQ(text("SELECT path FROM chat_attachments WHERE id = 'a1'"), photo.string());
}

TEST_F(WorkspaceExport, LongHistoryIsReadPageByPageOldestFirst) {
  add(testing::conversation("c1"));
  auto db = open_db();
  // The ids are zero-padded so that their order agrees with created_at. Listing pages start at the
  // newest message, so m001 in front and m250 at the back show that the pages were joined in
  // oldest-first order.
  ok(db.execute_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                       "INSERT INTO chat_messages (id, conversation_id, role, content, status, created_at) "
                       "SELECT printf('m%03d', i), 'c1', 'user', '', 'completed', i FROM n"));
  export_to_archive("c1");
  const auto messages = entry_json(test::read_zip_with_python(archive()), "conversation.json")["messages"];
  ASSERT_EQ(messages.size(), 250u);
  EXPECT_EQ(messages.front()["id"], "m001");
  EXPECT_EQ(messages.back()["id"], "m250");
}

TEST_F(WorkspaceExport, CancelledDialogWritesNothing) {
  add(testing::conversation("c1"));
  // Cancelling is a success without a value, so ok() passes and the optional inside is empty.
  auto result = ok(run("c1", std::nullopt));
  EXPECT_FALSE(result);
  EXPECT_TRUE(files_in_out_dir().empty());
}

TEST_F(WorkspaceExport, RefusalsBeforeAnyArchive) {
  // The target path is a usable one, which leaves the unknown conversation as the only reason to
  // refuse.
  auto missing = run("nope", archive().string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "会话不存在。");
  EXPECT_TRUE(requests_.empty()) << "no dialog for a conversation that does not exist";

  add(testing::conversation("c1"));
  // A bare file name has no parent folder and is refused as a location. The next case has a parent
  // that does not exist, and fails with a file error that names the path instead.
  auto no_parent = run("c1", std::string("chat.zip"));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "导出位置无效。");

  auto no_folder = run("c1", (dir() / "absent" / "chat.zip").string());
  ASSERT_FALSE(no_folder);
  EXPECT_NE(no_folder.error().find(" at path "), std::string::npos) << no_folder.error();
}

TEST_F(WorkspaceExport, FileUrlAnswerIsTakenAsItsPath) {
  add(testing::conversation("c1"));
  ASSERT_TRUE(ok(run("c1", "file://" + archive().string())));
  EXPECT_TRUE(fs::exists(archive()));
}

TEST_F(WorkspaceExport, ExistingArchiveIsReplacedOnlyByACompleteOne) {
  add(testing::conversation("c1"));
  add(testing::message("m1", "c1", 10));
  add(testing::attachment("a1", "m1", write_attachment_file("f.txt", "data").string()));
  std::ofstream(archive()) << "old archive";
  // A summary whose sources cannot be read fails the export after the
  // attachments were already written to the temporary archive.
  add(testing::message("r1", "c1", 5, "assistant", "cancelled"));
  add(testing::tool_call("t1", "r1", "web_search", R"({"results":[]})"));
  ok(upsert_summary(env(), {"c1", "s", "m1", 1, {}}));
  // SQLite keeps the type with each value, so the cast leaves the same bytes but no longer as
  // text, and reading the sources fails.
  execute("UPDATE chat_tool_calls SET result_json = CAST(result_json AS BLOB)");
  EXPECT_FALSE(run("c1", archive().string()));
  // The old archive must survive byte for byte, and the next check shows that the failed export
  // also removed its temporary file.
  EXPECT_EQ(read_file("out/chat.zip"), "old archive");
  EXPECT_EQ(files_in_out_dir(), std::vector<std::string>{"chat.zip"});

  // With the unreadable call gone the same conversation exports, and the old text is replaced by
  // an archive of two entries: the attachment and conversation.json. There is no receipts entry,
  // as no delegation calls exist.
  execute("DELETE FROM chat_tool_calls");
  export_to_archive("c1");
  EXPECT_EQ(entry_names(test::read_zip_with_python(archive())).size(), 2u);
  EXPECT_EQ(files_in_out_dir(), std::vector<std::string>{"chat.zip"});
}

TEST_F(WorkspaceExport, AttachmentFileChecks) {
  const fs::path file = write_attachment_file("a.bin", "1234");
  // The metadata carries a version of the file, here with 4 bytes for "1234". open_attachment_file
  // compares the file with it again, so a change between reading and opening is noticed.
  auto opened = read_attachment_file_meta(file, velmora::test::kept());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->version.total_bytes, 4u);
  EXPECT_TRUE(open_attachment_file(file, *opened));
  // One appended byte makes the size 5 against the recorded 4, so opening with the old metadata is
  // refused.
  std::ofstream(file, std::ios::app) << "5";
  auto changed = open_attachment_file(file, *opened);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "附件文件已更改，请重新上传");
  fs::remove(file);
  // A deleted file is reported as not found, which is a different message from a changed one.
  EXPECT_EQ(open_attachment_file(file, *opened).error(), "找不到附件文件，请重新上传");

  EXPECT_EQ(read_attachment_file_meta("relative.txt", velmora::test::kept()).error(), "附件路径无效");
  EXPECT_EQ(read_attachment_file_meta(files_dir(), velmora::test::kept()).error(), "附件不是普通文件");
  EXPECT_EQ(read_attachment_file_meta(files_dir() / "none", velmora::test::kept()).error(),
            "找不到附件文件，请重新上传");
  // The link leads to a regular file and is still refused, so the check looks at the link itself
  // and does not follow it.
  fs::create_symlink(write_attachment_file("target", "x"), files_dir() / "link");
  EXPECT_EQ(read_attachment_file_meta(files_dir() / "link", velmora::test::kept()).error(), "附件不是普通文件");
  // With an expected version passed in, reading the metadata already fails when the file on disk
  // does not agree with it, before any attempt to open.
  const auto expected = AttachmentFileVersion{1, 0};
  EXPECT_EQ(read_attachment_file_meta(files_dir() / "target", velmora::test::kept(), expected).error(),
            "附件文件已更改，请重新上传");
}

}  // namespace
}  // namespace velmora::chat
