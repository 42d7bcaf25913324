#pragma once
// A streaming ZIP writer: each entry goes to the sink as it is written, so an
// archive of any size needs only a small buffer, and the sink never has to
// seek. Every file entry carries a data descriptor (general purpose bit 3)
// after its data with the CRC-32 and the sizes, and the central directory at
// the end repeats them, which is where readers take them from.
//
//   StringSink sink;                       // or any ByteSink (a file, a socket)
//   ZipWriter zip(sink);
//   zip.start_entry("notes/a.txt");        // deflate, level 6
//   zip.write("hello");
//   zip.add_entry("b.bin", bytes, {.method = ZipMethod::Stored});
//   zip.finish("archive comment");         // central directory and end records
//
// Large archives: an entry whose size may reach 4 GiB - 1 must say so when it
// starts (`size_hint`), because its local header and data descriptor take
// the ZIP64 form then; an entry that grows past the limit without it fails.
// Offsets and entry counts past the classic limits switch the central
// directory and the end records to ZIP64 by themselves.
//
// Names and comments are stored as given; the UTF-8 flag (bit 11) is set when
// they hold bytes above ASCII. After any failure the writer refuses further
// work: the archive is incomplete and the caller discards it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::archive {

// Where the archive bytes go, in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual core::Result<void> write(std::span<const std::uint8_t> bytes) = 0;
};

// Collects the archive in memory.
class StringSink final : public ByteSink {
 public:
  core::Result<void> write(std::span<const std::uint8_t> bytes) override;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

enum class ZipMethod : std::uint16_t { Stored = 0, Deflated = 8 };

// The largest value the classic (non-ZIP64) size and offset fields hold; the
// value itself already means "see the ZIP64 field".
inline constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFu;

struct ZipEntryOptions {
  ZipMethod method = ZipMethod::Deflated;
  // Deflate level, 0 to 9.
  int level = 6;
  // Modification time, stored as an MS-DOS date and time in UTC with two
  // seconds' precision; times before 1980 are stored as 1980-01-01 00:00:00.
  std::chrono::sys_seconds modified{};
  // Unix permission bits (the file type bits are added by the writer).
  std::uint32_t unix_mode = 0644;
  // The expected uncompressed size. kZip32Limit or more starts the entry in
  // the ZIP64 form.
  std::uint64_t size_hint = 0;
  // The ZIP64 form even for a small entry (tests, readers that want it).
  bool force_zip64 = false;
  // The entry's comment in the central directory, at most 65535 bytes.
  std::string comment{};
};

struct ZipWriterOptions {
  // Write the ZIP64 end records even when nothing needs them.
  bool force_zip64_end = false;
};

class ZipWriter {
 public:
  explicit ZipWriter(ByteSink& sink, ZipWriterOptions options = {});
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Begins a file entry (finishing an open one first). Names must be
  // non-empty, unique in the archive and at most 65535 bytes.
  core::Result<void> start_entry(std::string_view name, const ZipEntryOptions& options = {});
  // Appends to the open entry.
  core::Result<void> write(std::span<const std::uint8_t> bytes);
  core::Result<void> write(std::string_view text);
  // Ends the open entry: flushes the compressor and writes its data descriptor.
  core::Result<void> finish_entry();

  // start_entry, write, finish_entry in one call.
  core::Result<void> add_entry(std::string_view name, std::span<const std::uint8_t> bytes,
                         const ZipEntryOptions& options = {});
  core::Result<void> add_entry(std::string_view name, std::string_view text, const ZipEntryOptions& options = {});
  // A folder entry; "/" is appended to the name when missing.
  core::Result<void> add_directory(std::string_view name, const ZipEntryOptions& options = {});

  // Ends the open entry and writes the central directory and the end records
  // with the archive comment (at most 65535 bytes). Nothing may follow.
  core::Result<void> finish(std::string_view archive_comment = {});

  // Bytes handed to the sink so far.
  std::uint64_t bytes_written() const { return offset_; }
  std::size_t entry_count() const { return entries_.size(); }
  bool finished() const { return state_ == State::Finished; }

 private:
  struct Entry {
    std::string name;
    std::string comment;
    ZipMethod method = ZipMethod::Stored;
    std::uint16_t flags = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t external_attributes = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    bool zip64 = false;  // local header and data descriptor in the ZIP64 form
  };
  class Deflater;
  enum class State { Idle, InEntry, Finished, Failed };

  core::Result<void> begin_entry(std::string name, const ZipEntryOptions& options, std::uint32_t file_type_bits);
  core::Result<void> emit(std::span<const std::uint8_t> bytes);
  core::Result<void> emit_compressed(std::span<const std::uint8_t> bytes);
  core::Result<void> usable() const;
  // Marks the writer failed and passes the error on.
  core::Result<void> failed(std::string text);
  core::Result<void> write_central_directory(std::string_view archive_comment);

  ByteSink& sink_;
  ZipWriterOptions options_;
  State state_ = State::Idle;
  std::uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::set<std::string, std::less<>> names_;
  std::unique_ptr<Deflater> deflater_;
  std::string failure_;
};

}  // namespace velmora::archive
