/*
 * Turns a random-access source into a list of entries and decodes them on demand. Opening goes
 * backwards: the end record at the tail gives the central directory's place, and the directory is
 * parsed once into ZipEntry values. Reading an entry then goes through locate_data, which finds
 * where its bytes start, make_zip_codec, which picks a decoder, and EntryStream, which pulls
 * compressed input through it while counting and checksumming the output. Reader and streams share
 * the caller's source without owning it, so it must outlive them. Each stream keeps its own read
 * offset, so several can be read in turn.
 */
#include "archive/zip_reader.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/zip_codecs.hpp"
#include "archive/zip_format.hpp"
#include "core/text.hpp"

namespace velmora::archive {

namespace {

using namespace zip_format;

std::unexpected<ZipError> zip_fail(ZipErrorKind kind, std::string message) {
  return std::unexpected(ZipError{kind, std::move(message)});
}

// Reads a little-endian number of up to 8 bytes whatever the host's byte order: 50 4b 01 02
// becomes 0x02014b50. It checks no bounds, so callers make sure that width bytes are there.
std::uint64_t le(const std::uint8_t* at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// Reads exactly out.size() bytes or fails with a format error naming `what`.
ZipResult<void> read_exact(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out,
                           std::string_view what) {
  // Comparing offset with the size first keeps the subtraction from wrapping, and subtracting
  // instead of adding keeps a huge offset from overflowing.
  if (offset > source.size() || source.size() - offset < out.size())
    return zip_fail(ZipErrorKind::Format, std::string(what) + " lies outside the archive");
  auto got = source.read_at(offset, out);
  VELMORA_TRY(got);
  if (*got != out.size()) return zip_fail(ZipErrorKind::Io, std::string(what) + " could not be read whole");
  return {};
}

// Code page 437, bytes 0x80 to 0xFF: the legacy encoding of ZIP names.
constexpr std::array<char16_t, 128> kCp437High = {
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥', u'₧', u'ƒ',
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»',
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    u'α', u'ß', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩',
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0'};

// A name that is valid UTF-8 is kept as it is, whatever the entry's UTF-8 flag says. Otherwise
// each byte is read as code page 437 and written out again as UTF-8, so the result is valid UTF-8
// either way.
std::string decode_entry_name(std::string_view raw) {
  if (core::is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    const char16_t unit = kCp437High[byte - 0x80];
    // Every table value is at least 0x80 and below the surrogates, so two or three bytes suffice.
    // Byte 0x81 is U+00FC and becomes C3 BC; byte 0xB0 is U+2591 and becomes E2 96 91.
    if (unit < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
  return out;
}

struct EndRecord {
  std::uint64_t position = 0;  // of the classic end record
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_end = 0;  // where the directory must end: the first end record
  std::string comment;
};

ZipResult<EndRecord> find_end_record(ByteSource& source) {
  const std::uint64_t size = source.size();
  if (size < kEndRecordBytes) return zip_fail(ZipErrorKind::Format, "too short to be a ZIP archive");
  // The record is 22 bytes and its comment at most 65535, so it must begin within the last 65557
  // bytes.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecordBytes + 0xFFFF);
  std::vector<std::uint8_t> tail(tail_size);
  auto read = read_exact(source, size - tail_size, tail, "the end of the archive");
  VELMORA_TRY(read);
  // The last signature whose comment reaches exactly to the end of the file.
  for (std::size_t at = tail.size() - kEndRecordBytes + 1; at-- > 0;) {
    const std::uint8_t* record = tail.data() + at;
    if (le(record, 4) != kEndSignature) continue;
    const std::uint64_t comment_length = le(record + 20, 2);
    // Signature bytes can also occur inside a comment or in data, so the length must fit too: in a
    // 1000-byte file a record at 978 needs a comment length of 0, one at 970 needs 8.
    if (at + kEndRecordBytes + comment_length != tail.size()) continue;
    EndRecord end;
    end.position = size - tail_size + at;
    const auto disk = le(record + 4, 2);
    const auto directory_disk = le(record + 6, 2);
    const auto disk_entries = le(record + 8, 2);
    end.entries = le(record + 10, 2);
    end.directory_size = le(record + 12, 4);
    end.directory_offset = le(record + 16, 4);
    end.comment.assign(reinterpret_cast<const char*>(record + kEndRecordBytes), comment_length);
    end.directory_end = end.position;
    // A field filled with ones is a placeholder for a value that did not fit, so the classic
    // record alone is not enough.
    const bool needs_zip64 = end.entries == 0xFFFF || disk_entries == 0xFFFF ||
                             end.directory_size == 0xFFFFFFFF || end.directory_offset == 0xFFFFFFFF;
    // A ZIP64 locator sits right before the classic end record.
    std::array<std::uint8_t, kZip64LocatorBytes> locator{};
    // The position test comes first because the subtraction would wrap in a file with fewer than
    // 20 bytes before the end record. A failed read counts as no locator.
    const bool has_locator = end.position >= kZip64LocatorBytes &&
                             read_exact(source, end.position - kZip64LocatorBytes, locator, "locator") &&
                             le(locator.data(), 4) == kZip64LocatorSignature;
    if (!has_locator) {
      if (needs_zip64) return zip_fail(ZipErrorKind::Format, "the ZIP64 end record locator is missing");
      if (disk != 0 || directory_disk != 0 || disk_entries != end.entries)
        return zip_fail(ZipErrorKind::Format, "archives split over several disks are not supported");
      return end;
    }
    const std::uint64_t zip64_position = le(locator.data() + 8, 8);
    if (le(locator.data() + 4, 4) != 0 || le(locator.data() + 16, 4) > 1)
      return zip_fail(ZipErrorKind::Format, "archives split over several disks are not supported");
    std::array<std::uint8_t, kZip64EndBytes> zip64{};
    if (zip64_position > end.position - kZip64LocatorBytes)
      return zip_fail(ZipErrorKind::Format, "the ZIP64 end record lies outside the archive");
    auto zip64_read = read_exact(source, zip64_position, zip64, "the ZIP64 end record");
    VELMORA_TRY(zip64_read);
    if (le(zip64.data(), 4) != kZip64EndSignature)
      return zip_fail(ZipErrorKind::Format, "the ZIP64 end record has no signature");
    if (le(zip64.data() + 16, 4) != 0 || le(zip64.data() + 20, 4) != 0 ||
        le(zip64.data() + 24, 8) != le(zip64.data() + 32, 8))
      return zip_fail(ZipErrorKind::Format, "archives split over several disks are not supported");
    end.entries = le(zip64.data() + 32, 8);
    end.directory_size = le(zip64.data() + 40, 8);
    end.directory_offset = le(zip64.data() + 48, 8);
    // With ZIP64 the directory ends at this record and not at the classic one; open derives the
    // shift of all offsets from it.
    end.directory_end = zip64_position;
    return end;
  }
  return zip_fail(ZipErrorKind::Format, "no end of central directory record");
}

// Replaces the classic fields that say "see ZIP64" with the extra field's values.
ZipResult<void> apply_zip64_extra(ZipEntry& entry, std::span<const std::uint8_t> extra) {
  const bool want_size = entry.uncompressed_size == 0xFFFFFFFF;
  const bool want_compressed = entry.compressed_size == 0xFFFFFFFF;
  const bool want_offset = entry.local_header_offset == 0xFFFFFFFF;
  if (!want_size && !want_compressed && !want_offset) return {};
  while (extra.size() >= 4) {
    const auto id = le(extra.data(), 2);
    const auto length = le(extra.data() + 2, 2);
    if (extra.size() - 4 < length) break;
    auto field = extra.subspan(4, length);
    if (id == kZip64ExtraId) {
      // Takes the next eight bytes and moves on, so the order of the calls below is the order in
      // the file: uncompressed size, compressed size, offset. With only the offset wanted, it is
      // read from the first eight bytes; a field that is too short ends in the error below.
      auto take = [&](std::uint64_t& value) -> bool {
        if (field.size() < 8) return false;
        value = le(field.data(), 8);
        field = field.subspan(8);
        return true;
      };
      if ((want_size && !take(entry.uncompressed_size)) || (want_compressed && !take(entry.compressed_size)) ||
          (want_offset && !take(entry.local_header_offset)))
        break;
      return {};
    }
    extra = extra.subspan(4 + length);
  }
  return zip_fail(ZipErrorKind::Format, "an entry lacks its ZIP64 sizes");
}

// Pull decoder for one entry. Its invariants: produced_ never exceeds expected_size_, crc_ covers
// exactly the bytes returned so far, the input between in_start_ and in_end_ is still to be
// decoded, and remaining_ counts the compressed bytes not yet fetched.
class EntryStream final : public ZipEntryStream {
 public:
  EntryStream(ByteSource& source, std::uint64_t data_offset, const ZipEntry& entry,
              std::unique_ptr<ZipCodec> codec)
      : source_(source),
        next_(data_offset),
        remaining_(entry.compressed_size),
        expected_size_(entry.uncompressed_size),
        expected_crc_(entry.crc32),
        codec_(std::move(codec)),
        input_(kInputBytes) {}

  // Loops until a step yields output, the entry ends or something fails, since a codec may take
  // input without giving any output yet. The size and CRC verdict comes with a call after the last
  // data, so a caller must read until it gets 0 or an error to know that the entry is whole.
  ZipResult<std::size_t> read(std::span<std::uint8_t> out) override {
    if (done_ || out.empty()) return 0;
    for (;;) {
      // Refills only when the codec has used up the buffer, so leftover input is offered again
      // first. Requests stop at compressed_size and never run into the next record.
      if (in_start_ == in_end_ && remaining_ > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input_.size()));
        auto got = source_.read_at(next_, std::span(input_).first(want));
        VELMORA_TRY(got);
        if (*got != want) return zip_fail(ZipErrorKind::Io, "the entry's data could not be read whole");
        next_ += want;
        remaining_ -= want;
        in_start_ = 0;
        in_end_ = want;
      }
      const bool input_ended = remaining_ == 0 && in_start_ == in_end_;
      auto step = codec_->run(std::span(input_).subspan(in_start_, in_end_ - in_start_), out, input_ended);
      VELMORA_TRY(step);
      in_start_ += step->consumed;
      if (step->produced > 0) {
        // The difference cannot wrap because of this very check on every earlier step. With 100
        // bytes declared and 90 produced, a step of 11 fails since only 10 are left; out already
        // holds those bytes by then.
        if (step->produced > expected_size_ - produced_)
          return zip_fail(ZipErrorKind::SizeMismatch, "the entry decodes to more bytes than its declared size");
        produced_ += step->produced;
        crc_ = crc32_update(crc_, out.first(step->produced));
        // The data must be handed over first, so the end is remembered and finish runs in a later
        // call.
        if (step->finished) finished_ = true;
        return step->produced;
      }
      if (step->finished || finished_) return finish();
      if (input_ended) return zip_fail(ZipErrorKind::Corrupt, "the compressed data ends early");
      // No output, no input taken and more input to come: another round would repeat the same step
      // for ever.
      if (step->consumed == 0) return zip_fail(ZipErrorKind::Corrupt, "the compressed data does not decode");
    }
  }

 private:
  static constexpr std::size_t kInputBytes = 64 * 1024;

  ZipResult<std::size_t> finish() {
    done_ = true;
    if (produced_ != expected_size_)
      return zip_fail(ZipErrorKind::SizeMismatch, "the entry decodes to fewer bytes than its declared size");
    if (crc_ != expected_crc_) return zip_fail(ZipErrorKind::Corrupt, "CRC-32 mismatch");
    return 0;
  }

  ByteSource& source_;
  std::uint64_t next_;
  std::uint64_t remaining_;
  std::uint64_t expected_size_;
  std::uint32_t expected_crc_;
  std::unique_ptr<ZipCodec> codec_;
  std::vector<std::uint8_t> input_;
  std::size_t in_start_ = 0;
  std::size_t in_end_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool finished_ = false;
  bool done_ = false;
};

}  // namespace

ZipResult<std::size_t> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= bytes_.size() || out.empty()) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
  std::memcpy(out.data(), bytes_.data() + offset, count);
  return count;
}

ZipResult<FileSource> FileSource::open(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return zip_fail(ZipErrorKind::Io, std::strerror(errno));
  return FileSource(fd, static_cast<std::uint64_t>(info.st_size));
}

// Positions are passed to pread, so the descriptor's own file position is neither used nor moved.
ZipResult<std::size_t> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= size_ || out.empty()) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  out = out.first(count);
  // The whole range must lie in the buffer. With bytes 0 to 8191 held, 100 bytes at 8000 are a
  // hit, while 100 at 8150 reach 8250 and cause a refill from 8150. The empty first buffer never
  // matches, because count is at least 1.
  const bool buffered = offset >= buffer_offset_ && offset + count <= buffer_offset_ + buffer_.size();
  if (!buffered) {
    // Large reads go straight to the file; small ones refill the buffer.
    auto* target = count >= kBufferBytes ? out.data() : nullptr;
    if (!target) buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, size_ - offset)));
    const std::size_t want = target ? count : buffer_.size();
    std::size_t done = 0;
    // pread may deliver less than asked or be interrupted by a signal, so the loop goes on until
    // the request is filled; 0 means the file is now shorter than size_ says.
    while (done < want) {
      const auto got = ::pread(fd_, (target ? target : buffer_.data()) + done, want - done,
                               static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return zip_fail(ZipErrorKind::Io, std::strerror(errno));
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    if (target) return done;
    buffer_.resize(done);
    buffer_offset_ = offset;
    if (done < count) {
      std::memcpy(out.data(), buffer_.data(), done);
      return done;
    }
  }
  std::memcpy(out.data(), buffer_.data() + (offset - buffer_offset_), count);
  return count;
}

