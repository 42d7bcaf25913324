#pragma once
// A ZIP reader over any random-access byte source (a file, bytes in memory).
// Opening reads the end records (ZIP64 included) and the whole central
// directory, which is where names, sizes, methods and attributes are taken
// from; local headers are only checked against it, entry by entry, when an
// entry is located or read. Nothing is trusted: every offset, size and count
// is checked against the source's size and the reader's limits before use.
//
//   auto source = MemorySource(bytes);            // or FileSource::open(fd)
//   auto zip = ZipReader::open(source);
//   for (const ZipEntry& entry : zip->entries()) ...
//   auto text = zip->read_entry(zip->entries()[0], /*limit=*/1 << 20);
//
// Decoded methods: stored, deflate, Deflate64, bzip2, LZMA, XZ, Zstandard and
// PPMd; any other method is answered with an "unsupported method" error, and
// encrypted entries are refused.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_entry.hpp"
#include "archive/zip_error.hpp"
#include "core/result.hpp"

namespace velmora::archive {

// Random-access bytes. Reads at or past the end answer 0 bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to out.size() bytes at offset; fewer only at the end of the source.
  virtual ZipResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// Bytes held by the caller, who keeps them alive while the source is used.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  ZipResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::string_view bytes_;
};

// An open file descriptor (not owned), read with pread through one buffer.
class FileSource final : public ByteSource {
 public:
  static constexpr std::size_t kBufferBytes = 8192;
  // The file's size is taken once, now; the system's text when fstat fails.
  static ZipResult<FileSource> open(int fd);
  std::uint64_t size() const override { return size_; }
  ZipResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_offset_ = 0;
};

struct ZipReaderLimits {
  // Entries the central directory may list.
  std::size_t max_entries = 1u << 20;
  // Bytes of central directory read into memory.
  std::uint64_t max_central_directory_bytes = 256u << 20;
};

// Decodes one entry as a stream. Reading past the declared uncompressed size,
// or ending before it, fails with SizeMismatch; the CRC-32 is checked at the end.
class ZipEntryStream {
 public:
  virtual ~ZipEntryStream() = default;
  // Fills up to out.size() bytes; 0 once the entry is complete and checked.
  virtual ZipResult<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

class ZipReader {
 public:
  static ZipResult<ZipReader> open(ByteSource& source, const ZipReaderLimits& limits = {});

  const std::vector<ZipEntry>& entries() const { return entries_; }
  const std::string& comment() const { return comment_; }
  // The first entry whose raw name equals `name` byte for byte.
  const ZipEntry* find(std::string_view name) const;

  // Checks the entry's local header against the directory and gives the
  // offset of its data. Format error when they disagree or the data would
  // lie outside the source.
  ZipResult<std::uint64_t> locate_data(const ZipEntry& entry) const;
  // A decoding stream over the entry (locates it first). Encrypted and
  // undecodable entries fail here, before any data is read. A caller that
  // will read at most `output_limit` bytes says so, which bounds the memory
  // a decoder sets aside for the entry.
  ZipResult<std::unique_ptr<ZipEntryStream>> open_entry(const ZipEntry& entry,
                                                        std::uint64_t output_limit = UINT64_MAX) const;
  // The whole decoded entry. Reads at most limit + 1 bytes: more than `limit`
  // fails with TooLarge, without decoding the rest.
  ZipResult<std::string> read_entry(const ZipEntry& entry, std::uint64_t limit) const;

 private:
  explicit ZipReader(ByteSource& source) : source_(&source) {}
  ByteSource* source_;
  std::vector<ZipEntry> entries_;
  std::string comment_;
};

}  // namespace velmora::archive
