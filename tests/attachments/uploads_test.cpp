/*
 * Covers chat uploads at two levels: the fixture's tests send named commands as a window would,
 * and the UploadTable tests drive ChatAttachmentUploads directly. An upload starts with begin,
 * whose returned id ties the later chunk, finish or cancel calls to it. While it is open, its
 * bytes collect in a file called `.upload` inside a folder named after the id, and finish leaves
 * them there under the sanitised name. The refusal tests pair each error with a look at the disk
 * or a further call, which shows what state survived. The last test checks offset parsing alone.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "attachment_fixture.hpp"
#include "attachments/uploads.hpp"
#include "support/files.hpp"

namespace velmora::attachments::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> chunk_bytes(std::string_view text) { return {text.begin(), text.end()}; }

class Uploads : public AttachmentTest {
 protected:
  // Uses EXPECT because a function that returns a value cannot contain ASSERT, so a refused begin
  // is recorded here but does not stop the test.
  std::string begin(const std::string& name, std::uint64_t size) {
    auto answer = call("chat_attachment_upload_begin", {{"name", name}, {"size", size}});
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value.get<std::string>();
  }
  // The id and offset travel as headers beside the raw bytes. The offset stays text so that tests
  // can send malformed numbers as well as wrong ones.
  test::Answer chunk(const std::string& id, const std::string& offset, std::vector<std::uint8_t> body,
                     const std::string& window = "main") {
    return call_raw("chat_attachment_upload_chunk", std::move(body), {{"x-chat-upload", id}, {"x-chat-offset", offset}},
                    window);
  }
  test::Answer finish(const std::string& id) { return call("chat_attachment_upload_finish", {{"id", id}}); }
  fs::path upload_dir(const std::string& id) const { return data_dir() / "uploads" / id; }
};

TEST_F(Uploads, EmptyUploadFinishesUnderTheSanitisedName) {
  // Backslash, colon and question mark each come out as an underscore and the two leading dots
  // disappear, leaving `_a_b_.txt`. No chunk is needed, as zero of zero bytes have already
  // arrived.
  const std::string id = begin("..\\a:b?.txt", 0);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(fs::exists(upload_dir(id) / ".upload"));
  const auto done = finish(id);
  ASSERT_TRUE(done.ok) << done.error();
  const std::string path = done.value.get<std::string>();
  EXPECT_TRUE(path.ends_with("_a_b_.txt")) << path;
  EXPECT_EQ(fs::path(path), upload_dir(id) / "_a_b_.txt");
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_FALSE(fs::exists(upload_dir(id) / ".upload"));
  // A finished id is forgotten, so a second finish gets the same answer as a cancelled upload.
  EXPECT_EQ(finish(id).error(), "附件上传已取消。");
}

TEST_F(Uploads, NameOfDotsAndSpacesBecomesDroppedFile) {
  // Nothing is left of this name once its dots and spaces are removed, so the fallback name is
  // used.
  const std::string id = begin(" . .. ", 0);
  EXPECT_TRUE(finish(id).value.get<std::string>().ends_with("/dropped_file"));
}

TEST_F(Uploads, ChunksAppendInOrderUpToTheAnnouncedSize) {
  // 524,288 bytes is the largest piece accepted, so this content needs one full piece and one of
  // 10 bytes.
  const std::string whole(524'288 + 10, 'x');
  const std::string id = begin("big.bin", whole.size());
  auto first = chunk(id, "0", chunk_bytes(std::string_view(whole).substr(0, 524'288)));
  ASSERT_TRUE(first.ok) << first.error();
  // The answer is the total received so far, which is also the offset the next piece must carry.
  EXPECT_EQ(first.value, 524'288);
  // Failing to finish a different upload must not disturb the one that is half sent.
  EXPECT_EQ(finish(begin("x", 1)).error(), "附件上传还未完成。");
  auto last = chunk(id, "+524288", chunk_bytes(std::string_view(whole).substr(524'288)));
  ASSERT_TRUE(last.ok) << last.error();
  const auto done = finish(id);
  ASSERT_TRUE(done.ok) << done.error();
  EXPECT_EQ(test::read_file_text(done.value.get<std::string>()), whole);
}

TEST_F(Uploads, RefusedChunksChangeNothing) {
  // The announced size is 2 + 524,288, so after the two bytes below exactly one full piece is
  // still missing.
  const std::string id = begin("a.txt", 524'290);
  ASSERT_TRUE(chunk(id, "0", chunk_bytes("ab")).ok);
  struct Case {
    std::string offset;
    std::size_t length;
    std::string error;
  };
  // A piece must start exactly at the received count, here 2, and hold at least one byte. The last
  // offset is the largest 64-bit value: adding a length of 2 would wrap round to 1, so it gets the
  // size error instead of the one for a gap.
  const std::vector<Case> cases = {
      {"2", 524'289, "附件分块不连续或大小无效。"},  // one byte over the piece limit
      {"2", 0, "附件分块不连续或大小无效。"},
      {"0", 1, "附件分块不连续或大小无效。"},  // behind received
      {"3", 1, "附件分块不连续或大小无效。"},  // ahead of received
      {"-1", 1, "附件位置无效"},
      {"4 2", 1, "附件位置无效"},
      {"", 1, "附件位置无效"},
      {"+", 1, "附件位置无效"},
      {"18446744073709551615", 2, "附件大小无效"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk(id, c.offset, std::vector<std::uint8_t>(c.length, 'y')).error(), c.error) << c.offset;
  }
  // A missing offset header reads like a malformed one, while a missing id and a missing body have
  // messages of their own.
  EXPECT_EQ(call_raw("chat_attachment_upload_chunk", chunk_bytes("z"), {{"x-chat-upload", id}}).error(), "附件位置无效");
  EXPECT_EQ(call_raw("chat_attachment_upload_chunk", chunk_bytes("z"), {{"x-chat-offset", "2"}}).error(), "缺少附件编号");
  EXPECT_EQ(call_raw("chat_attachment_upload_chunk", std::nullopt, {{"x-chat-upload", id}, {"x-chat-offset", "2"}}).error(),
            "未收到附件内容。");
  // A well-formed id that was never issued is answered like a cancelled upload.
  EXPECT_EQ(chunk("0123456789abcdef0123456789abcdef", "0", chunk_bytes("z")).error(), "附件上传已取消。");
  // Only the first two bytes are on disk, and the full piece below still fits, so the refusals
  // cost the upload nothing.
  EXPECT_EQ(fs::file_size(upload_dir(id) / ".upload"), 2u);
  EXPECT_EQ(chunk(id, "2", std::vector<std::uint8_t>(524'288, 'y')).value, 524'290);
}

TEST_F(Uploads, IncompleteFinishAndCancelRemoveTheFolder) {
  const std::string early = begin("a.txt", 5);
  ASSERT_TRUE(chunk(early, "0", chunk_bytes("ab")).ok);
  // Finishing too early ends the upload for good: the folder goes, and the three bytes that would
  // have completed it are refused afterwards.
  EXPECT_EQ(finish(early).error(), "附件上传还未完成。");
  EXPECT_FALSE(fs::exists(upload_dir(early)));
  EXPECT_EQ(chunk(early, "2", chunk_bytes("cde")).error(), "附件上传已取消。");

  const std::string dropped = begin("b.txt", 5);
  EXPECT_TRUE(call("chat_attachment_upload_cancel", {{"id", dropped}}).ok);
  EXPECT_FALSE(fs::exists(upload_dir(dropped)));
  // Cancel succeeds for an id that is already gone or was never issued, so a caller may repeat it.
  EXPECT_TRUE(call("chat_attachment_upload_cancel", {{"id", dropped}}).ok);
  EXPECT_TRUE(call("chat_attachment_upload_cancel", {{"id", "never-issued"}}).ok);
}

TEST_F(Uploads, OnlyTheMainWindowUploads) {
  const std::string id = begin("a.txt", 1);
  EXPECT_EQ(call("chat_attachment_upload_begin", {{"name", "b"}, {"size", 1}}, "note_1").error(),
            "当前窗口不能添加会话附件。");
  EXPECT_EQ(chunk(id, "0", chunk_bytes("a"), "note_1").error(), "当前窗口不能添加会话附件。");
  EXPECT_EQ(call("chat_attachment_upload_finish", {{"id", id}}, "note_1").error(), "当前窗口不能添加会话附件。");
  EXPECT_EQ(call("chat_attachment_upload_cancel", {{"id", id}}, "note_1").error(), "当前窗口不能添加会话附件。");
  // The refused calls from the other window wrote nothing and did not cancel the upload, so the
  // main window can go on with it.
  EXPECT_EQ(fs::file_size(upload_dir(id) / ".upload"), 0u);
  EXPECT_EQ(chunk(id, "0", chunk_bytes("a")).value, 1);
}

// A piece whose write fails half-way must not leave its first half behind:
// the resent piece lands exactly at its offset and the file is whole.
TEST(UploadTable, ResentPieceAfterAFailedPartialWriteGivesTheExactFile) {
  test::TempDir dir;
  ChatAttachmentUploads table;
  auto id = table.begin(dir.path(), "f.bin", 20, core::os_random());
  ASSERT_TRUE(id.has_value()) << id.error();
  const std::string head = "0123456789";
  const std::string tail = "abcdefghij";
  const std::string zero = "0";
  const std::string ten = "10";
  ASSERT_TRUE(table.chunk(&*id, &zero, chunk_bytes(head)).has_value());

  // The file-size limit makes the kernel write only part of the piece.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Ten bytes are already stored, so a limit of 14 lets four of the next ten through before
  // writing fails. With SIGXFSZ ignored, the failure comes back as an error instead of ending the
  // process.
  small.rlim_cur = 14;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failed = table.chunk(&*id, &ten, chunk_bytes(tail));
  // Restored before the result is checked, since a failed assertion would leave the test with the
  // small limit still set for the whole process.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_FALSE(failed.has_value());

  // The same offset, 10, is accepted again, so the failed piece did not advance the received
  // count. Leftover bytes from it would make the final comparison fail.
  const auto resent = table.chunk(&*id, &ten, chunk_bytes(tail));
  ASSERT_TRUE(resent.has_value()) << resent.error();
  EXPECT_EQ(*resent, 20u);
  const auto done = table.finish(*id);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(test::read_file_text(*done), head + tail);
}

// The directory iterator itself holds a descriptor while it counts. That adds one to each result,
// so only the difference between two counts is meaningful.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Uploads a page begins and then abandons live as long as the process: they
// must not hold a descriptor each, or enough of them exhaust the process.
TEST(UploadTable, WaitingUploadsHoldNoDescriptor) {
  test::TempDir dir;
  ChatAttachmentUploads table;
  const std::string zero = "0";
  const std::size_t before = open_descriptors();
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    auto id = table.begin(dir.path(), "f" + std::to_string(i) + ".bin", 8, core::os_random());
    ASSERT_TRUE(id.has_value()) << id.error();
    // Every second upload gets half of its 8 bytes, so both untouched and partly written uploads
    // are waiting when descriptors are counted.
    if (i % 2 == 0) {
      ASSERT_TRUE(table.chunk(&*id, &zero, chunk_bytes("half")).has_value());
    }
    ids.push_back(*id);
  }
  EXPECT_EQ(open_descriptors(), before);
  // They still finish whole once the rest arrives.
  const std::string four = "4";
  ASSERT_TRUE(table.chunk(&ids[0], &four, chunk_bytes("full")).has_value());
  const auto done = table.finish(ids[0]);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(test::read_file_text(*done), "halffull");
}

TEST(UploadOffsets, ParseAsUnsignedDecimalsWithAnOptionalPlus) {
  EXPECT_EQ(parse_upload_offset("+42"), 42u);
  // The largest 64-bit value parses, while one more, in the list below, is rejected instead of
  // wrapping to zero.
  EXPECT_EQ(parse_upload_offset("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-", "-1", "4 2", " 1", "18446744073709551616", "0x1", "++1"}) {
    EXPECT_EQ(parse_upload_offset(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace velmora::attachments::testing
