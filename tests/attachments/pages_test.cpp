/*
 * Drives the chat attachment commands with real files: a test writes a file, records it for a
 * conversation, asks for its text by attachment id and offset, and compares the JSON answer or the
 * exact error message. The paging command is the main subject; two further commands read metadata
 * and a short text preview straight from a path. The Pages fixture fixes the conversation to c1,
 * and ArchivePages builds on it for ZIP and TAR members. A file must be recorded before it can be
 * paged, and a fileVersion stored with the record ties it to the file's state at that moment.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "attachment_fixture.hpp"
#include "office_documents.hpp"
#include "support/files.hpp"
#include "support/subprocess.hpp"

namespace velmora::attachments::testing {
namespace {

namespace fs = std::filesystem;

// Tests that expect a refusal call page and inspect the answer; tests that expect text call
// page_ok, which reports the error itself and hands back the value.
class Pages : public AttachmentTest {
 protected:
  test::Answer page(const std::string& id, std::uint64_t offset, core::Json extra = core::Json::object()) {
    core::Json args = {{"conversationId", "c1"}, {"attachmentId", id}, {"offset", offset}};
    // Extras are assigned after the three base arguments, so an extra with the same name would
    // replace the base value.
    for (auto& [key, value] : extra.items()) args[key] = value;
    return call("chat_read_attachment_page", std::move(args));
  }
  core::Json page_ok(const std::string& id, std::uint64_t offset, core::Json extra = core::Json::object()) {
    auto answer = page(id, offset, std::move(extra));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    // After a failure the caller therefore goes on with whatever value the answer holds.
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value;
  }
  std::string attach(const std::string& id, const std::string& name, const std::string& content) {
    record_attachment("c1", id, work_file(name, content));
    return id;
  }
};

TEST_F(Pages, AsciiFileWalksInPagesOf8000Bytes) {
  attach("a", "notes.txt", std::string(10'000, 'q'));
  const auto first = page_ok("a", 0);
  // The next offset is where this page stopped. From 8000 the remaining 2000 bytes reach the total
  // of 10,000, so the second page answers null instead of an offset.
  EXPECT_EQ(first["nextOffset"], 8000);
  EXPECT_EQ(first["totalBytes"], 10'000);
  EXPECT_EQ(first["fileName"], "notes.txt");
  EXPECT_EQ(first["text"].get<std::string>().size(), 8000u);
  EXPECT_FALSE(first.contains("sections"));
  const auto second = page_ok("a", 8000);
  EXPECT_TRUE(second["nextOffset"].is_null());
  EXPECT_EQ(second["text"].get<std::string>().size(), 2000u);
  // Keys in the documented order.
  std::vector<std::string> keys;
  // An alphabetically sorted object would put nextOffset before offset, so this comparison also
  // requires the JSON type to keep insertion order.
  for (auto& [key, value] : second.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"attachmentId", "fileName", "offset", "nextOffset", "totalBytes", "text"}));
}

TEST_F(Pages, Utf8PagesEndBeforeACutCharacterAndDropTheMark) {
  // "中" is three bytes; the 8000-byte mark falls inside the one at 7999.
  attach("u", "u.md", std::string(7999, 'a') + "中" + "tail");
  // The character fills bytes 7999 to 8001, so a full page would split it. The page gives up one
  // byte and names 7999 as the place to go on.
  const auto first = page_ok("u", 0);
  EXPECT_EQ(first["nextOffset"], 7999);
  EXPECT_EQ(page_ok("u", 7999)["text"], "中tail");
  // Offset 8000 points at the character's second byte. Such an offset is refused, not moved to the
  // nearest boundary.
  EXPECT_EQ(page("u", 8000).error(), "附件偏移量无效");

  // Three mark bytes and five letters: the text loses the mark, but totalBytes still counts all 8
  // bytes, so offsets keep referring to the file as stored.
  attach("b", "bom.txt", "\xEF\xBB\xBFhello");
  const auto marked = page_ok("b", 0);
  EXPECT_EQ(marked["text"], "hello");
  EXPECT_TRUE(marked["nextOffset"].is_null());
  EXPECT_EQ(marked["totalBytes"], 8);
}

TEST_F(Pages, EmptyFileAndOffsetsPastTheEnd) {
  attach("e", "empty.txt", "");
  // Offset 0 equals the size of an empty file and is still a valid request, answered with empty
  // text and no next page.
  const auto empty = page_ok("e", 0);
  EXPECT_EQ(empty["text"], "");
  EXPECT_EQ(empty["totalBytes"], 0);
  EXPECT_TRUE(empty["nextOffset"].is_null());
  EXPECT_EQ(page("e", 1).error(), "附件偏移量超出文件范围，或文件已更改");
  // 2^53 is one above JavaScript's largest safe integer. It gets the general invalid-offset
  // message, not the past-the-end one above, so the range is judged before the file size.
  EXPECT_EQ(page("e", std::uint64_t{1} << 53).error(), "附件偏移量无效");
}

TEST_F(Pages, BinaryBytesNeedTheHexEncoding) {
  // The explicit length keeps the zero byte and the letter after it; a plain literal would end at
  // the zero. That zero byte is enough to have the file refused as text.
  attach("n", "data.txt", std::string("a\0b", 3));
  EXPECT_EQ(page("n", 0).error(), "无法按 UTF-8 读取此文本附件");
  // In hex mode offsets and totals count digits, two to a byte: 3 bytes give 6. An odd offset such
  // as 1 would start in the middle of a byte and is refused.
  const auto hex = page_ok("n", 0, {{"encoding", "hex"}});
  EXPECT_EQ(hex["text"], "610062");
  EXPECT_EQ(hex["totalBytes"], 6);
  EXPECT_TRUE(hex["nextOffset"].is_null());
  EXPECT_EQ(page("n", 1, {{"encoding", "hex"}}).error(), "附件偏移量无效");

  // 4001 bytes make 8002 digits. The first page carries 8000 of them, or 4000 bytes, and the
  // second the last byte's two digits.
  attach("big", "big.bin", std::string(4001, '\x01'));
  EXPECT_EQ(page_ok("big", 0, {{"encoding", "hex"}})["nextOffset"], 8000);
  EXPECT_EQ(page_ok("big", 8000, {{"encoding", "hex"}})["text"], "01");
}

TEST_F(Pages, RequestFormsThatAreRefused) {
  attach("t", "t.txt", "x");
  // The placeholder contents do not matter for the refusals below, which follow from the arguments
  // and the file type. A DOCX is itself a ZIP container, yet it does not count as an archive here.
  attach("d", "report.docx", "PK");
  attach("p", "slides.ppt", "x");
  struct Case {
    std::string id;
    core::Json extra;
    std::string error;
  };
  // Encoding names match exactly, so upper-case HEX and an empty string are both refused. An empty
  // archiveEntry still counts as given: on a text file it draws the archive message.
  const std::vector<Case> cases = {
      {"t", {{"encoding", "HEX"}}, "无法使用这个附件读取格式。"},
      {"t", {{"encoding", ""}}, "无法使用这个附件读取格式。"},
      {"t", {{"encoding", "hex"}, {"archiveEntry", "a.txt"}}, "文件字节读取和包内文本读取请分别调用。"},
      {"t", {{"archiveEntry", ""}}, "只有 ZIP、TAR 和 TAR.GZ/TGZ 附件可以读取包内文件。"},
      {"d", {{"archiveEntry", "word/document.xml"}}, "只有 ZIP、TAR 和 TAR.GZ/TGZ 附件可以读取包内文件。"},
      {"p", {}, "这种附件需要匹配的文档读取组件。"},
      {"missing", {}, "当前对话中没有此用户上传的文件附件"},
  };
  for (const auto& c : cases) EXPECT_EQ(page(c.id, 0, c.extra).error(), c.error) << c.extra.dump();
  // Null for either optional argument means the same as leaving it out, whereas offset, absent
  // from the next call, is required.
  EXPECT_EQ(page_ok("t", 0, {{"encoding", nullptr}, {"archiveEntry", nullptr}})["text"], "x");
  EXPECT_FALSE(call("chat_read_attachment_page", {{"conversationId", "c1"}, {"attachmentId", "t"}}).ok);
  EXPECT_EQ(call("chat_read_attachment_page", {{"conversationId", "c1"}, {"attachmentId", "t"}, {"offset", 0}}, "note_1")
                .error(),
            "当前窗口不能读取对话附件");
}

TEST_F(Pages, LookupTakesUserFilesByIdOrNewestContentId) {
  const auto older = work_file("older.txt", "older");
  const auto newer = work_file("newer.txt", "newer");
  // Several records share this content id, so a lookup by it has to choose among candidates. The
  // last argument of record_attachment puts the records in order of age.
  const core::Json tagged = {{"zandelFile", {{"attachmentId", "sha256:abc"}}}};
  record_attachment("c1", "r1", older, tagged, "user", "file", 1);
  record_attachment("c1", "r2", newer, tagged, "user", "file", 2);
  record_attachment("c1", "r3", newer, tagged, "assistant", "file", 3);
  record_attachment("c1", "r4", newer, std::nullopt, "user", "image", 4);
  // The oldest record, whose own id equals the content id of the tagged ones. If recency decided,
  // the answer would be "newer"; "older" shows that an exact id is tried first.
  record_attachment("c1", "sha256:abc", older, std::nullopt, "user", "file", 0);
  record_attachment("c1", "plain", older, core::Json{{"zandelFile", {{"attachmentId", "other"}}}});

  EXPECT_EQ(page_ok("sha256:abc", 0)["text"], "older");  // the exact id wins
  // In c2 no record has the content id as its own id, so the lookup falls back to the tags and
  // takes x2, the newer of the two.
  record_attachment("c2", "x1", older, tagged, "user", "file", 1);
  record_attachment("c2", "x2", newer, tagged, "user", "file", 2);
  EXPECT_EQ(call("chat_read_attachment_page", {{"conversationId", "c2"}, {"attachmentId", "sha256:abc"}, {"offset", 0}})
                .value["text"],
            "newer");
  // r3 belongs to the assistant and r4 is an image, so neither is found even by exact id. The
  // answer is the same as for an id that does not exist.
  EXPECT_EQ(page("r3", 0).error(), "当前对话中没有此用户上传的文件附件");
  EXPECT_EQ(page("r4", 0).error(), "当前对话中没有此用户上传的文件附件");
  // The record named plain carries this id in its tag, but without the sha256: prefix, and the
  // lookup does not find it.
  EXPECT_EQ(page("other", 0).error(), "当前对话中没有此用户上传的文件附件");
}

TEST_F(Pages, StoredVersionRefusesAChangedFile) {
  const auto path = work_file("v.txt", "first");
  const auto metadata = call("chat_file_attachment_metadata", {{"path", path.string()}});
  ASSERT_TRUE(metadata.ok) << metadata.error();
  EXPECT_EQ(metadata.value["fileVersion"]["totalBytes"], 5);
  // The version needs a real modification time here; the refusal further down is meant to come
  // from comparing a full version.
  ASSERT_TRUE(metadata.value["fileVersion"]["modifiedAt"].is_array());
  record_attachment("c1", "v", path, metadata.value);
  EXPECT_EQ(page_ok("v", 0)["text"], "first");
  // Same path, but 6 bytes instead of 5, so the versions differ even on a file system whose
  // timestamps are too coarse to tell the two writes apart.
  work_file("v.txt", "second");
  EXPECT_EQ(page("v", 0).error(), "附件文件已更改，请重新上传");
  // A file that is gone gets its own message, apart from the one for a changed file.
  fs::remove(path);
  EXPECT_EQ(page("v", 0).error(), "找不到附件文件，请重新上传");
}

TEST_F(Pages, MetadataOfOddPaths) {
  EXPECT_EQ(call("chat_file_attachment_metadata", {{"path", "relative.txt"}}).error(), "附件路径无效");
  EXPECT_EQ(call("chat_file_attachment_metadata", {{"path", data_dir().string()}}).error(), "附件不是普通文件");
  const auto old = work_file("old.txt", "x");
  // UTIME_OMIT leaves the access time alone; -86400 seconds puts the modification time one day
  // before 1970.
  const timespec times[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  const auto answer = call("chat_file_attachment_metadata", {{"path", old.string()}});
  // A time before 1970 is reported as null, not as an error. A record holding that null must stay
  // readable, which the page request below confirms.
  EXPECT_TRUE(answer.value["fileVersion"]["modifiedAt"].is_null()) << answer.value.dump();
  record_attachment("c1", "old", old, answer.value);
  EXPECT_EQ(page_ok("old", 0)["text"], "x");
}

TEST_F(Pages, TextAttachmentPreview) {
  const std::string body = std::string(23'999, 'a') + "中";  // byte 24,000 falls inside the character
  // The upper-case extension must be accepted as text. The file has 23,999 + 3 = 24,002 bytes; the
  // preview stops before the split character, while totalBytes gives the full size.
  const auto long_file = work_file("long.TXT", body);
  const auto cut = call("chat_read_text_attachment", {{"path", long_file.string()}});
  ASSERT_TRUE(cut.ok) << cut.error();
  EXPECT_EQ(cut.value["text"].get<std::string>(), std::string(23'999, 'a'));
  EXPECT_EQ(cut.value["truncated"], true);
  EXPECT_EQ(cut.value["fileVersion"]["totalBytes"], 24'002);

  // Three mark bytes and 23,997 letters make exactly 24,000 bytes, which still counts as whole.
  const auto exact = work_file("exact.csv", "\xEF\xBB\xBF" + std::string(23'997, 'b'));
  const auto whole = call("chat_read_text_attachment", {{"path", exact.string()}});
  EXPECT_EQ(whole.value["text"].get<std::string>(), std::string(23'997, 'b'));
  EXPECT_EQ(whole.value["truncated"], false);

  // An unlisted extension and a relative path share one message; bytes that are not UTF-8 get
  // another.
  EXPECT_EQ(call("chat_read_text_attachment", {{"path", work_file("x.log", "x").string()}}).error(), "不是可读取的文本附件");
  EXPECT_EQ(call("chat_read_text_attachment", {{"path", "x.txt"}}).error(), "不是可读取的文本附件");
  EXPECT_EQ(call("chat_read_text_attachment", {{"path", work_file("bad.md", "\xFF\xFE").string()}}).error(),
            "附件正文需要使用 UTF-8 编码。");
  // A zero byte passes in this preview, unlike in the paging command, which refuses such a file as
  // text.
  EXPECT_EQ(call("chat_read_text_attachment", {{"path", work_file("nul.md", std::string("a\0", 2)).string()}})
                .value["text"]
                .get<std::string>()
                .size(),
            2u);
}

TEST_F(Pages, DocumentsPageTheReadersText) {
  const auto docx = docx_bytes("Velmora document text");
  attach("d", "report.docx", std::string(docx.begin(), docx.end()));
  const auto first = page_ok("d", 0);
  // Searches for the sentence instead of comparing the whole text, so whatever the document reader
  // puts around it does not matter.
  EXPECT_NE(first["text"].get<std::string>().find("Velmora document text"), std::string::npos) << first.dump();
  EXPECT_TRUE(first["nextOffset"].is_null());
  attach("x", "sheet.xlsx", "not a workbook");
  EXPECT_FALSE(page("x", 0).ok);
  // One byte over 8 MiB. The content is no spreadsheet at all, yet the answer names the size, so
  // the size is checked before parsing.
  attach("big", "big.ods", std::string(8 * 1024 * 1024 + 1, 'x'));
  EXPECT_EQ(page("big", 0).error(), "电子表格附件过大");
}

class ArchivePages : public Pages {
 protected:
  void attach_bytes(const std::string& id, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    attach(id, name, std::string(bytes.begin(), bytes.end()));
  }
  // Folds a refusal into the returned string, so one comparison covers both outcomes. It asks for
  // offset 0, so a long member yields its first page.
  std::string member(const std::string& id, const std::string& entry) {
    const auto answer = page(id, 0, {{"archiveEntry", entry}});
    return answer.ok ? answer.value["text"].get<std::string>() : "error: " + answer.error();
  }
};

TEST_F(ArchivePages, ZipListingAndMembers) {
  attach_bytes("z", "pack.zip",
               zip_archive({{"docs/", ""},
                            {"docs/readme.txt", "\xEF\xBB\xBF\xEF\xBB\xBFhello\r\n\f"},
                            {"../escape.txt", "x"},
                            {"bin.dat", std::string("a\x1b", 2)},
                            {"README.TXT", "upper"}}));
  // Each line is name, tab, size. The folder and the name that climbs out are left out without a
  // warning. The readme counts 14 bytes: two marks of 3, five letters, CR, LF and form feed.
  const auto listing = page_ok("z", 0);
  EXPECT_EQ(listing["text"], "docs/readme.txt\t14 B\nbin.dat\t2 B\nREADME.TXT\t5 B\n");
  EXPECT_FALSE(listing.contains("warnings"));
  // One leading mark is dropped; the second is content and stays, as do the line ending and the
  // form feed.
  EXPECT_EQ(member("z", "docs/readme.txt"), "\xEF\xBB\xBFhello\r\n\f");
  // Member names are case-sensitive: this spelling matches neither readme in the archive.
  EXPECT_EQ(member("z", "Readme.txt"), "error: 压缩包里没有这个普通文件。");
  // The escape byte is valid UTF-8, but a member containing it is not accepted as text.
  EXPECT_EQ(member("z", "bin.dat"), "error: 包内文件无法按 UTF-8 文本读取。");
  // A climbing name is refused for its form, with a different message from a name that is simply
  // not in the archive.
  EXPECT_EQ(member("z", "../escape.txt"), "error: 请使用目录中的完整包内名称。");
  EXPECT_EQ(member("z", ""), "error: 请使用目录中的完整包内名称。");
  attach("broken", "broken.zip", "PK\x03\x04 not really");
  EXPECT_EQ(page("broken", 0).error(), "无法读取压缩包，文件可能损坏或超过扫描限制。");
}

TEST_F(ArchivePages, ZipScanStopsAt4096Entries) {
  std::vector<ArchiveMember> many;
  // Names run from f0 to f4096, so f4095 is the 4096th entry and the last one scanned.
  for (int i = 0; i < 4097; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x"});
  attach_bytes("big", "many.zip", zip_archive(many));
  const auto listing = page_ok("big", 0);
  EXPECT_EQ(listing["warnings"], core::Json::array({"压缩包目录达到扫描上限。"}));
  EXPECT_EQ(member("big", "f4095.txt"), "x");
  // The message speaks of the scanned range: after a cut-off scan, the archive may still hold the
  // member.
  EXPECT_EQ(member("big", "f4096.txt"), "error: 在扫描范围内没有找到这个包内文件。");
}

TEST_F(ArchivePages, MemberSizeLimit) {
  // 2,097,152 bytes are 2 MiB, the largest member that can be read; one byte more is refused.
  attach_bytes("s", "sizes.zip", zip_archive({{"exact.txt", std::string(2'097'152, 'a')},
                                              {"over.txt", std::string(2'097'153, 'a')}}));
  EXPECT_EQ(page_ok("s", 0, {{"archiveEntry", "exact.txt"}})["totalBytes"], 2'097'152);
  EXPECT_EQ(member("s", "over.txt"), "error: 包内文件超过文本读取上限。");
}

TEST_F(ArchivePages, TarAndTarGzSkipLinksAndFolders) {
  // The third field is the tar type flag: '5' marks a folder and '2' a symbolic link. Neither is
  // listed, and asking for the link by name finds no regular file.
  const std::vector<ArchiveMember> members = {{"dir", "", '5'}, {"link.txt", "", '2'}, {"a/b.txt", "tar text"}};
  for (const bool gzip : {false, true}) {
    const std::string id = gzip ? "tgz" : "tar";
    attach_bytes(id, gzip ? "bundle.TAR.GZ" : "bundle.tar", tar_archive(members, gzip));
    EXPECT_EQ(page_ok(id, 0)["text"], "a/b.txt\t8 B\n") << id;
    EXPECT_EQ(member(id, "a/b.txt"), "tar text") << id;
    EXPECT_EQ(member(id, "link.txt"), "error: 压缩包里没有这个普通文件。") << id;
  }
  // A bare .gz name is not taken for an archive; this one holds plain text and pages as such.
  attach("gz", "notes.gz", "plain");
  EXPECT_EQ(page_ok("gz", 0)["text"], "plain");
  auto cut = tar_archive({{"a.txt", std::string(2000, 'x')}});
  // Keeps the 512-byte header and the first 512 of 2000 data bytes. The whole listing fails,
  // without showing the members read so far.
  cut.resize(1024);
  attach_bytes("cut", "cut.tar", cut);
  EXPECT_EQ(page("cut", 0).error(), "无法读取压缩包，文件可能损坏或超过扫描限制。");
}

// pax records decide sizes and names, as every other tar reader takes them.
TEST_F(ArchivePages, TarPaxSizesAndNames) {
  const auto pax = [](const std::string& keyword, const std::string& value) {
    const std::string body = " " + keyword + "=" + value + "\n";
    // The length at the start of a pax record counts its own digits too. For size=3145728 the body
    // has 14 characters: 15 does not fit, since 2 + 14 is 16, and 16 does.
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    // Type 'x' is a pax extended header, whose records apply to the member right after it.
    return ArchiveMember{"PaxHeader", std::to_string(length) + body, 'x'};
  };
  const auto without_end = [](std::vector<std::uint8_t> tar) {
    // Removes the two zero blocks that end a tar, so that data appended next is read as belonging
    // to the last header.
    tar.resize(tar.size() - 1024);
    return std::string(tar.begin(), tar.end());
  };
  const std::string end(1024, '\0');

  // A member whose header says 0 B and whose pax size says 3 MiB of text.
  const std::string three(3 * 1024 * 1024, 't');
  // The three parts form one archive: headers, then 3 MiB of data, then the end marker. The data
  // is a multiple of 512 bytes and needs no padding.
  attach("three", "three.tar",
         without_end(tar_archive({pax("size", std::to_string(three.size())), {"three.txt", ""}})) + three + end);
  EXPECT_EQ(page_ok("three", 0)["text"], "three.txt\t3145728 B\n");
  // The 2 MiB limit applies to the pax size. Going by the header's 0 would have given an empty
  // text.
  EXPECT_EQ(member("three", "three.txt"), "error: 包内文件超过文本读取上限。");

  // A header for hidden.txt inside a.txt's data: other readers never see it.
  const std::string hidden = without_end(tar_archive({{"hidden.txt", "hidden text"}}));
  attach("hidden", "hidden.tar",
         without_end(tar_archive({pax("size", std::to_string(hidden.size())), {"a.txt", ""}})) + hidden + end);
  EXPECT_EQ(page_ok("hidden", 0)["text"], "a.txt\t1024 B\n");
  EXPECT_EQ(member("hidden", "hidden.txt"), "error: 压缩包里没有这个普通文件。");

  // 10 GiB as Python writes it by default: the size only in a pax record.
  test::TempDir dir;
  const auto big = dir / "big.tar";
  // The eleven octal digits of the classic size field end at 8 GiB, so 10 GiB needs the pax
  // record. addfile gets no file object and writes no data, which keeps the archive small.
  const auto made = test::run_process(
      {test::kTestPython, "-c",
       "import sys, tarfile\n"
       "with tarfile.open(sys.argv[1], 'w') as t:\n"
       "    info = tarfile.TarInfo('big.txt'); info.size = 10 * 1024 ** 3\n"
       "    t.addfile(info)\n",
       big.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  attach("big", "big.tar", test::read_file_text(big));
  // The refusal names the limit although the promised data is absent, so the declared size is
  // judged first.
  EXPECT_EQ(member("big", "big.txt"), "error: 包内文件超过文本读取上限。");
}

}  // namespace
}  // namespace velmora::attachments::testing
