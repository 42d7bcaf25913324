/*
 * Checks ZipReader against archives from four origins: the project's own ZipWriter, Python's
 * zipfile, 7-Zip, and raw entries whose fields are bent one at a time before build_raw_zip() joins
 * them. The helpers separate the two stages at which an archive can be refused: open_error()
 * expects ZipReader::open to fail, while read_error() needs the archive to open and the reading of
 * its first entry to fail. Most refusals are compared by ZipErrorKind, so a test fails when the
 * right archive is refused for the wrong reason.
 */
#include "archive/zip_reader.hpp"

#include <bzlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>
#include <zstd.h>

#include <fstream>
#include <string>

#include "archive/zip_writer.hpp"
#include "support/files.hpp"
#include "support/subprocess.hpp"
#include "support/zip_fixture.hpp"

namespace velmora::archive {
namespace {

using test::RawZipEntry;

// Turns a refused archive into an exception, so a test that expects a later failure cannot mistake
// an opening error for it. The caller holds the source, and the bytes behind it, for as long as it
// uses the reader.
ZipReader open_zip(MemorySource& source, const ZipReaderLimits& limits = {}) {
  auto zip = ZipReader::open(source, limits);
  if (!zip) throw std::runtime_error(zip.error().message);
  return std::move(*zip);
}

// If the archive opens after all, the EXPECT has already failed the test; the Format returned then
// is only a filler that avoids asking a good result for its error.
ZipErrorKind open_error(std::string_view bytes) {
  MemorySource source(bytes);
  auto zip = ZipReader::open(source);
  EXPECT_FALSE(zip.has_value());
  return zip ? ZipErrorKind::Format : zip.error().kind;
}

// The default limit of 1 MiB is above the sizes declared by the entries used here, so the limit
// itself does not cause the error under test.
ZipErrorKind read_error(std::string_view bytes, std::uint64_t limit = 1 << 20) {
  MemorySource source(bytes);
  ZipReader zip = open_zip(source);
  auto read = zip.read_entry(zip.entries().at(0), limit);
  EXPECT_FALSE(read.has_value()) << *read;
  return read ? ZipErrorKind::Format : read.error().kind;
}

std::string read_whole(std::string_view bytes, std::size_t index = 0) {
  MemorySource source(bytes);
  ZipReader zip = open_zip(source);
  auto read = zip.read_entry(zip.entries().at(index), 1 << 24);
  if (!read) throw std::runtime_error(read.error().message);
  return *read;
}

// 62,890 bytes of repetitive lines with multi-byte characters: large enough to exercise the
// decoders over more than a few bytes, and the same on each run.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the sample, 样本\n";
  return text;
}

TEST(ZipReader, ReadsBackWhatOurWriterWrote) {
  StringSink sink;
  ZipWriter writer(sink, {.force_zip64_end = true});
  const std::string text = sample_text();
  ASSERT_TRUE(writer.add_entry("docs/a.txt", text));
  ASSERT_TRUE(writer.add_entry("b.bin", std::string_view("stored"), {.method = ZipMethod::Stored}));
  ASSERT_TRUE(writer.add_entry("c64.txt", std::string_view("zip64 entry"), {.force_zip64 = true}));
  // Added without a slash but looked up below as "docs/": the stored name ends in the slash that
  // marks a folder.
  ASSERT_TRUE(writer.add_directory("docs"));
  ASSERT_TRUE(writer.finish("archive comment"));

  MemorySource source(sink.bytes());
  ZipReader zip = open_zip(source);
  EXPECT_EQ(zip.comment(), "archive comment");
  ASSERT_EQ(zip.entries().size(), 4u);
  EXPECT_EQ(zip.entries()[0].uncompressed_size, text.size());
  // The limit equals the entry's size, which must still be accepted.
  EXPECT_EQ(*zip.read_entry(zip.entries()[0], text.size()), text);
  EXPECT_EQ(*zip.read_entry(*zip.find("b.bin"), 100), "stored");
  EXPECT_EQ(*zip.read_entry(*zip.find("c64.txt"), 100), "zip64 entry");
  EXPECT_TRUE(zip.find("docs/")->is_directory());
  EXPECT_FALSE(zip.find("b.bin")->is_directory());
  EXPECT_EQ(zip.find("missing"), nullptr);
}

TEST(ZipReader, DecodesBzip2AndLzmaWrittenByPythonZipfile) {
  test::TempDir dir;
  const std::string text = sample_text();
  {
    // The inner scope closes the stream, so the text is flushed to disk before Python opens the
    // file.
    std::ofstream(dir / "text.txt", std::ios::binary) << text;
  }
  const auto run = test::run_process(
      {test::kTestPython, "-c",
       "import sys, zipfile\n"
       "data = open(sys.argv[1], 'rb').read()\n"
       "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
       "    z.writestr(zipfile.ZipInfo('b.txt'), data, compress_type=zipfile.ZIP_BZIP2)\n"
       "    z.writestr(zipfile.ZipInfo('l.txt'), data, compress_type=zipfile.ZIP_LZMA)\n",
       (dir / "text.txt").string(), (dir / "methods.zip").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string archive = test::read_file_text(dir / "methods.zip");
  MemorySource source(archive);
  ZipReader zip = open_zip(source);
  EXPECT_EQ(zip.entries()[0].method, static_cast<std::uint16_t>(ZipCompression::Bzip2));
  EXPECT_EQ(zip.entries()[1].method, static_cast<std::uint16_t>(ZipCompression::Lzma));
  EXPECT_EQ(*zip.read_entry(zip.entries()[0], text.size()), text);
  EXPECT_EQ(*zip.read_entry(zip.entries()[1], text.size()), text);
}

TEST(ZipReader, DecodesXzAndZstandardEntries) {
  const std::string text = sample_text();
  // The buffer is sized for the worst case and cut to the real length afterwards; leftover zeros
  // would otherwise become part of the entry's data.
  std::string xz(lzma_stream_buffer_bound(text.size()), '\0');
  // Serves as both the start position and the result: the encoder writes from here and moves it to
  // the end of its output, so it has to begin at zero.
  std::size_t xz_size = 0;
  ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
                                    text.size(), reinterpret_cast<std::uint8_t*>(xz.data()), &xz_size, xz.size()),
            LZMA_OK);
  xz.resize(xz_size);
  std::string zstd(ZSTD_compressBound(text.size()), '\0');
  zstd.resize(ZSTD_compress(zstd.data(), zstd.size(), text.data(), text.size(), 3));
  // Checksum and size in a ZIP entry describe the uncompressed text, so both entries share them
  // although their data differs. 95 and 93 are the ZIP method numbers for xz and Zstandard.
  const std::uint32_t crc = test::crc32_of(text);
  const std::string archive = test::build_raw_zip({test::raw_entry("x.txt", xz, 95, crc, text.size()),
                                                   test::raw_entry("z.txt", zstd, 93, crc, text.size())});
  EXPECT_EQ(read_whole(archive, 0), text);
  EXPECT_EQ(read_whole(archive, 1), text);
}

TEST(ZipReader, MethodsWithoutDecoderAreUnsupported) {
  for (const std::uint16_t method : {std::uint16_t{7}, std::uint16_t{19}, std::uint16_t{97}}) {
    RawZipEntry entry = test::stored_entry("a.txt", "abc");
    // Only the method number changes. read_error() still requires the archive to open, so one
    // undecodable entry must not block the directory.
    entry.method = method;
    EXPECT_EQ(read_error(test::build_raw_zip({entry})), ZipErrorKind::Unsupported) << method;
  }
}

TEST(ZipReader, RefusesEncryptedEntriesBeforeReading) {
  RawZipEntry traditional = test::stored_entry("a.txt", "abc");
  // Bit 0 of the flags marks an encrypted entry.
  traditional.flags = 1;
  EXPECT_EQ(read_error(test::build_raw_zip({traditional})), ZipErrorKind::Encrypted);
  RawZipEntry aes = test::stored_entry("a.txt", "abc");
  // Method 99 marks AES encryption. Here the flag bit is not set by the test, so the method number
  // alone has to give Encrypted rather than Unsupported.
  aes.method = 99;
  EXPECT_EQ(read_error(test::build_raw_zip({aes})), ZipErrorKind::Encrypted);
}

TEST(ZipReader, ReadLimitStopsOneBytePastIt) {
  const std::string text(1000, 'x');
  const std::string archive = test::build_raw_zip({test::deflated_entry("a.txt", text)});
  MemorySource source(archive);
  ZipReader zip = open_zip(source);
  EXPECT_EQ(zip.read_entry(zip.entries()[0], 1000)->size(), 1000u);
  // One byte below the entry's 1000: the limit is inclusive, and exceeding it is an error rather
  // than a shortened result.
  EXPECT_EQ(zip.read_entry(zip.entries()[0], 999).error().kind, ZipErrorKind::TooLarge);
}

TEST(ZipReader, DataThatDisagreesWithTheDirectoryFails) {
  // Inflates past its declared size: stopped at the declared size.
  RawZipEntry longer = test::deflated_entry("a.txt", std::string(5000, 'y'));
  longer.uncompressed_size = 10;
  EXPECT_EQ(read_error(test::build_raw_zip({longer})), ZipErrorKind::SizeMismatch);
  RawZipEntry shorter = test::stored_entry("a.txt", "abc");
  // The opposite case: the data ends after 3 bytes while the directory promises 4.
  shorter.uncompressed_size = 4;
  EXPECT_EQ(read_error(test::build_raw_zip({shorter})), ZipErrorKind::SizeMismatch);
  RawZipEntry bad_crc = test::deflated_entry("a.txt", "hello");
  // One flipped bit in the expected checksum. The data inflates to the right length, so only the
  // CRC comparison can catch it.
  bad_crc.crc ^= 1;
  EXPECT_EQ(read_error(test::build_raw_zip({bad_crc})), ZipErrorKind::Corrupt);
  RawZipEntry cut = test::deflated_entry("a.txt", sample_text());
  cut.data.resize(cut.data.size() / 2);
  EXPECT_EQ(read_error(test::build_raw_zip({cut})), ZipErrorKind::Corrupt);
  // Read as deflate, the first byte has its three lowest bits set: a final block of type 3, which
  // the format reserves, so decoding fails at once.
  RawZipEntry garbage = test::stored_entry("a.txt", "\xFF\xFF\xFF\xFF");
  garbage.method = 8;
  garbage.uncompressed_size = 100;
  EXPECT_EQ(read_error(test::build_raw_zip({garbage})), ZipErrorKind::Corrupt);
}

TEST(ZipReader, LocalHeadersAreCheckedAgainstTheDirectory) {
  RawZipEntry renamed = test::stored_entry("a.txt", "abc");
  // Only the local header is renamed; the directory still says "a.txt".
  renamed.local_name = "b.txt";
  EXPECT_EQ(read_error(test::build_raw_zip({renamed})), ZipErrorKind::Format);

  // A local header whose data would run past the end of the archive.
  std::string archive = test::build_raw_zip({test::stored_entry("a.txt", "abc")});
  MemorySource source(archive);
  ZipReader zip = open_zip(source);
  ZipEntry lying = zip.entries()[0];
  // The altered ZipEntry copies are handed straight to locate_data(), so the archive itself stays
  // valid. A compressed size equal to the whole archive cannot fit behind a local header.
  lying.compressed_size = archive.size();
  EXPECT_EQ(zip.locate_data(lying).error().kind, ZipErrorKind::Format);
  lying = zip.entries()[0];
  // Leaves 10 bytes to the end, fewer than the 30 a local header needs.
  lying.local_header_offset = archive.size() - 10;
  EXPECT_EQ(zip.locate_data(lying).error().kind, ZipErrorKind::Format);
}

TEST(ZipReader, DamagedOrForeignArchivesDoNotOpen) {
  EXPECT_EQ(open_error(""), ZipErrorKind::Format);
  EXPECT_EQ(open_error("not a zip archive at all, just some text"), ZipErrorKind::Format);
  std::string archive = test::build_raw_zip({test::stored_entry("a.txt", "abc")});
  std::string cut = archive;
  cut.pop_back();  // the end record no longer reaches the end
  EXPECT_EQ(open_error(cut), ZipErrorKind::Format);
  std::string broken_directory = archive;
  // Spoils the signature of the first directory record while the end record still points at it.
  broken_directory[broken_directory.find("PK\x01\x02")] = 'X';
  EXPECT_EQ(open_error(broken_directory), ZipErrorKind::Format);
  std::string many = archive;
  // Without a comment the end record is the last 22 bytes. Its entry counts lie at offsets 8 and
  // 10, hence 14 and 12 from the end; both are changed so that they agree with each other and
  // contradict only the directory.
  many[many.size() - 12] = 2;  // two entries claimed in the end record, one present
  many[many.size() - 14] = 2;
  EXPECT_EQ(open_error(many), ZipErrorKind::Format);
}

TEST(ZipReader, EntryLimitIsEnforced) {
  const std::string archive =
      test::build_raw_zip({test::stored_entry("a", "1"), test::stored_entry("b", "2"), test::stored_entry("c", "3")});
  MemorySource source(archive);
  EXPECT_TRUE(ZipReader::open(source, {.max_entries = 3}).has_value());
  EXPECT_EQ(ZipReader::open(source, {.max_entries = 2}).error().kind, ZipErrorKind::Format);
}

TEST(ZipReader, ReadsZip64RecordsCommentsAndPrependedBytes) {
  // The 300 '#' bytes stand in front of the archive, as in self-extracting files, so entries have
  // to be found although the file does not begin with a local header.
  const std::string archive = test::build_raw_zip(
      {test::deflated_entry("one.txt", "first"), test::stored_entry("two.txt", "second")},
      {.comment = "note", .zip64 = true, .prefix = std::string(300, '#')});
  MemorySource source(archive);
  ZipReader zip = open_zip(source);
  EXPECT_EQ(zip.comment(), "note");
  ASSERT_EQ(zip.entries().size(), 2u);
  EXPECT_EQ(*zip.read_entry(zip.entries()[0], 100), "first");
  EXPECT_EQ(*zip.read_entry(zip.entries()[1], 100), "second");
}

TEST(ZipReader, NamesAndAttributes) {
  RawZipEntry legacy = test::stored_entry("caf\x82.txt", "x");  // code page 437 é
  RawZipEntry link = test::stored_entry("link", "target");
  // On Unix the upper 16 bits of the attributes hold the file mode; 0120000 is the symbolic link
  // type and 0777 the permissions.
  link.external_attributes = 0120777u << 16;
  RawZipEntry dos_link = link;
  dos_link.name = "dos";
  // Same attributes, but from host system 0, where the upper bits are not a Unix mode, so the
  // entry must not count as a link.
  dos_link.host_system = 0;
  const std::string archive = test::build_raw_zip({legacy, link, dos_link});
  MemorySource source(archive);
  ZipReader zip = open_zip(source);
  EXPECT_EQ(zip.entries()[0].name, "café.txt");
  EXPECT_EQ(zip.entries()[0].raw_name, "caf\x82.txt");
  EXPECT_TRUE(zip.entries()[1].is_symlink());
  EXPECT_FALSE(zip.entries()[2].is_symlink());
}

TEST(ZipReader, ReadsFromAFileThroughItsBuffer) {
  test::TempDir dir;
  const std::string text = sample_text();
  const std::string archive = test::build_raw_zip(
      {test::stored_entry("big.txt", text), test::deflated_entry("small.txt", "tail")}, {.comment = "c", .zip64 = false, .prefix = {}});
  {
    std::ofstream(dir / "a.zip", std::ios::binary) << archive;
  }
  const int fd = ::open((dir / "a.zip").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The test closes the descriptor itself, after the last read through this source.
  auto source = FileSource::open(fd);
  ASSERT_TRUE(source);
  auto zip = ZipReader::open(*source);
  ASSERT_TRUE(zip) << zip.error().message;
  EXPECT_EQ(*zip->read_entry(zip->entries()[0], text.size()), text);
  EXPECT_EQ(*zip->read_entry(zip->entries()[1], 10), "tail");
  ::close(fd);
}


// Members compressed by 7-Zip with the two methods no other Debian library
// decodes together: Deflate64 (ours) and PPMd (libarchive).
TEST(ZipReader, DecodesDeflate64AndPpmdWrittenBy7Zip) {
  test::TempDir dir;
  // Text whose repeats lie 40 to 60 KiB back (distance codes 30 and 31 exist
  // only in Deflate64) and a run longer than deflate's 258-byte matches.
  std::string text;
  std::uint32_t seed = 7;
  std::string block;
  for (int i = 0; i < 48 * 1024; ++i) {
    // A generator with a fixed seed, wrapping at 32 bits, gives the same letters on each run. The
    // letter comes from the upper half because the low bits of such a generator repeat quickly.
    seed = seed * 1103515245 + 12345;
    block.push_back(static_cast<char>('a' + (seed >> 16) % 26));
  }
  // Random letters offer few long matches inside a block, so the useful repeat lies one block and
  // its 9-byte label back: 49,152 + 9 = 49,161 bytes. That is past deflate's window of 32,768 and
  // within Deflate64's 65,536.
  for (int i = 0; i < 6; ++i) text += block + "段落 " + std::to_string(i) + "\n";
  text += std::string(70000, 'z') + "end\n";
  // The temporary stream is closed at the end of this statement, so 7-Zip sees the complete file.
  std::ofstream(dir / "in.txt", std::ios::binary) << text;
  for (const std::string method : {"Deflate64", "PPMd"}) {
    const auto archive = dir / (method + ".zip");
    const auto made = test::run_process({"/usr/bin/7z", "a", "-tzip", "-mm=" + method, "-mx=9", archive.string(),
                                         (dir / "in.txt").string()});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const std::string bytes = test::read_file_text(archive);
    MemorySource source(bytes);
    ZipReader zip = open_zip(source);
    ASSERT_EQ(zip.entries().size(), 1u);
    // 9 and 98 are the ZIP method numbers of Deflate64 and PPMd; checking them proves that 7-Zip
    // used the requested method and not another.
    EXPECT_EQ(zip.entries()[0].method, method == "PPMd" ? 98 : 9);
    const auto read = zip.read_entry(zip.entries()[0], 1 << 24);
    ASSERT_TRUE(read.has_value()) << method << ": " << read.error().message;
    // Compared as a bool, so a failure prints the method and not two texts of about 365 KB.
    EXPECT_TRUE(*read == text) << method;
    EXPECT_EQ(zip.read_entry(zip.entries()[0], 1000).error().kind, ZipErrorKind::TooLarge) << method;

    // Damaged compressed data is reported, never passed off as the entry.
    std::string damaged = bytes;
    const auto data = zip.locate_data(zip.entries()[0]).value();
    // Inverts 64 bytes starting 200 bytes into the compressed data. Headers and directory stay
    // intact, so the archive still opens and the fault can only appear while decoding.
    for (std::size_t i = 0; i < 64; ++i) damaged[data + 200 + i] = static_cast<char>(~damaged[data + 200 + i]);
    MemorySource damaged_source(damaged);
    ZipReader damaged_zip = open_zip(damaged_source);
    const auto bad = damaged_zip.read_entry(damaged_zip.entries()[0], 1 << 24);
    ASSERT_FALSE(bad.has_value()) << method;
    // Damaged input may break the decoder, give wrong bytes, or give the wrong amount of them, so
    // either kind is right.
    EXPECT_TRUE(bad.error().kind == ZipErrorKind::Corrupt || bad.error().kind == ZipErrorKind::SizeMismatch)
        << method << ": " << bad.error().message;
  }
}

}  // namespace
}  // namespace velmora::archive
