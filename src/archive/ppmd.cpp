/*
 * Decodes one PPMd entry by dressing its compressed bytes up as a tiny ZIP stream and letting
 * libarchive read that. The constructor writes a local header into `stream_`, and `run` appends
 * input behind it until the caller says the input has ended. Only then does `start` open the
 * libarchive reader over the whole buffer, and from that call on `run` just pulls decoded bytes. A
 * non-null `reader_` marks the switch between the two phases, so `stream_` grows only before it is
 * set.
 */
#include "archive/ppmd.hpp"

#include <archive.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/zip_format.hpp"
#include "core/result.hpp"
#include "core/shared_library.hpp"

namespace velmora::archive {

namespace {

// Little-endian, as ZIP stores its numbers: `put32` of 0x04034b50 appends the bytes 50 4B 03 04.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

// libarchive decodes PPMd, rare in ZIP files; it is opened by the first such
// entry, not linked, so that every run does not load it and the libraries
// it pulls in (XML, ACLs, its other codecs).
#define VELMORA_LIBARCHIVE_FUNCTIONS(X)                                                                              \
  X(archive_read_new) X(archive_read_free) X(archive_read_support_format_zip_streamable)                             \
  X(archive_read_open_memory) X(archive_read_next_header) X(archive_read_data) X(archive_error_string)

// The function list is expanded here into fields and again in the resolver below, so a function
// added to the list appears in both.
struct LibarchiveFunctions {
  VELMORA_LIBARCHIVE_FUNCTIONS(VELMORA_LIBRARY_FIELD)
};

// One instance serves all codecs. The pointers may be used only after `ok()` holds: `start` checks
// that before it sets `reader_`, and the other users go through a non-null `reader_`.
const core::LoadedFunctions<LibarchiveFunctions>& libarchive() {
  static core::LibraryOnFirstUse<LibarchiveFunctions> library([] {
    return core::load_functions<LibarchiveFunctions>(
        "the PPMd decoder library", {VELMORA_LIBARCHIVE_SONAME},
        [](core::LibraryLoader& loader, LibarchiveFunctions& functions) {
          VELMORA_LIBARCHIVE_FUNCTIONS(VELMORA_LIBRARY_RESOLVE)
        });
  });
  return library.get();
}

class PpmdCodec final : public ZipCodec {
 public:
  explicit PpmdCodec(const ZipEntry& entry) {
    // A local header of our own: name "m", the directory's CRC and sizes
    // (ZIP64 extra field so that any size fits), no data descriptor.
    put32(stream_, 0x04034b50);
    put16(stream_, 63);
    put16(stream_, 0);
    put16(stream_, static_cast<std::uint16_t>(ZipCompression::Ppmd));
    put32(stream_, 0);
    put32(stream_, entry.crc32);
    // Both 32-bit size fields hold all ones, which sends a ZIP reader to the ZIP64 extra field for
    // the real sizes.
    put32(stream_, 0xFFFFFFFF);
    put32(stream_, 0xFFFFFFFF);
    // Name length 1, then extra length 20: a 4-byte tag and length plus two 8-byte sizes,
    // uncompressed first. The whole header is 30 + 1 + 20 = 51 bytes.
    put16(stream_, 1);
    put16(stream_, 20);
    stream_.push_back('m');
    put16(stream_, 0x0001);
    put16(stream_, 16);
    put32(stream_, static_cast<std::uint32_t>(entry.uncompressed_size));
    put32(stream_, static_cast<std::uint32_t>(entry.uncompressed_size >> 32));
    put32(stream_, static_cast<std::uint32_t>(entry.compressed_size));
    put32(stream_, static_cast<std::uint32_t>(entry.compressed_size >> 32));
    header_bytes_ = stream_.size();
    stream_.reserve(header_bytes_ + static_cast<std::size_t>(entry.compressed_size));
  }
  ~PpmdCodec() override {
    if (reader_) libarchive().archive_read_free(reader_);
  }

  ZipResult<ZipCodecStep> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool input_ended) override {
    if (!reader_) {
      // Counts the bytes that really arrive, without the header, so the bound holds whatever size
      // the directory declared.
      if (stream_.size() - header_bytes_ + in.size() > kMaxPpmdCompressedBytes)
        return fail(ZipErrorKind::Unsupported, "the PPMd entry is too large to decode");
      stream_.insert(stream_.end(), in.begin(), in.end());
      if (!input_ended) return ZipCodecStep{in.size(), 0, false};
      auto started = start();
      VELMORA_TRY(started);
    }
    // An empty `out` must not reach `archive_read_data`: it would return 0, which is taken below
    // as the end of the data. Input offered in this phase is reported as consumed.
    if (ended_ || out.empty()) return ZipCodecStep{in.size(), 0, ended_};
    const la_ssize_t got = libarchive().archive_read_data(reader_, out.data(), out.size());
    if (got < 0) return fail(ZipErrorKind::Corrupt, std::string("PPMd data error: ") + error_text());
    ended_ = got == 0;
    return ZipCodecStep{in.size(), static_cast<std::size_t>(got), ended_};
  }

 private:
  static std::unexpected<ZipError> fail(ZipErrorKind kind, std::string message) {
    return std::unexpected(ZipError{kind, std::move(message)});
  }
  const char* error_text() const {
    const char* text = reader_ ? libarchive().archive_error_string(reader_) : nullptr;
    return text ? text : "damaged stream";
  }

  // The format has to be enabled before the stream is opened. libarchive reads `stream_` in place
  // rather than copying it, so the buffer must stay unchanged while `reader_` is in use.
  ZipResult<void> start() {
    if (!libarchive().ok()) return fail(ZipErrorKind::Unsupported, libarchive().error);
    reader_ = libarchive().archive_read_new();
    if (!reader_) return fail(ZipErrorKind::Corrupt, "the PPMd decoder could not start");
    libarchive().archive_read_support_format_zip_streamable(reader_);
    if (libarchive().archive_read_open_memory(reader_, stream_.data(), stream_.size()) != ARCHIVE_OK)
      return fail(ZipErrorKind::Corrupt, std::string("PPMd data error: ") + error_text());
    // Owned by the reader, so it is not freed here.
    struct archive_entry* entry = nullptr;
    if (libarchive().archive_read_next_header(reader_, &entry) != ARCHIVE_OK)
      return fail(ZipErrorKind::Corrupt, std::string("PPMd data error: ") + error_text());
    return {};
  }

  std::vector<std::uint8_t> stream_;
  std::size_t header_bytes_ = 0;
  struct archive* reader_ = nullptr;
  bool ended_ = false;
};

}  // namespace

// Refuses by the declared size before the constructor reserves that much memory.
ZipResult<std::unique_ptr<ZipCodec>> make_ppmd_codec(const ZipEntry& entry) {
  if (entry.compressed_size > kMaxPpmdCompressedBytes)
    return std::unexpected(ZipError{ZipErrorKind::Unsupported, "the PPMd entry is too large to decode"});
  return std::make_unique<PpmdCodec>(entry);
}

}  // namespace velmora::archive
