/*
 * Builds tar archives in memory, block by block, and compares what TarReader reports with fixed
 * listings and with Python's tarfile. header() makes one block, and padded(), record(), extended()
 * and file() build on it to form members and pax headers. walk() feeds the bytes through
 * BytesInput and flattens the result into text lines, while python_walk() produces the same lines
 * from a file on disk, so the two lists can be compared directly. A last line "error" stands for a
 * refused archive.
 */
#include "archive/tar_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/subprocess.hpp"

namespace velmora::archive {
namespace {

// An in-memory input that fills a request completely or not at all. Ended is given only when a
// read starts exactly at the end of the bytes; a request reaching past the end gives Failed and
// leaves at_ where it was. With 512 bytes held, a second 512-byte read gives Ended; with 600 held
// it gives Failed.
class BytesInput final : public TarInput {
 public:
  explicit BytesInput(std::string bytes) : bytes_(std::move(bytes)) {}
  Read read(std::span<std::uint8_t> out) override {
    if (at_ == bytes_.size()) return Read::Ended;
    if (bytes_.size() - at_ < out.size()) return Read::Failed;
    std::memcpy(out.data(), bytes_.data() + at_, out.size());
    at_ += out.size();
    return Read::Filled;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Each entry as "type name -> link size" plus the data of plain files;
// "error" ends the list when the reader fails.
std::vector<std::string> walk(std::string bytes) {
  BytesInput input(std::move(bytes));
  TarReader tar(input);
  std::vector<std::string> seen;
  for (;;) {
    // The result has two layers: no value means failure, and a value holding no entry means the
    // archive ended normally. Testing them in this order keeps the dereferences valid.
    auto entry = tar.next();
    if (!entry) {
      seen.push_back("error");
      return seen;
    }
    if (!*entry) return seen;
    const TarEntry& e = **entry;
    std::string name = e.name;
    if (e.type == '5' && name.ends_with('/')) name.pop_back();  // as Python shows folders
    std::string line = std::string(1, e.type ? e.type : '0') + " " + name;
    if (!e.link.empty()) line += " -> " + e.link;
    line += " " + std::to_string(e.size);
    // A failed read is noted in the line and the walk goes on, so a truncated member shows as
    // "<unreadable>" and the failure must then come from the following next().
    if (e.regular() && e.size < 4096) {
      std::string data;
      if (!tar.read_data(data)) data = "<unreadable>";
      line += " [" + data + "]";
    }
    seen.push_back(line);
  }
}

// One ustar header block with a valid checksum.
std::string header(const std::string& name, std::uint64_t size, char type, const std::string& link = "") {
  std::string block(512, '\0');
  std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  // The snprintf limit includes the closing NUL, so these fields hold 7 and 11 octal digits; a
  // size of 600 becomes 00000001130.
  std::snprintf(block.data() + 100, 8, "%07o", 0644u);
  std::snprintf(block.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  block[156] = type;
  std::memcpy(block.data() + 157, link.data(), std::min<std::size_t>(link.size(), 100));
  // The escape \000 takes three octal digits, so the literal is "ustar", one NUL and the version
  // "00": exactly the 8 bytes copied.
  std::memcpy(block.data() + 257, "ustar\00000", 8);
  // The checksum is defined over the block with its own field filled with spaces, so this comes
  // after the other fields are set and before the sum. The six digits and NUL written afterwards
  // leave the last of the eight spaces in place.
  std::memset(block.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : block) sum += static_cast<unsigned char>(c);
  std::snprintf(block.data() + 148, 8, "%06o", sum);
  return block;
}

// Data of 6 bytes gets 506 zeros. The outer remainder makes empty data, or data of exactly 512
// bytes, get none instead of a whole extra block.
std::string padded(const std::string& data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); }

// A pax record starts with its own total length, digits included, so the length is searched for
// upwards. For path=ab the rest is 9 bytes: 10 fails because 2 + 9 is 11, and 11 fits.
std::string record(const std::string& keyword, const std::string& value) {
  const std::string body = " " + keyword + "=" + value + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

std::string extended(char type, const std::string& records) {
  return header("PaxHeader", records.size(), type) + padded(records);
}

std::string file(const std::string& name, const std::string& data) { return header(name, data.size(), '0') + padded(data); }

// Two zero blocks, the end marker of a tar archive.
const std::string kEnd(1024, '\0');

// Python's tarfile listing of an archive: the same lines as walk(), or "error".
std::vector<std::string> python_walk(const std::filesystem::path& archive) {
  const auto listed = test::run_process(
      {test::kTestPython, "-c",
       "import json, sys, tarfile\n"
       "out = []\n"
       "try:\n"
       "    with tarfile.open(sys.argv[1], 'r:') as t:\n"
       "        for m in t:\n"
       "            line = m.type.decode('latin-1') + ' ' + m.name\n"
       "            if m.linkname: line += ' -> ' + m.linkname\n"
       "            line += ' ' + str(m.size)\n"
       "            if m.isreg() and m.size < 4096: line += ' [' + t.extractfile(m).read().decode() + ']'\n"
       "            out.append(line)\n"
       "except tarfile.TarError:\n"
       "    out.append('error')\n"
       "print(json.dumps(out))\n",
       archive.string()});
  // Archives that tarfile refuses come back as an "error" line with exit code 0. Another exit code
  // means the script itself broke, which must not look like a refusal.
  if (listed.exit_code != 0) throw std::runtime_error(listed.err);
  return nlohmann::json::parse(listed.out).get<std::vector<std::string>>();
}

TEST(TarReader, ReadsWhatPythonWritesInEachFormat) {
  test::TempDir dir;
  // The 126-byte name and the 140-byte link do not fit the 100-byte header fields, so each format
  // has to use its own extension: pax records in one, GNU long-name members in the other.
  for (const std::string format : {"PAX_FORMAT", "GNU_FORMAT"}) {
    const auto archive = dir / (format + ".tar");
    const auto made = test::run_process(
        {test::kTestPython, "-c",
         "import io, sys, tarfile\n"
         "with tarfile.open(sys.argv[1], 'w', format=getattr(tarfile, sys.argv[2])) as t:\n"
         "    def add(name, data=b'', kind=tarfile.REGTYPE, link=''):\n"
         "        info = tarfile.TarInfo(name); info.type = kind; info.linkname = link; info.size = len(data)\n"
         "        t.addfile(info, io.BytesIO(data))\n"
         "    add('short.txt', b'short')\n"
         "    add('d/' + 'long-name-' * 12 + '.txt', b'long')\n"
         "    add('文件夹/名字.txt', 'utf-8 名字'.encode())\n"
         "    add('d', kind=tarfile.DIRTYPE)\n"
         "    add('link', kind=tarfile.SYMTYPE, link='target/' * 20)\n"
         "    add('hard', kind=tarfile.LNKTYPE, link='short.txt')\n",
         archive.string(), format});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto ours = walk(test::read_file_text(archive));
    EXPECT_EQ(ours, python_walk(archive)) << format;
    // Two lists that both end in an error could still be equal, so the count confirms that the six
    // members were read.
    ASSERT_EQ(ours.size(), 6u) << format;
    EXPECT_EQ(ours[2], "0 文件夹/名字.txt 12 [utf-8 名字]");
  }
}

// pax values decide where members end: the header's own size is not used.
TEST(TarReader, PaxRecordsOverrideTheHeaderAsOtherReadersDo) {
  test::TempDir dir;
  struct Case {
    std::string label;
    std::string bytes;
    std::vector<std::string> expected;
  };
  // A header for hidden.txt placed inside a.txt's data, its header size saying 0.
  const std::string hidden = file("hidden.txt", "secret");
  // hidden is 1024 bytes: one header and one padded block. Going by the header's size of 0 would
  // list hidden.txt as a member of its own; the pax size makes it the content of a.txt.
  const std::vector<Case> cases = {
      {"pax size covers what looks like a header",
       extended('x', record("size", std::to_string(hidden.size()))) + header("a.txt", 0, '0') + hidden + kEnd,
       {"0 a.txt " + std::to_string(hidden.size()) + " [" + hidden + "]"}},
      {"pax path and linkpath",
       extended('x', record("path", "über/" + std::string(120, 'n')) + record("linkpath", "t")) +
           header("short", 0, '2', "old") + kEnd,
       {"2 über/" + std::string(120, 'n') + " -> t 0"}},
  };
  for (const Case& c : cases) {
    const auto archive = dir / "case.tar";
    std::ofstream(archive, std::ios::binary) << c.bytes;
    EXPECT_EQ(walk(c.bytes), c.expected) << c.label;
    EXPECT_EQ(python_walk(archive), c.expected) << c.label;
  }
}

TEST(TarReader, GlobalRecordsHoldUntilCancelled) {
  // A path in an 'x' header applies to the next member only, so "four" falls back to the global
  // name. An empty value cancels the global one: in an 'x' header for one member, in a 'g' header
  // from there on. The global header is itself listed, with size 0 although it carried records.
  const std::string bytes = extended('g', record("path", "all.txt") + record("comment", "x")) + file("one", "1") +
                            extended('x', record("path", "")) + file("two", "2") +
                            extended('x', record("path", "own.txt")) + file("three", "3") + file("four", "4") +
                            extended('g', record("path", "")) + file("five", "5") + kEnd;
  EXPECT_EQ(walk(bytes), (std::vector<std::string>{"g PaxHeader 0", "0 all.txt 1 [1]", "0 two 1 [2]",
                                                   "0 own.txt 1 [3]", "0 all.txt 1 [4]", "g PaxHeader 0",
                                                   "0 five 1 [5]"}));
}

TEST(TarReader, RefusesWhatReadersWouldReadDifferently) {
  std::string bad_checksum = file("a.txt", "a");
  // Changes the name after the checksum was computed, so the stored sum is off by one.
  bad_checksum[0] = 'b';
  // Among the hand-written records, "9 path=ab" has the right length but ends in 'b' instead of a
  // line feed, and "6 =ab" has an empty keyword. The size 18446744073709551616 is 2^64, one more
  // than 64 bits can hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"checksum", bad_checksum + kEnd},
      {"record length past the data", extended('x', "99 path=a\n") + file("a", "") + kEnd},
      {"record without line feed", extended('x', "9 path=ab") + file("a", "") + kEnd},
      {"record without keyword", extended('x', "6 =ab\n") + file("a", "") + kEnd},
      {"empty size", extended('x', record("size", "")) + file("a", "a") + kEnd},
      {"size with a sign", extended('x', record("size", "+1")) + file("a", "a") + kEnd},
      {"size beyond 64 bits", extended('x', record("size", "18446744073709551616")) + file("a", "") + kEnd},
      {"global size", extended('g', record("size", "0")) + file("a", "") + kEnd},
      {"two extended headers", extended('x', record("path", "p")) + extended('x', record("path", "q")) + file("a", "") + kEnd},
      {"two long names", header("././@LongLink", 2, 'L') + padded("n") + header("././@LongLink", 2, 'L') +
                             padded("m") + file("a", "") + kEnd},
      {"symbolic link with data", header("l", 512, '2', "t") + std::string(512, 'x') + kEnd},
      {"ends after an extended header", extended('x', record("path", "p"))},
      {"ends inside data", header("a", 600, '0') + std::string(512, 'x')},
  };
  for (const auto& [label, bytes] : cases) {
    const auto seen = walk(bytes);
    // Only the last line is checked, because a damaged archive may yield members before the fault
    // is reached.
    EXPECT_TRUE(!seen.empty() && seen.back() == "error") << label << ": " << nlohmann::json(seen).dump();
  }
}

TEST(TarReader, SparseEntriesAreNotPlainFiles) {
  // The first member has the plain type '0' and is sparse only through its pax records; the second
  // is marked by its type 'S'. The first one's data is left unread, so next() must step over it.
  const std::string bytes = extended('x', record("GNU.sparse.major", "1") + record("GNU.sparse.minor", "0")) +
                            file("s", "map") + header("old", 0, 'S') + kEnd;
  BytesInput input(bytes);
  TarReader tar(input);
  for (int i = 0; i < 2; ++i) {
    auto entry = tar.next();
    ASSERT_TRUE(entry && *entry);
    EXPECT_TRUE((*entry)->sparse);
    EXPECT_FALSE((*entry)->regular());
  }
}

}  // namespace
}  // namespace velmora::archive