ZipResult<ZipReader> ZipReader::open(ByteSource& source, const ZipReaderLimits& limits) {
  auto end = find_end_record(source);
  VELMORA_TRY(end);
  // Together the two tests keep directory_offset plus directory_size within directory_end, so base
  // below cannot wrap. With the directory at offset 500, 200 bytes long and ending at 800, base is
  // 100, the length of the prefix.
  if (end->directory_offset > end->directory_end || end->directory_end - end->directory_offset < end->directory_size)
    return zip_fail(ZipErrorKind::Format, "the central directory lies outside the archive");
  // Bytes in front of the archive (a self-extracting stub) shift every offset.
  const std::uint64_t base = end->directory_end - end->directory_size - end->directory_offset;
  // Count and size come from the file, so they are held to the limits before memory is allocated
  // by them.
  if (end->entries > limits.max_entries) return zip_fail(ZipErrorKind::Format, "too many entries");
  if (end->directory_size > limits.max_central_directory_bytes)
    return zip_fail(ZipErrorKind::Format, "the central directory is too large");
  if (end->entries * kCentralHeaderBytes > end->directory_size)
    return zip_fail(ZipErrorKind::Format, "the central directory is shorter than its entries");
  std::vector<std::uint8_t> directory(static_cast<std::size_t>(end->directory_size));
  auto read = read_exact(source, base + end->directory_offset, directory, "the central directory");
  VELMORA_TRY(read);

  ZipReader reader(source);
  reader.comment_ = std::move(end->comment);
  reader.entries_.reserve(static_cast<std::size_t>(end->entries));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    // at never passes the directory's size, since each entry is checked to end inside it before at
    // moves on.
    if (directory.size() - at < kCentralHeaderBytes || le(directory.data() + at, 4) != kCentralHeaderSignature)
      return zip_fail(ZipErrorKind::Format, "a damaged central directory entry");
    const std::uint8_t* header = directory.data() + at;
    const auto name_length = static_cast<std::size_t>(le(header + 28, 2));
    const auto extra_length = static_cast<std::size_t>(le(header + 30, 2));
    const auto comment_length = static_cast<std::size_t>(le(header + 32, 2));
    if (directory.size() - at - kCentralHeaderBytes < name_length + extra_length + comment_length)
      return zip_fail(ZipErrorKind::Format, "a central directory entry runs past the directory");
    ZipEntry entry;
    entry.index = static_cast<std::size_t>(i);
    entry.host_system = header[5];
    entry.flags = static_cast<std::uint16_t>(le(header + 8, 2));
    entry.method = static_cast<std::uint16_t>(le(header + 10, 2));
    entry.crc32 = static_cast<std::uint32_t>(le(header + 16, 4));
    entry.compressed_size = le(header + 20, 4);
    entry.uncompressed_size = le(header + 24, 4);
    entry.external_attributes = static_cast<std::uint32_t>(le(header + 38, 4));
    entry.local_header_offset = le(header + 42, 4);
    const auto* name = reinterpret_cast<const char*>(header + kCentralHeaderBytes);
    entry.raw_name.assign(name, name_length);
    entry.name = decode_entry_name(entry.raw_name);
    // Must come before the offset check and the shift by base below, as the offset may still be
    // the placeholder.
    auto zip64 = apply_zip64_extra(
        entry, std::span<const std::uint8_t>(header + kCentralHeaderBytes + name_length, extra_length));
    VELMORA_TRY(zip64);
    entry.comment.assign(name + name_length + extra_length, comment_length);
    if (entry.local_header_offset > end->directory_offset)
      return zip_fail(ZipErrorKind::Format, "an entry's local header lies after the central directory");
    entry.local_header_offset += base;
    reader.entries_.push_back(std::move(entry));
    at += kCentralHeaderBytes + name_length + extra_length + comment_length;
  }
  return reader;
}

