#pragma once
// A TAR reader over a sequential byte stream: ustar, GNU long names and
// links, and pax extended headers, read the way POSIX says so that every
// member boundary and name is the one other tar readers see.
//
//   TarReader tar(input);
//   while (auto entry = tar.next()) {         // core::Result<std::optional<TarEntry>>
//     if (!*entry) break;                     // the end of the archive
//     if ((*entry)->regular()) tar.read_data(text);
//   }
//
// Folded into the entry that follows them: pax 'x' records (size, path,
// linkpath; an empty path or linkpath cancels a global one), GNU 'L' and 'K' records.
// Pax 'g' records apply to every later entry and are yielded as entries of
// their own. Refused, because readers would disagree about them: a header
// whose checksum does not match, malformed pax records, a pax size that is
// not a plain decimal number, a global size record, two records of the same
// kind before one entry, and a link, device or folder with a size. Entries
// kept in GNU sparse form are yielded with `sparse` set: their data is a map
// plus fragments, not the file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"

namespace velmora::archive {

// The stream under the reader. `read` fills `out` whole and answers Filled,
// or answers Ended when no byte at all was left, or Failed (an input error,
// or a stream that ends part way through `out`).
class TarInput {
 public:
  enum class Read { Filled, Ended, Failed };
  virtual ~TarInput() = default;
  virtual Read read(std::span<std::uint8_t> out) = 0;
};

struct TarEntry {
  std::string name;  // pax path, else GNU long name, else the ustar prefix and name
  std::string link;  // pax linkpath, else GNU long link, else the header's link name
  char type = '0';   // the header's type byte ('\0' is kept as '\0')
  std::uint64_t size = 0;  // pax size, else the header's size: the bytes of data that follow
  bool sparse = false;

  // A plain file: type '0' or NUL, not in sparse form.
  bool regular() const { return (type == '0' || type == '\0') && !sparse; }
};

class TarReader {
 public:
  static constexpr std::size_t kBlock = 512;
  // Bytes of one extended header or long-name record kept in memory.
  static constexpr std::uint64_t kMaxRecordBytes = 1u << 20;

  explicit TarReader(TarInput& input) : input_(input) {}

  // The next entry, skipping what is left of the current one's data; nothing
  // at the end of the archive (an all-zero block, or the stream ending at a
  // block boundary before a header). Any failure is final.
  core::Result<std::optional<TarEntry>> next();
  // The rest of the current entry's data, appended to `out`. The caller
  // checks the entry's size first: the whole of it is read.
  core::Result<void> read_data(std::string& out);

 private:
  core::Result<void> skip_data();
  core::Result<void> read_padded(std::uint64_t size, std::string* keep);

  TarInput& input_;
  std::uint64_t data_left_ = 0;  // data bytes of the current entry not yet read
  std::optional<std::string> global_path_;
  std::optional<std::string> global_link_;
  bool failed_ = false;
};

}  // namespace velmora::archive
