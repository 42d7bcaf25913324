/*
 * Writes an archive strictly front to back through one sink, never going back to patch a header.
 * Each entry goes out as local header, data and data descriptor, and is also remembered in
 * entries_, from which finish builds the central directory and end records. All output passes
 * through emit, whose offset_ is the base for every offset recorded. Calls run start_entry, write
 * as often as needed, finish_entry, or add_entry for all three, and finish at the end. state_
 * enforces this order, and a sink error makes the writer refuse further work.
 */
#include "archive/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "archive/zip_format.hpp"
#include "core/bytes.hpp"

namespace velmora::archive {

namespace {

using namespace zip_format;

// "Made by" Unix (3) at version 4.5 of the format, the one that brought ZIP64.
constexpr std::uint16_t kVersionMadeBy = (3u << 8) | 45u;
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflated = 20;
constexpr std::uint16_t kVersionZip64 = 45;

// Both the longest length a 16-bit field can hold and, in the end record's counts, the placeholder
// for a larger number.
constexpr std::uint64_t kMaxField16 = 0xFFFF;
constexpr std::uint32_t kMsDosDirectoryAttribute = 0x10;

constexpr std::size_t kDeflateChunk = 64 * 1024;

// Little-endian fields, appended one after another.
class FieldBuffer {
 public:
  void u16(std::uint64_t value) { put(value, 2); }
  void u32(std::uint64_t value) { put(value, 4); }
  void u64(std::uint64_t value) { put(value, 8); }
  void text(std::string_view value) { bytes_.insert(bytes_.end(), value.begin(), value.end()); }
  std::span<const std::uint8_t> bytes() const { return core::byte_span(bytes_); }
  std::size_t size() const { return bytes_.size(); }