// Linear scan in directory order over the stored bytes: a name converted from code page 437 is not
// found by its UTF-8 form. The result points into entries_; null means no match.
const ZipEntry* ZipReader::find(std::string_view name) const {
  for (const ZipEntry& entry : entries_)
    if (entry.raw_name == name) return &entry;
  return nullptr;
}

ZipResult<std::uint64_t> ZipReader::locate_data(const ZipEntry& entry) const {
  std::array<std::uint8_t, kLocalHeaderBytes> header{};
  auto read = read_exact(*source_, entry.local_header_offset, header, "a local header");
  VELMORA_TRY(read);
  if (le(header.data(), 4) != kLocalHeaderSignature)
    return zip_fail(ZipErrorKind::Format, "a local header has no signature");
  if (le(header.data() + 8, 2) != entry.method || ((le(header.data() + 6, 2) ^ entry.flags) & kFlagEncrypted) != 0)
    return zip_fail(ZipErrorKind::Format, "a local header disagrees with the central directory");
  const auto name_length = le(header.data() + 26, 2);
  const auto extra_length = le(header.data() + 28, 2);
  if (name_length != entry.raw_name.size())
    return zip_fail(ZipErrorKind::Format, "a local header names another entry");
  std::string name(name_length, '\0');
  auto name_read = read_exact(*source_, entry.local_header_offset + kLocalHeaderBytes,
                              std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size()), "a local name");
  VELMORA_TRY(name_read);
  if (name != entry.raw_name) return zip_fail(ZipErrorKind::Format, "a local header names another entry");
  // The extra length is the local header's own, as it may differ from the directory's. A header at
  // 1000 with an 8-byte name and 28 bytes of extra puts the data at 1066.
  const std::uint64_t data = entry.local_header_offset + kLocalHeaderBytes + name_length + extra_length;
  if (data > source_->size() || source_->size() - data < entry.compressed_size)
    return zip_fail(ZipErrorKind::Format, "an entry's data lies outside the archive");
  return data;
}

