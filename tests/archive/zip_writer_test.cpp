/*
 * Writes archives with ZipWriter into a StringSink and checks them in two ways: Python reads them
 * back from a temporary file, and read_le() examines single header fields at computed offsets.
 * Entries go in either whole through add_entry() or in pieces through start_entry(), write() and
 * finish_entry(), and finish() then adds the directory. Other tests separate two kinds of failure:
 * a refused argument leaves the writer usable, while a failing sink, played by FailingSink, ends
 * the archive for good.
 */
#include "archive/zip_writer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/sha.hpp"
#include "support/files.hpp"
#include "support/python_zip.hpp"
#include "support/subprocess.hpp"

namespace velmora::archive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string sha256_hex(std::string_view bytes) { return core::to_hex_lower(core::sha256(core::byte_span(bytes))); }

// Builds the number from the highest byte down, so the bytes 50 4b 03 04 give 0x04034b50. A width
// of up to 8 fits, and at() throws when a field lies past the end instead of reading stray memory.
std::uint64_t read_le(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

// Test data that deflate can shrink but that is not trivially uniform.
std::string patterned_bytes(std::size_t size) {
  std::string out;
  out.reserve(size);
  // The numbers start over after 977 lines, or 22,361 bytes, so the text repeats within deflate's
  // 32 KiB window. The last line is cut to reach the exact size.
  for (std::size_t i = 0; out.size() < size; ++i) out += "line " + std::to_string(i % 977) + " of the sample\n";
  out.resize(size);
  return out;
}

class ZipWriterTest : public ::testing::Test {
 protected:
  fs::path save(const std::string& bytes, const std::string& name = "archive.zip") const {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned. A second save under the same name replaces the first.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  nlohmann::json read_back(const std::string& bytes) const { return test::read_zip_with_python(save(bytes)); }

  test::TempDir dir_;
};

TEST_F(ZipWriterTest, StoredDeflatedEmptyAndFolderEntriesReadBackExactly) {
  const std::string big = patterned_bytes(300'000);  // crosses the compressor's output buffer several times
  StringSink sink;
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.add_entry("stored.txt", std::string_view("plain bytes"), {.method = ZipMethod::Stored}));
  ASSERT_TRUE(zip.start_entry("deep/big.txt"));
  // Makes 37 pieces, 36 of 8191 bytes and a last one of 5124, since substr() stops at the end of
  // the text.
  for (std::size_t at = 0; at < big.size(); at += 8191)  // odd-sized pieces
    ASSERT_TRUE(zip.write(std::string_view(big).substr(at, 8191)));
  ASSERT_TRUE(zip.finish_entry());
  ASSERT_TRUE(zip.add_entry("empty.bin", std::string_view()));
  ASSERT_TRUE(zip.add_directory("folder"));
  ASSERT_TRUE(zip.add_entry("附件/照片.png", std::string_view("\x89PNG"), {.method = ZipMethod::Stored,
                                                                          .comment = "说明"}));
  ASSERT_TRUE(zip.finish("archive comment"));
  // The writer's own count has to match what reached the sink, directory and end record included.
  EXPECT_EQ(zip.bytes_written(), sink.bytes().size());
  EXPECT_EQ(zip.entry_count(), 5u);

  const auto listing = read_back(sink.bytes());
  EXPECT_TRUE(listing["badEntry"].is_null());
  EXPECT_EQ(listing["comment"], "archive comment");
  ASSERT_EQ(listing["entries"].size(), 5u);

  const auto& stored = test::zip_entry(listing, "stored.txt");
  EXPECT_EQ(stored["method"], 0);
  EXPECT_EQ(stored["text"], "plain bytes");
  EXPECT_EQ(stored["compressedSize"], 11);
  // The upper 16 bits carry the Unix mode: a regular file with permissions 0644. The folder below
  // has 040755 in the same place.
  EXPECT_EQ(stored["externalAttributes"].get<std::uint32_t>() >> 16, 0100644u);

  const auto& deflated = test::zip_entry(listing, "deep/big.txt");
  EXPECT_EQ(deflated["method"], 8);
  EXPECT_EQ(deflated["size"], big.size());
  EXPECT_LT(deflated["compressedSize"].get<std::size_t>(), big.size() / 4);
  EXPECT_EQ(deflated["sha256"], sha256_hex(big));

  EXPECT_EQ(test::zip_entry(listing, "empty.bin")["size"], 0);
  const auto& folder = test::zip_entry(listing, "folder/");
  EXPECT_TRUE(folder["isDir"].get<bool>());
  EXPECT_EQ(folder["externalAttributes"].get<std::uint32_t>() >> 16, 040755u);

  const auto& named = test::zip_entry(listing, "附件/照片.png");
  EXPECT_NE(named["flags"].get<int>() & (1 << 11), 0) << "UTF-8 names carry the language encoding flag";
  EXPECT_EQ(named["comment"], "说明");
  // A plain ASCII name leaves the flag clear.
  EXPECT_EQ(stored["flags"].get<int>() & (1 << 11), 0);
}

TEST_F(ZipWriterTest, UnzipTestsTheArchiveWhenInstalled) {
  StringSink sink;
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.add_entry("a.txt", std::string_view(patterned_bytes(50'000))));
  ASSERT_TRUE(zip.add_entry("b.bin", std::string_view("xyz"), {.method = ZipMethod::Stored, .force_zip64 = true}));
  ASSERT_TRUE(zip.finish());
  const auto run = test::run_process({"/usr/bin/env", "unzip", "-t", save(sink.bytes()).string()});
  // env exits with 127 when it cannot find the command, which tells a missing unzip from a failed
  // check.
  if (run.exit_code == 127) GTEST_SKIP() << "unzip is not installed";
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("No errors detected"), std::string::npos) << run.out;
}

TEST_F(ZipWriterTest, ModificationTimesAreStoredAsDosTimeInUtc) {
  StringSink sink;
  ZipWriter zip(sink);
  // DOS time counts seconds in steps of two, so 11 is stored as 5 and reads back as 10.
  const sys_seconds when = sys_days{2024y / May / 6} + 7h + 8min + 11s;  // odd seconds round down
  ASSERT_TRUE(zip.add_entry("dated", std::string_view("x"), {.modified = when}));
  // DOS dates begin in 1980, so an earlier time is raised to the first moment that can be stored.
  ASSERT_TRUE(zip.add_entry("early", std::string_view("x"), {.modified = sys_days{1970y / January / 2}}));
  ASSERT_TRUE(zip.finish());
  const auto listing = read_back(sink.bytes());
  EXPECT_EQ(test::zip_entry(listing, "dated")["dateTime"], nlohmann::json({2024, 5, 6, 7, 8, 10}));
  EXPECT_EQ(test::zip_entry(listing, "early")["dateTime"], nlohmann::json({1980, 1, 1, 0, 0, 0}));
}

// The ZIP64 records laid out byte by byte, on an archive forced into that
// form (a real 4 GiB entry would make the test slow).
TEST_F(ZipWriterTest, ForcedZip64EntryAndEndRecordsHaveTheirLayout) {
  StringSink sink;
  ZipWriter zip(sink, {.force_zip64_end = true});
  const std::string data = "zip64 payload";
  // The 7-byte name and 13 bytes of data fix the offsets used below: descriptor at 70, central
  // header at 94, ZIP64 end record at 167, locator at 223 and 265 bytes in total.
  ASSERT_TRUE(zip.add_entry("big.bin", std::string_view(data), {.method = ZipMethod::Stored, .force_zip64 = true}));
  ASSERT_TRUE(zip.finish());
  const std::string& bytes = sink.bytes();

  // Local header: placeholders and a ZIP64 field with zero sizes.
  ASSERT_EQ(read_le(bytes, 0, 4), 0x04034b50u);
  EXPECT_EQ(read_le(bytes, 4, 2), 45u);                  // version needed
  EXPECT_EQ(read_le(bytes, 6, 2) & 0x8, 0x8u);           // data descriptor follows
  EXPECT_EQ(read_le(bytes, 18, 4), 0xFFFFFFFFu);         // compressed size
  EXPECT_EQ(read_le(bytes, 22, 4), 0xFFFFFFFFu);         // uncompressed size
  // 4 bytes of field id and length, then two 8-byte sizes. The sizes are zero here because the
  // real ones follow the data in the descriptor.
  EXPECT_EQ(read_le(bytes, 28, 2), 20u);                 // extra length
  const std::size_t extra = 30 + 7;
  EXPECT_EQ(read_le(bytes, extra, 2), 1u);
  EXPECT_EQ(read_le(bytes, extra + 2, 2), 16u);
  EXPECT_EQ(read_le(bytes, extra + 4, 8), 0u);
  // Data, then a descriptor with 8-byte sizes.
  const std::size_t descriptor = extra + 20 + data.size();
  EXPECT_EQ(bytes.substr(extra + 20, data.size()), data);
  EXPECT_EQ(read_le(bytes, descriptor, 4), 0x08074b50u);
  EXPECT_EQ(read_le(bytes, descriptor + 8, 8), data.size());
  EXPECT_EQ(read_le(bytes, descriptor + 16, 8), data.size());

  // Central header: both sizes moved into its ZIP64 field.
  const std::size_t central = descriptor + 24;
  ASSERT_EQ(read_le(bytes, central, 4), 0x02014b50u);
  EXPECT_EQ(read_le(bytes, central + 20, 4), 0xFFFFFFFFu);
  EXPECT_EQ(read_le(bytes, central + 24, 4), 0xFFFFFFFFu);
  EXPECT_EQ(read_le(bytes, central + 42, 4), 0u);  // local header offset stays classic
  // 46 fixed bytes and the name precede the extra field, which is again 20 bytes long; the
  // directory is therefore 46 + 7 + 20 = 73 bytes.
  const std::size_t central_extra = central + 46 + 7;
  EXPECT_EQ(read_le(bytes, central_extra, 2), 1u);
  EXPECT_EQ(read_le(bytes, central_extra + 2, 2), 16u);
  EXPECT_EQ(read_le(bytes, central_extra + 4, 8), data.size());
  EXPECT_EQ(read_le(bytes, central_extra + 12, 8), data.size());

  // ZIP64 end record, its locator, then the classic end record.
  const std::size_t end64 = central_extra + 20;
  ASSERT_EQ(read_le(bytes, end64, 4), 0x06064b50u);
  // The record's own size leaves out its first 12 bytes, the signature and this field: 56 - 12 =
  // 44.
  EXPECT_EQ(read_le(bytes, end64 + 4, 8), 44u);
  EXPECT_EQ(read_le(bytes, end64 + 32, 8), 1u);                    // entries
  EXPECT_EQ(read_le(bytes, end64 + 40, 8), end64 - central);       // directory size
  EXPECT_EQ(read_le(bytes, end64 + 48, 8), central);               // directory offset
  const std::size_t locator = end64 + 56;
  ASSERT_EQ(read_le(bytes, locator, 4), 0x07064b50u);
  EXPECT_EQ(read_le(bytes, locator + 8, 8), end64);
  EXPECT_EQ(read_le(bytes, locator + 16, 4), 1u);
  ASSERT_EQ(read_le(bytes, locator + 20, 4), 0x06054b50u);
  EXPECT_EQ(bytes.size(), locator + 20 + 22);

  const auto listing = read_back(bytes);
  EXPECT_EQ(test::zip_entry(listing, "big.bin")["text"], data);
  EXPECT_EQ(test::zip_entry(listing, "big.bin")["extractVersion"], 45);
}

TEST_F(ZipWriterTest, SizeHintOfFourGibibytesStartsTheEntryInZip64Form) {
  StringSink sink;
  ZipWriter zip(sink);
  // Only the hint is large. The header goes out before any data, so the form has to be chosen from
  // the hint, and four real bytes do not change it back.
  ASSERT_TRUE(zip.start_entry("huge.bin", {.method = ZipMethod::Stored, .size_hint = kZip32Limit}));
  ASSERT_TRUE(zip.write(std::string_view("tiny")));
  // The entry is still open here; finish() closes it before writing the directory.
  ASSERT_TRUE(zip.finish());
  EXPECT_EQ(read_le(sink.bytes(), 4, 2), 45u);
  EXPECT_EQ(read_le(sink.bytes(), 28, 2), 20u);
  EXPECT_EQ(test::zip_entry(read_back(sink.bytes()), "huge.bin")["text"], "tiny");
}

TEST_F(ZipWriterTest, MoreThan65534EntriesSwitchTheEndRecordsToZip64) {
  StringSink sink;
  ZipWriter zip(sink);
  // The classic end record has 16 bits for the count, in which 65,536 would wrap to 0.
  constexpr int kCount = 65'536;
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(zip.add_entry(std::to_string(i), std::string_view(), {.method = ZipMethod::Stored}));
  ASSERT_TRUE(zip.finish());
  const std::string& bytes = sink.bytes();
  // Valid because no comment was given: the end record is then exactly the last 22 bytes, with the
  // 20-byte ZIP64 locator right before it.
  const std::size_t end = bytes.size() - 22;
  ASSERT_EQ(read_le(bytes, end, 4), 0x06054b50u);
  // The value 0xFFFF is no count but a pointer to the ZIP64 record, which holds the real one.
  EXPECT_EQ(read_le(bytes, end + 10, 2), 0xFFFFu);
  EXPECT_EQ(read_le(bytes, end - 20, 4), 0x07064b50u);
  const auto counted = test::count_zip_entries_with_python(save(bytes));
  EXPECT_TRUE(counted["badEntry"].is_null());
  EXPECT_EQ(counted["count"], kCount);
}

TEST_F(ZipWriterTest, ArgumentFaultsAreRefusedWithoutSpoilingTheArchive) {
  StringSink sink;
  ZipWriter zip(sink);
  EXPECT_EQ(zip.write(std::string_view("x")).error(), "no ZIP entry is open");
  EXPECT_EQ(zip.finish_entry().error(), "no ZIP entry is open");
  ASSERT_TRUE(zip.add_entry("a", std::string_view("1")));
  EXPECT_EQ(zip.add_entry("a", std::string_view("2")).error(), "duplicate ZIP entry name: a");
  EXPECT_EQ(zip.start_entry("").error(), "ZIP entry name is empty");
  // A refused start must not leave an entry open or its name in the directory; the single entry
  // counted at the end confirms it.
  EXPECT_EQ(zip.start_entry("b", {.level = 10}).error(), "ZIP deflate level must be 0 to 9");
  EXPECT_EQ(zip.start_entry(std::string(65'536, 'n')).error().substr(0, 40),
            "ZIP entry name is longer than 65535 byte");
  // Comment and name lengths are 16-bit fields, so 65,536 is one too many. This refusal must come
  // before the archive is closed, because the next finish() has to succeed.
  EXPECT_FALSE(zip.finish(std::string(65'536, 'c')));
  ASSERT_TRUE(zip.finish());
  EXPECT_EQ(zip.add_entry("c", std::string_view()).error(), "ZIP archive is already finished");
  const auto listing = read_back(sink.bytes());
  ASSERT_EQ(listing["entries"].size(), 1u);
  EXPECT_EQ(listing["entries"][0]["text"], "1");
}

// A sink that fails once it has taken `budget` bytes.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(std::size_t budget) : budget_(budget) {}
  core::Result<void> write(std::span<const std::uint8_t> bytes) override {
    // A piece that does not fit is refused whole and the budget stays as it was, so a smaller
    // later write could still succeed.
    if (bytes.size() > budget_) return core::fail("disk full");
    budget_ -= bytes.size();
    return {};
  }

 private:
  std::size_t budget_;
};

TEST_F(ZipWriterTest, ASinkFailureEndsTheArchiveForGood) {
  // The local header takes 30 + 5 = 35 bytes of the budget, so start_entry() succeeds and the 500
  // stored bytes meet the remaining 65.
  FailingSink sink(100);
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.start_entry("a.txt", {.method = ZipMethod::Stored}));
  EXPECT_EQ(zip.write(std::string_view(std::string(500, 'x'))).error(), "disk full");
  // The first cause is kept and repeated, so later calls explain why the archive is lost.
  EXPECT_EQ(zip.finish().error(), "ZIP archive is unusable after an earlier error: disk full");
  EXPECT_FALSE(zip.start_entry("b"));
}

TEST_F(ZipWriterTest, ASinkFailureInsideTheCompressorIsReported) {
  // 35 bytes go to the local header, which leaves 25 for compressed data.
  FailingSink sink(60);
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.start_entry("a.txt"));
  const std::string noise = sha256_hex("seed") + patterned_bytes(200'000);
  auto written = zip.write(std::string_view(noise));
  // The compressor holds output back, so the sink's refusal may appear during write() or only when
  // the entry is finished. Either way the first error is the one examined.
  auto finished = written ? zip.finish_entry() : written;
  EXPECT_EQ(finished.error(), "disk full");
  EXPECT_FALSE(zip.finish());
}

}  // namespace
}  // namespace velmora::archive