 private:
  // Keeps the low width bytes, lowest first: put(0x0102, 2) appends 02 01. Higher bytes are
  // dropped silently, so callers check ranges or write the placeholder first.
  void put(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  std::string bytes_;
};

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// Packs a UTC time, without conversion to local time, into the two 16-bit fields; seconds are
// halved, so an odd second is rounded down. 2024-03-05 10:20:31 gives time 0x528F (10, 20, 15) and
// date 0x5865 (44, 3, 5).
DosTime dos_time(std::chrono::sys_seconds when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const int y = static_cast<int>(date.year());
  if (y < 1980) return {0, (1u << 5) | 1u};  // 1980-01-01 00:00:00
  // The year has seven bits, 1980 plus at most 127; later times become 2107-12-31 23:59:58.
  if (y > 2107) return {(23u << 11) | (59u << 5) | 29u, (127u << 9) | (12u << 5) | 31u};
  const hh_mm_ss clock{when - day};
  DosTime out;
  out.time = static_cast<std::uint16_t>((clock.hours().count() << 11) | (clock.minutes().count() << 5) |
                                        (clock.seconds().count() / 2));
  out.date = static_cast<std::uint16_t>(((y - 1980) << 9) | (static_cast<unsigned>(date.month()) << 5) |
                                        static_cast<unsigned>(date.day()));
  return out;
}

}  // namespace

core::Result<void> StringSink::write(std::span<const std::uint8_t> bytes) {
  bytes_.append(core::char_view(bytes));
  return {};
}

// One raw deflate stream (no zlib or gzip wrapper), as ZIP entries hold it.
class ZipWriter::Deflater {
 public:
  static core::Result<std::unique_ptr<Deflater>> create(int level) {
    auto deflater = std::unique_ptr<Deflater>(new Deflater());
    if (deflateInit2(&deflater->stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return core::fail("cannot start the deflate compressor");
    // Set only after zlib has set up the stream, so that the destructor does not end one that
    // never began.
    deflater->ready_ = true;
    return deflater;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `input` (with `finish`, also the end of the stream), handing
  // each full output buffer to `out`.
  template <class Out>
  core::Result<void> run(std::span<const std::uint8_t> input, bool finish, Out&& out) {
    // Runs at least once, because finish_entry ends the stream with empty input.
    do {
      const auto piece = std::min<std::size_t>(input.size(), std::numeric_limits<uInt>::max());
      stream_.next_in = const_cast<Bytef*>(input.data());
      stream_.avail_in = static_cast<uInt>(piece);
      input = input.subspan(piece);
      // Only the last piece may carry Z_FINISH; sent earlier, it would end the stream before the
      // remaining input.
      const int flush = finish && input.empty() ? Z_FINISH : Z_NO_FLUSH;
      int code = Z_OK;
      // A full output buffer may mean that more is waiting, so deflate is called again until it
      // leaves room; when finishing, until it reports the end of the stream.
      do {
        stream_.next_out = buffer_.data();
        stream_.avail_out = static_cast<uInt>(buffer_.size());
        code = deflate(&stream_, flush);
        // Z_BUF_ERROR is let through: it only says that a call could make no progress, as after
        // output that exactly filled the buffer.
        if (code == Z_STREAM_ERROR) return core::fail("deflate compression failed");
        const std::size_t produced = buffer_.size() - stream_.avail_out;
        if (produced > 0) {
          if (auto sent = out(std::span<const std::uint8_t>(buffer_.data(), produced)); !sent) return sent;
        }
      } while (stream_.avail_out == 0 || (flush == Z_FINISH && code != Z_STREAM_END));
    } while (!input.empty());
    return {};
  }

 private:
  Deflater() = default;
  z_stream stream_{};
  bool ready_ = false;
  std::array<std::uint8_t, kDeflateChunk> buffer_{};
};

ZipWriter::ZipWriter(ByteSink& sink, ZipWriterOptions options) : sink_(sink), options_(options) {}

// Defined here, where Deflater is a complete type. It does not finish the archive: without a call
// to finish, there is no central directory.
ZipWriter::~ZipWriter() = default;

core::Result<void> ZipWriter::usable() const {
  if (state_ == State::Failed) return core::fail("ZIP archive is unusable after an earlier error: " + failure_);
  if (state_ == State::Finished) return core::fail("ZIP archive is already finished");
  return {};
}

core::Result<void> ZipWriter::failed(std::string text) {
  state_ = State::Failed;
  failure_ = text;
  return core::fail(std::move(text));
}

core::Result<void> ZipWriter::emit(std::span<const std::uint8_t> bytes) {
  if (auto sent = sink_.write(bytes); !sent) return failed(std::move(sent.error()));
  // Counted only after the sink took the bytes, so offset_ is the length of the archive so far.
  offset_ += bytes.size();
  return {};
}

core::Result<void> ZipWriter::emit_compressed(std::span<const std::uint8_t> bytes) {
  Entry& entry = entries_.back();
  entry.compressed_size += bytes.size();
  // Reaching the limit is already too much, because kZip32Limit itself marks a ZIP64 placeholder.
  // The check comes before these bytes go out, but the header is already written, so the archive
  // fails as a whole.
  if (!entry.zip64 && entry.compressed_size >= kZip32Limit)
    return failed("ZIP entry " + entry.name + " reached 4 GiB without being started in the ZIP64 form");
  return emit(bytes);
}

core::Result<void> ZipWriter::start_entry(std::string_view name, const ZipEntryOptions& options) {
  return begin_entry(std::string(name), options, kUnixFileType);
}

// A folder is an empty stored entry whose name ends in a slash, added if missing. A mode equal to
// the file default is replaced even if the caller set it explicitly.
core::Result<void> ZipWriter::add_directory(std::string_view name, const ZipEntryOptions& options) {
  std::string folder(name);
  if (!folder.ends_with('/')) folder += '/';
  ZipEntryOptions stored = options;
  stored.method = ZipMethod::Stored;
  // Folders need the search bit; the file default would hide their content.
  if (options.unix_mode == ZipEntryOptions{}.unix_mode) stored.unix_mode = 0755;
  if (auto started = begin_entry(std::move(folder), stored, kUnixDirectoryType); !started) return started;
  return finish_entry();
}

core::Result<void> ZipWriter::begin_entry(std::string name, const ZipEntryOptions& options, std::uint32_t file_type_bits) {
  if (auto ok = usable(); !ok) return ok;
  if (state_ == State::InEntry) {
    if (auto done = finish_entry(); !done) return done;
  }
  // Argument faults leave the archive intact: nothing was written yet.
  if (name.empty()) return core::fail("ZIP entry name is empty");
  if (name.size() > kMaxField16) return core::fail("ZIP entry name is longer than 65535 bytes: " + name);
  if (options.comment.size() > kMaxField16) return core::fail("ZIP entry comment is longer than 65535 bytes: " + name);
  if (options.level < 0 || options.level > 9) return core::fail("ZIP deflate level must be 0 to 9");
  if (names_.contains(name)) return core::fail("duplicate ZIP entry name: " + name);

  Entry entry;
  entry.name = std::move(name);
  entry.comment = options.comment;
  entry.method = options.method;
  // Decided now, because the header goes out before the data and cannot be changed later. Without
  // force_zip64 or a large enough size_hint, an entry that grows to the limit fails in write or
  // emit_compressed.
  entry.zip64 = options.force_zip64 || options.size_hint >= kZip32Limit;
  entry.flags = kFlagDataDescriptor;
  if (has_non_ascii(entry.name) || has_non_ascii(entry.comment)) entry.flags |= kFlagUtf8;
  const DosTime when = dos_time(options.modified);
  entry.dos_time = when.time;
  entry.dos_date = when.date;
  // The Unix mode sits in the upper 16 bits: a file of mode 0644 gives 0x81A40000, a folder of
  // mode 0755 gives 0x41ED0010 with the MS-DOS folder bit.
  entry.external_attributes = ((file_type_bits | (options.unix_mode & 07777)) << 16) |
                              (file_type_bits == kUnixDirectoryType ? kMsDosDirectoryAttribute : 0u);
  entry.local_header_offset = offset_;

  if (entry.method == ZipMethod::Deflated) {
    auto deflater = Deflater::create(options.level);
    // Uses core::fail and not failed, as nothing of this entry has been written or recorded and
    // the writer stays usable.
    if (!deflater) return core::fail(std::move(deflater.error()));
    deflater_ = std::move(*deflater);
  } else {
    // write and finish_entry take an empty deflater_ as the sign of a stored entry.
    deflater_.reset();
  }

  // The CRC and sizes are not known yet: zero here (ZIP64: the placeholder
  // with zero sizes in the extra field), the data descriptor carries them.
  FieldBuffer header;
  header.u32(kLocalHeaderSignature);
  header.u16(entry.zip64 ? kVersionZip64
                         : (entry.method == ZipMethod::Deflated ? kVersionDeflated : kVersionStored));
  header.u16(entry.flags);
  header.u16(static_cast<std::uint16_t>(entry.method));
  header.u16(entry.dos_time);
  header.u16(entry.dos_date);
  header.u32(0);
  header.u32(entry.zip64 ? kZip32Limit : 0);
  header.u32(entry.zip64 ? kZip32Limit : 0);
  header.u16(entry.name.size());
  header.u16(entry.zip64 ? 20 : 0);
  header.text(entry.name);
  if (entry.zip64) {
    header.u16(kZip64ExtraId);
    header.u16(16);
    header.u64(0);
    header.u64(0);
  }
  names_.insert(entry.name);
  entries_.push_back(std::move(entry));
  // Set before emit, so that a sink error can still turn it into Failed.
  state_ = State::InEntry;
  return emit(header.bytes());
}

core::Result<void> ZipWriter::write(std::span<const std::uint8_t> bytes) {
  if (auto ok = usable(); !ok) return ok;
  if (state_ != State::InEntry) return core::fail("no ZIP entry is open");
  Entry& entry = entries_.back();
  entry.uncompressed_size += bytes.size();
  if (!entry.zip64 && entry.uncompressed_size >= kZip32Limit)
    return failed("ZIP entry " + entry.name + " reached 4 GiB without being started in the ZIP64 form");
  entry.crc = crc32_update(entry.crc, bytes);
  if (!deflater_) return emit_compressed(bytes);
  auto compressed =
      deflater_->run(bytes, false, [this](std::span<const std::uint8_t> out) { return emit_compressed(out); });
  // A sink or size error in the callback has already called failed; only a deflate error still
  // needs it.
  if (!compressed && state_ != State::Failed) return failed(std::move(compressed.error()));
  return compressed;
}

core::Result<void> ZipWriter::write(std::string_view text) { return write(core::byte_span(text)); }

core::Result<void> ZipWriter::finish_entry() {
  if (auto ok = usable(); !ok) return ok;
  if (state_ != State::InEntry) return core::fail("no ZIP entry is open");
  if (deflater_) {
    // Flushes what deflate still held back, so compressed_size is final only after this call.
    auto flushed = deflater_->run({}, true, [this](std::span<const std::uint8_t> out) { return emit_compressed(out); });
    if (!flushed) return state_ == State::Failed ? flushed : failed(std::move(flushed.error()));
    deflater_.reset();
  }
  const Entry& entry = entries_.back();
  FieldBuffer descriptor;
  descriptor.u32(kDataDescriptorSignature);
  descriptor.u32(entry.crc);
  // The sizes are 8 bytes wide just when the local header had the ZIP64 field, making the
  // descriptor 24 bytes instead of 16.
  if (entry.zip64) {
    descriptor.u64(entry.compressed_size);
    descriptor.u64(entry.uncompressed_size);
  } else {
    descriptor.u32(entry.compressed_size);
    descriptor.u32(entry.uncompressed_size);
  }
  state_ = State::Idle;
  return emit(descriptor.bytes());
}

core::Result<void> ZipWriter::add_entry(std::string_view name, std::span<const std::uint8_t> bytes,
                                  const ZipEntryOptions& options) {
  ZipEntryOptions sized = options;
  sized.size_hint = std::max<std::uint64_t>(options.size_hint, bytes.size());
  if (auto started = start_entry(name, sized); !started) return started;
  if (auto written = write(bytes); !written) return written;
  return finish_entry();
}

core::Result<void> ZipWriter::add_entry(std::string_view name, std::string_view text, const ZipEntryOptions& options) {
  return add_entry(name, core::byte_span(text), options);
}

core::Result<void> ZipWriter::write_central_directory(std::string_view archive_comment) {
  const std::uint64_t directory_offset = offset_;
  for (const Entry& entry : entries_) {
    // The ZIP64 extra field holds, in this order, exactly the values whose
    // classic field is the placeholder.
    const bool big_sizes = entry.zip64 || entry.uncompressed_size >= kZip32Limit ||
                           entry.compressed_size >= kZip32Limit;
    const bool big_offset = entry.local_header_offset >= kZip32Limit;
    FieldBuffer extra;
    if (big_sizes || big_offset) {
      extra.u16(kZip64ExtraId);
      // The length leaves out the 4 bytes of id and length: sizes only 16, offset only 8, both 24.
      extra.u16((big_sizes ? 16 : 0) + (big_offset ? 8 : 0));
      if (big_sizes) {
        // Uncompressed before compressed, the reverse of the classic fields below;
        // apply_zip64_extra reads in this order.
        extra.u64(entry.uncompressed_size);
        extra.u64(entry.compressed_size);
      }
      if (big_offset) extra.u64(entry.local_header_offset);
    }
    FieldBuffer header;
    header.u32(kCentralHeaderSignature);
    header.u16(kVersionMadeBy);
    header.u16(extra.size() > 0 ? kVersionZip64
                                : (entry.method == ZipMethod::Deflated ? kVersionDeflated : kVersionStored));
    header.u16(entry.flags);
    header.u16(static_cast<std::uint16_t>(entry.method));
    header.u16(entry.dos_time);
    header.u16(entry.dos_date);
    header.u32(entry.crc);
    header.u32(big_sizes ? kZip32Limit : entry.compressed_size);
    header.u32(big_sizes ? kZip32Limit : entry.uncompressed_size);
    header.u16(entry.name.size());
    header.u16(extra.size());
    header.u16(entry.comment.size());
    header.u16(0);  // disk number start
    header.u16(0);  // internal attributes
    header.u32(entry.external_attributes);
    header.u32(big_offset ? kZip32Limit : entry.local_header_offset);
    header.text(entry.name);
    header.text(core::char_view(extra.bytes()));
    header.text(entry.comment);
    if (auto sent = emit(header.bytes()); !sent) return sent;
  }
  const std::uint64_t directory_size = offset_ - directory_offset;
  const std::uint64_t count = entries_.size();
  const bool zip64_end = options_.force_zip64_end || count >= kMaxField16 || directory_size >= kZip32Limit ||
                         directory_offset >= kZip32Limit;
  FieldBuffer end;
  if (zip64_end) {
    // All end records are gathered in one buffer and nothing is emitted meanwhile, so offset_ is
    // where the ZIP64 record will start.
    const std::uint64_t zip64_end_offset = offset_;
    end.u32(kZip64EndSignature);
    // The record is 56 bytes; its signature and this field, 12 in all, are not counted.
    end.u64(44);  // size of the rest of this record
    end.u16(kVersionMadeBy);
    end.u16(kVersionZip64);
    end.u32(0);  // this disk
    end.u32(0);  // disk with the central directory
    end.u64(count);
    end.u64(count);
    end.u64(directory_size);
    end.u64(directory_offset);
    end.u32(kZip64LocatorSignature);
    end.u32(0);
    end.u64(zip64_end_offset);
    end.u32(1);  // total disks
  }
  end.u32(kEndSignature);
  end.u16(0);
  end.u16(0);
  // A count of 70000 is written as 65535, which sends a reader to the ZIP64 record; exactly 65535
  // does so too, which is why zip64_end uses >=.
  end.u16(std::min(count, kMaxField16));
  end.u16(std::min(count, kMaxField16));
  end.u32(std::min(directory_size, kZip32Limit));
  end.u32(std::min(directory_offset, kZip32Limit));
  end.u16(archive_comment.size());
  end.text(archive_comment);
  return emit(end.bytes());
}

core::Result<void> ZipWriter::finish(std::string_view archive_comment) {
  if (auto ok = usable(); !ok) return ok;
  // Refused before the open entry is ended, so the caller can try again with a shorter comment.
  if (archive_comment.size() > kMaxField16) return core::fail("ZIP archive comment is longer than 65535 bytes");
  if (state_ == State::InEntry) {
    if (auto done = finish_entry(); !done) return done;
  }
  if (auto written = write_central_directory(archive_comment); !written) return written;
  state_ = State::Finished;
  return {};
}

}  // namespace velmora::archive