ZipResult<std::unique_ptr<ZipEntryStream>> ZipReader::open_entry(const ZipEntry& entry,
                                                                 std::uint64_t output_limit) const {
  auto data = locate_data(entry);
  VELMORA_TRY(data);
  // Asked before a codec is chosen, so that an AES entry, whose method field says 99, is reported
  // as Encrypted.
  if (entry.encrypted()) return zip_fail(ZipErrorKind::Encrypted, "the entry is encrypted");
  auto codec = make_zip_codec(entry, output_limit);
  VELMORA_TRY(codec);
  return std::make_unique<EntryStream>(*source_, *data, entry, std::move(*codec));
}

ZipResult<std::string> ZipReader::read_entry(const ZipEntry& entry, std::uint64_t limit) const {
  auto stream = open_entry(entry, limit == UINT64_MAX ? limit : limit + 1);
  VELMORA_TRY(stream);
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(entry.uncompressed_size, limit)));
  std::array<std::uint8_t, 64 * 1024> chunk{};
  for (;;) {
    // Never ask for more than one byte past the limit.
    const std::uint64_t room = limit + 1 - out.size();
    auto got = (*stream)->read(std::span(chunk).first(static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size()))));
    VELMORA_TRY(got);
    if (*got == 0) return out;
    out.append(reinterpret_cast<const char*>(chunk.data()), *got);
    // The extra byte tells an entry of exactly limit bytes from a longer one: with a limit of 10
    // and 25 bytes of data, at most 11 are taken into out before TooLarge.
    if (out.size() > limit) return zip_fail(ZipErrorKind::TooLarge, "the entry is larger than the limit");
  }
}

}  // namespace velmora::archive
