/*
 * Tests how knowledge files are named, stored, read back and refused, working on the store's
 * functions directly instead of through commands. An import leaves one folder per file, named by
 * its id, with the original, the extracted text and a metadata record. Refused imports must leave
 * neither such a folder nor a staging folder. Reading checks the id first and then tells a missing
 * file from a damaged one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "attachments_office/office_fixtures.hpp"
#include "chat/attachment_file.hpp"
#include "knowledge/knowledge_file.hpp"
#include "knowledge/knowledge_fixture.hpp"
#include "knowledge/knowledge_import.hpp"
#include "knowledge/managed_files.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"
#include "support/results.hpp"

namespace velmora::knowledge {
namespace {

namespace fs = std::filesystem;
using testing::KnowledgeStoreTest;
using testing::write_bytes;

TEST(KnowledgeNames, ExtensionsAreLowerCasedAndLimitedToTheTwelveKinds) {
  const struct {
    std::string_view name;
    // The text after the last dot counts, and a folder in front is ignored. A name needs something
    // on both sides of that dot, so ".txt" and "notes." are refused.
    std::string_view extension;  // "" when refused
  } cases[] = {{"Report.PDF", "pdf"}, {"README.markdown", "markdown"}, {"data.TSV", "tsv"}, {"a.b.json", "json"},
               {"dir/x.Docx", "docx"}, {".txt", ""}, {"notes.", ""}, {"archive.zip", ""}, {"noext", ""}, {"..", ""}};
  for (const auto& c : cases) {
    auto extension = knowledge_file_extension(c.name);
    if (c.extension.empty()) {
      EXPECT_EQ(test::error_of(extension), "不支持此知识文件格式") << c.name;
    } else {
      // The placeholder turns an unexpected refusal into a readable mismatch instead of an access
      // to a missing value.
      EXPECT_EQ(extension.value_or("?"), c.extension) << c.name;
    }
  }
}

TEST(KnowledgeNames, IdsAreThirtyTwoLowerCaseHexDigits) {
  EXPECT_TRUE(is_valid_knowledge_file_id(std::string(32, 'a')));
  EXPECT_TRUE(is_valid_knowledge_file_id(new_knowledge_file_id(core::os_random())));
  EXPECT_NE(new_knowledge_file_id(core::os_random()), new_knowledge_file_id(core::os_random()));
  // One flaw each: capital letters, one digit too few, one too many, a letter beyond f, and
  // nothing at all.
  for (const std::string& bad : {std::string(32, 'A'), std::string(31, 'a'), std::string(33, 'a'),
                                std::string(31, 'a') + "g", std::string()})
    EXPECT_FALSE(is_valid_knowledge_file_id(bad)) << bad;
}

TEST(KnowledgeNames, DedupeKeepsFirstOccurrencesAndRefusesA25thDistinctId) {
  std::vector<std::string> ids;
  // Gives id0 to id23 and then id0 to id5 again. Thirty entries pass because the limit of 24 is
  // applied to distinct ids; id24, added below, is the 25th.
  for (int i = 0; i < 30; ++i) ids.push_back("id" + std::to_string(i % 24));
  auto kept = dedupe_knowledge_file_ids(ids);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), 24u);
  EXPECT_EQ(kept->front(), "id0");
  EXPECT_EQ(kept->back(), "id23");
  ids.push_back("id24");
  EXPECT_EQ(test::error_of(dedupe_knowledge_file_ids(ids)), "每次最多处理 24 个知识文件");
}

// Imports killed mid-way leave staging folders; the start-up sweep removes
// those nothing has written to for the grace time, and nothing else.
TEST(KnowledgeStagingSweep, RemovesAbandonedStagingFoldersOnly) {
  test::TempDir dir;
  const fs::path base = dir.path();
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto make = [&](const fs::path& folder, bool folder_old, bool file_old) {
    fs::create_directory(folder);
    const fs::path file = folder / "original.txt";
    std::ofstream(file) << "text";
    // The file's time is set before the folder's, and both after the file exists, because creating
    // a file in a folder renews the folder's own time.
    if (file_old) fs::last_write_time(file, old_time);
    if (folder_old) fs::last_write_time(folder, old_time);
  };
  make(base / ".import-abandoned", true, true);
  // The folder is two hours old but its file is new. A sweep that looked only at the folder's time
  // would delete an import still being written.
  make(base / ".import-writing", true, false);  // a live import still adds to it
  make(base / ".import-fresh", false, false);
  make(base / "0123456789abcdef0123456789abcdef", true, true);  // a finished knowledge file
  // Has the staging prefix and the age but is a plain file, which the sweep must leave alone.
  std::ofstream(base / ".import-not-a-folder") << "x";
  fs::last_write_time(base / ".import-not-a-folder", old_time);

  // The result is the number of folders removed. A base that does not exist, as in the last check,
  // gives 0 and no error.
  EXPECT_EQ(sweep_import_staging(base, std::chrono::minutes(15)), 1u);
  EXPECT_FALSE(fs::exists(base / ".import-abandoned"));
  for (const char* kept : {".import-writing", ".import-fresh", "0123456789abcdef0123456789abcdef", ".import-not-a-folder"}) {
    EXPECT_TRUE(fs::exists(base / kept)) << kept;
  }
  EXPECT_EQ(sweep_import_staging(base / "missing", std::chrono::minutes(15)), 0u);
}

TEST_F(KnowledgeStoreTest, ImportStoresOriginalTextAndCompactRecordUnderItsId) {
  // Starts with the three bytes of a UTF-8 byte-order mark, which the stored original keeps and
  // the searchable text drops.
  const std::string content = "\xEF\xBB\xBF# 标题\nRevit族库\n";
  const KnowledgeFile file = imported("Notes.MD", content);
  ASSERT_TRUE(is_valid_knowledge_file_id(file.id));
  EXPECT_EQ(file.name, "Notes.MD");
  EXPECT_EQ(file.size_bytes, content.size());
  EXPECT_EQ(file.text_bytes, content.size() - 3);  // the byte-order mark is not carried over
  // The id is the only entry left, so the staging folder is gone once the import has finished.
  EXPECT_EQ(entries(base()), std::vector<std::string>{file.id});
  const fs::path folder = base() / file.id;
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"metadata.json", "original.md", "text.utf8"}));
  EXPECT_EQ(test::read_file_text(folder / "original.md"), content);
  EXPECT_EQ(test::read_file_text(folder / "text.utf8"), content.substr(3));
  // The record keeps the name as given, while the stored file has the lower-cased extension. With
  // no warnings, the record has no key for them.
  EXPECT_EQ(test::read_file_text(folder / "metadata.json"),
            R"({"id":")" + file.id + R"(","name":"Notes.MD","sizeBytes":)" + std::to_string(content.size()) +
                R"(,"textBytes":)" + std::to_string(content.size() - 3) + "}");

  // Two layers: the outer one fails on a bad id or damaged data, the inner one is empty when there
  // is no such file. Both must be checked before use.
  auto again = read_knowledge_metadata(base(), file.id);
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->extension, "md");
  EXPECT_TRUE((*again)->record.warnings.empty());
}

TEST_F(KnowledgeStoreTest, TheSameSourceTwiceGivesTwoKnowledgeFiles) {
  // Neither path nor content is used to recognise an earlier import; each one gets a new id.
  const auto path = source("a.txt", "x");
  auto first = import_path(path);
  auto second = import_path(path);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->name, second->name);
}

TEST_F(KnowledgeStoreTest, RefusedImportsLeaveNoKnowledgeFileAndNoStaging) {
  const struct {
    std::string name;
    std::string content;
    std::string_view error;
  } cases[] = {
      {"utf16.txt", std::string("\xFF\xFE" "a\0b\0", 6), "文本知识文件必须使用 UTF-8 编码"},
      {"nul.csv", std::string("a\0b", 3), "文本知识文件包含二进制内容"},
      {"blank.md", "\xEF\xBB\xBF  \n\t ", "没有提取到可检索的正文。扫描版 PDF 需先识别文字。"},
      {"x.zip", "zip", "不支持此知识文件格式"},
      {"bad:name.txt", "x", "无效的知识文件名称"},
      {"tab\tname.txt", "x", "无效的知识文件名称"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_of(import_path(source(c.name, c.content))), c.error) << c.name;
    // The base is shared by all cases, so anything left by one refusal would show here.
    EXPECT_TRUE(entries(base()).empty()) << c.name;
  }
}

TEST_F(KnowledgeStoreTest, SourceSizeIsCheckedBeforeAnythingIsWritten) {
  const auto big = dir_ / "sources" / "big.txt";
  write_bytes(big, "");
  // Growing the file by size fills it with NUL bytes without writing 24 MiB of content.
  fs::resize_file(big, kMaxSourceBytes + 1);
  EXPECT_EQ(test::error_of(import_path(big)), "知识文件原件最多 24 MiB，请拆分后重新导入");
  EXPECT_FALSE(fs::exists(base()));
  // At the source limit the size passes; the text limit refuses the text kind.
  fs::resize_file(big, kMaxSourceBytes);
  // The file is all NUL bytes, yet the answer is about the text limit and not about binary
  // content, so the size of the text is checked before its bytes.
  EXPECT_EQ(test::error_of(import_path(big)), "知识文件的提取文本超过 8 MiB，请拆分后重新导入");
  EXPECT_TRUE(entries(base()).empty());
}

TEST_F(KnowledgeStoreTest, SourceChangedSinceItWasOpenedIsRefusedAndStagingRemoved) {
  const auto path = source("grow.txt", "first");
  // The lock is taken here and the import called directly, because import_path would leave no room
  // to change the file between opening and importing.
  const std::lock_guard hold(knowledge_base_lock());
  auto opened = chat::read_attachment_file_meta(path, velmora::test::kept());
  ASSERT_TRUE(opened.has_value());
  {
    // Grows the file from 5 to 14 bytes after its metadata was read, which the import has to
    // notice.
    std::ofstream out(path, std::ios::app);
    out << " and more";
  }
  auto result = import_knowledge_file(base(), path, std::move(*opened), core::os_random());
  EXPECT_EQ(test::error_of(result), "附件文件已更改，请重新上传");
  EXPECT_TRUE(entries(base()).empty());
}

TEST_F(KnowledgeStoreTest, OfficeDocumentsAndWorkbooksImportTheirReadersText) {
  namespace fx = attachments::office::fixtures;
  const struct {
    std::string name;
    std::string bytes;
    std::string text;
    bool scope_note = false;
  } cases[] = {
      {"facade.docx", fx::docx_of("<w:p><w:r><w:t>Facade grid 立面网格</w:t></w:r></w:p>"), "Facade grid 立面网格", true},
      {"rooms.xlsx",
       fx::zip_of(fx::xlsx_parts({{"Rooms", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>42</v></c></row>)"}},
                                 {"会议室"})),
       "工作表 Rooms\nA1\t会议室\nB1\t42\n"},
      {"rooms.ods",
       fx::ods_of(R"(<table:table table:name="Rooms"><table:table-row><table:table-cell><text:p>会议室</text:p>)"
                  R"(</table:table-cell></table:table-row></table:table>)"),
       "工作表 Rooms\nA1\t会议室\n"},
  };
  for (const auto& c : cases) {
    auto file = import_path(source(c.name, c.bytes));
    ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error();
    const std::string text = test::read_file_text(base() / file->id / "text.utf8");
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(file->text_bytes, text.size()) << c.name;
    EXPECT_EQ(file->size_bytes, c.bytes.size()) << c.name;
    // The original must be stored byte for byte, under the extension taken from the source's name.
    EXPECT_EQ(test::read_file_text(base() / file->id / ("original." + c.name.substr(c.name.find('.') + 1))), c.bytes)
        << c.name;
    // The reader's warnings are kept: a DOCX carries its scope note.
    EXPECT_EQ(file->warnings.size(), c.scope_note ? 1u : 0u) << c.name;
    // The size check above does not end the test, so an empty list must be ruled out before its
    // first entry is read.
    if (c.scope_note && !file->warnings.empty()) {
      EXPECT_TRUE(file->warnings[0].starts_with("DOCX 读取范围")) << c.name;
    }
  }
}

TEST_F(KnowledgeStoreTest, DocumentsWithoutTextOrReaderAreRefusedAndLeaveNothing) {
  namespace fx = attachments::office::fixtures;
  const struct {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"blank.docx", fx::docx_of("<w:p><w:r><w:t>  </w:t></w:r></w:p>"), "没有提取到可检索的正文"},
      {"blank.xlsx", fx::zip_of(fx::xlsx_parts({{"Empty", ""}})), "没有提取到可检索的正文"},
      {"broken.xlsx", "%PDF-1.4", "无法读取电子表格：too short to be a ZIP archive"},
      {"a.pdf", "%PDF-1.4", "无法解析 PDF 或 PDF 已加密"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_of(import_path(source(c.name, c.bytes))), c.error) << c.name;
    EXPECT_TRUE(entries(base()).empty()) << c.name;
  }
}

TEST_F(KnowledgeStoreTest, DamagedMetadataReadsAsDamaged) {
  const KnowledgeFile file = imported("n.txt", "text");
  const fs::path metadata = base() / file.id / "metadata.json";
  const std::string good = test::read_file_text(metadata);
  const std::string other_id(32, 'b');
  // In order: the id of another file, a text size of 0, a name that an import would refuse, a key
  // given twice, a missing size, and a valid record padded with blanks beyond the size limit.
  const std::string cases[] = {
      R"({"id":")" + other_id + R"(","name":"n.txt","sizeBytes":4,"textBytes":4})",
      R"({"id":")" + file.id + R"(","name":"n.txt","sizeBytes":4,"textBytes":0})",
      R"({"id":")" + file.id + R"(","name":"a:b.txt","sizeBytes":4,"textBytes":4})",
      R"({"id":")" + file.id + R"(","id":")" + file.id + R"(","name":"n.txt","sizeBytes":4,"textBytes":4})",
      R"({"id":")" + file.id + R"(","name":"n.txt","textBytes":4})",
      good.substr(0, good.size() - 1) + std::string(kMaxMetadataBytes, ' ') + "}",
  };
  for (const std::string& text : cases) {
    write_bytes(metadata, text);
    EXPECT_EQ(test::error_of(read_knowledge_metadata(base(), file.id)), kDamagedText) << text.substr(0, 80);
  }
  // With the good record back, reading works again, so the refusals above came from the record's
  // text and not from the rest of the folder.
  write_bytes(metadata, good);
  EXPECT_TRUE(read_knowledge_metadata(base(), file.id).has_value());
}

TEST_F(KnowledgeStoreTest, LinksAreNeverFollowed) {
  const KnowledgeFile file = imported("n.txt", "text");
  const fs::path folder = base() / file.id;
  // The record itself stays intact and is only moved out of the folder, so what is refused is
  // reaching it through a link.
  fs::rename(folder / "metadata.json", dir_ / "real.json");
  fs::create_symlink(dir_ / "real.json", folder / "metadata.json");
  EXPECT_EQ(test::error_of(read_knowledge_metadata(base(), file.id)), kDamagedText);

  const std::string linked_id(32, 'c');
  // A linked folder under a well-formed id is answered as damaged, not as missing.
  fs::create_directory_symlink(folder, base() / linked_id);
  EXPECT_EQ(test::error_of(read_knowledge_metadata(base(), linked_id)), kDamagedText);
}

TEST_F(KnowledgeStoreTest, IdsAreCheckedFirstAndAMissingBaseMeansNoFile) {
  // The base does not exist yet, so this error shows that the id is checked before the disk is
  // consulted.
  EXPECT_EQ(test::error_of(read_knowledge_metadata(base(), std::string(32, 'A'))), "无效的知识文件 ID");
  auto none = read_knowledge_metadata(base(), std::string(32, 'a'));
  ASSERT_TRUE(none.has_value());
  // An absent file is a successful answer without a value, not an error, and looking for it must
  // not create the base.
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(base()));
}

}  // namespace
}  // namespace velmora::knowledge
