/*
 * Walks a TAR stream block by block and yields one entry per `next` call. Each call first skips
 * the data the caller left unread, then reads headers in a loop, collecting pax and GNU long-name
 * records in `Pending` until the header they describe arrives. `data_left_` carries the entry's
 * size from `next` to `read_data` or `skip_data`, whichever runs first. Global pax values live in
 * the reader and outlast single entries. Failures in `next` and `read_data` set `failed_`, after
 * which `next` refuses to go on, since the position in the stream is no longer known to be a
 * header.
 */
#include "archive/tar_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

namespace velmora::archive {

namespace {

using Block = std::array<std::uint8_t, TarReader::kBlock>;

// Rounds up to whole blocks: 0 stays 0, 512 stays 512, 513 becomes 1024.
std::uint64_t padded(std::uint64_t size) { return (size + TarReader::kBlock - 1) / TarReader::kBlock * TarReader::kBlock; }

// An octal field (leading spaces, ended by NUL or space) or GNU's base-256
// form; nothing for anything else, a negative base-256 value included.
std::optional<std::uint64_t> tar_number(std::span<const std::uint8_t> field) {
  // The top bit of the first byte marks base-256 and the next one is the sign, which leaves six
  // value bits in that byte; the rest follow big-endian.
  if (!field.empty() && (field[0] & 0x80) != 0) {
    if ((field[0] & 0x40) != 0) return std::nullopt;  // negative
    std::uint64_t value = field[0] & 0x3F;
    for (std::size_t i = 1; i < field.size(); ++i) {
      // A value with any of its top eight bits set would lose them in the shift, so it is refused
      // first.
      if (value >> 56) return std::nullopt;
      value = (value << 8) | field[i];
    }
    return value;
  }
  std::uint64_t value = 0;
  bool digits = false;
  for (const std::uint8_t c : field) {
    // A space before the first digit is padding, one after it ends the field. "0000644" followed
    // by NUL gives 420, and a field with no digits at all gives 0.
    if (c == 0 || (c == ' ' && digits)) break;
    if (c == ' ') continue;
    // The shift test refuses a value whose multiplication by 8 would no longer fit in 64 bits.
    if (c < '0' || c > '7' || (value >> 61)) return std::nullopt;
    value = value * 8 + (c - '0');
    digits = true;
  }
  return value;
}

// Header text fields are NUL-terminated only when shorter than the field; a name of exactly 100
// bytes has no NUL and is taken whole.
std::string tar_text(std::span<const std::uint8_t> field) {
  return std::string(field.begin(), std::find(field.begin(), field.end(), 0));
}

// The stored checksum matches the header summed with its checksum field as
// blanks, counting bytes unsigned or (as some old writers did) signed.
bool checksum_matches(const Block& header) {
  const auto stored = tar_number(std::span(header).subspan(148, 8));
  if (!stored) return false;
  std::int64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < header.size(); ++i) {
    // Bytes 148 to 155 are the checksum field itself, which the writer summed as spaces. The two
    // sums differ only for bytes of 0x80 and above: 0xE9 adds 233 to one and -23 to the other.
    const std::uint8_t byte = i >= 148 && i < 156 ? ' ' : header[i];
    unsigned_sum += byte;
    signed_sum += static_cast<std::int8_t>(byte);
  }
  return static_cast<std::int64_t>(*stored) == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

// Accepts digits only, so signs, blanks and an empty text give nothing, as does a number too large
// for 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Values of one extended header. An empty optional: the keyword did not
// appear; an empty text: it appeared with an empty value, which cancels.
struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::string> link;
  std::optional<std::string> size;
  bool sparse = false;
};

// "LENGTH KEYWORD=VALUE\n" records, LENGTH counting the whole record.
core::Result<PaxValues> parse_pax(std::string_view records) {
  PaxValues values;
  std::size_t at = 0;
  while (at < records.size()) {
    const std::size_t space = records.find(' ', at);
    if (space == std::string_view::npos) return core::fail("a pax record has no length");
    const auto length = decimal(records.substr(at, space - at));
    // LENGTH must cover its own digits, the space and at least one more byte, and must not run
    // past the data. This keeps the subtraction below from wrapping and makes `at` advance on each
    // turn.
    if (!length || *length <= space - at + 1 || *length > records.size() - at)
      return core::fail("a pax record length is out of range");
    const std::string_view record = records.substr(space + 1, at + *length - space - 1);
    if (!record.ends_with('\n')) return core::fail("a pax record does not end with a line feed");
    const std::size_t equals = record.find('=');
    if (equals == 0 || equals == std::string_view::npos) return core::fail("a pax record has no keyword");
    const std::string_view keyword = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1, record.size() - equals - 2);
    if (keyword == "path") values.path = std::string(value);
    else if (keyword == "linkpath") values.link = std::string(value);
    else if (keyword == "size") values.size = std::string(value);
    else if (keyword.starts_with("GNU.sparse.")) values.sparse = true;
    at += *length;
  }
  return values;
}

// Records met since the last entry; they belong to the next one.
struct Pending {
  std::optional<PaxValues> pax;
  std::optional<std::string> long_name;
  std::optional<std::string> long_link;
  bool empty() const { return !pax && !long_name && !long_link; }
};

}  // namespace

// Reads whole blocks so that the stream ends up at the next header, but keeps only the real bytes:
// for size 700 it reads 1024 and appends 512, then 188. With a null `keep` the data is dropped.
core::Result<void> TarReader::read_padded(std::uint64_t size, std::string* keep) {
  Block block{};
  for (std::uint64_t done = 0, total = padded(size); done < total; done += kBlock) {
    if (input_.read(block) != TarInput::Read::Filled) return core::fail("the archive ends inside an entry's data");
    if (keep) keep->append(reinterpret_cast<const char*>(block.data()), std::min<std::uint64_t>(kBlock, size - done));
  }
  return {};
}

core::Result<void> TarReader::skip_data() {
  // Cleared before reading, so the same data is never read twice: after `read_data`, the skip in
  // `next` has nothing left to do.
  const std::uint64_t left = std::exchange(data_left_, 0);
  return read_padded(left, nullptr);
}

core::Result<void> TarReader::read_data(std::string& out) {
  const std::uint64_t left = std::exchange(data_left_, 0);
  auto read = read_padded(left, &out);
  if (!read) failed_ = true;
  return read;
}

core::Result<std::optional<TarEntry>> TarReader::next() {
  // The body is a lambda so that each of its early error returns passes through the one place
  // below that sets `failed_`.
  auto entry = [&]() -> core::Result<std::optional<TarEntry>> {
    if (failed_) return core::fail("the archive could not be read further");
    auto skipped = skip_data();
    VELMORA_TRY(skipped);
    Pending pending;
    for (;;) {
      Block header{};
      const TarInput::Read read = input_.read(header);
      // An all-zero block has to be recognised before the checksum test, which it would fail: its
      // stored sum reads as 0, while eight blanks add up to 256.
      const bool zero = read == TarInput::Read::Filled && std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 0; });
      if (read == TarInput::Read::Failed) return core::fail("the archive ends inside a header");
      if (read == TarInput::Read::Ended || zero) {
        if (!pending.empty()) return core::fail("the archive ends after an extended header");
        return std::optional<TarEntry>();
      }
      if (!checksum_matches(header)) return core::fail("a header's checksum does not match");
      const std::span<const std::uint8_t> h(header);
      const auto size = tar_number(h.subspan(124, 12));
      if (!size) return core::fail("a header's size is not a number");
      const char type = static_cast<char>(header[156]);
      if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
        // Checked before reading, because the record is gathered in memory.
        if (*size > kMaxRecordBytes) return core::fail("an extended header is too large");
        std::string data;
        auto kept = read_padded(*size, &data);
        VELMORA_TRY(kept);
        if (type == 'L' || type == 'K') {
          auto& slot = type == 'L' ? pending.long_name : pending.long_link;
          if (slot) return core::fail("two long-name records precede one entry");
          // Cuts the text at its first NUL; GNU writers store the terminator as part of the data.
          slot = std::string(data.c_str());
          continue;
        }
        auto values = parse_pax(data);
        VELMORA_TRY(values);
        if (type == 'x') {
          if (pending.pax) return core::fail("two extended headers precede one entry");
          pending.pax = std::move(*values);
          continue;
        }
        // A global header: its values hold for every later entry.
        if (!pending.empty()) return core::fail("a global header follows records of another entry");
        if (values->size || values->sparse) return core::fail("a global header sets sizes");
        // An empty value removes the global path set by an earlier header; a header without the
        // keyword leaves it as it was.
        if (values->path) global_path_ = values->path->empty() ? std::nullopt : std::move(values->path);
        if (values->link) global_link_ = values->link->empty() ? std::nullopt : std::move(values->link);
        // The records have been read already, so this entry keeps size 0 and `data_left_` stays 0.
        TarEntry global;
        global.name = tar_text(h.subspan(0, 100));
        global.type = type;
        return std::optional<TarEntry>(std::move(global));
      }

      TarEntry found;
      found.type = type;
      found.size = *size;
      found.name = tar_text(h.subspan(0, 100));
      // Only the POSIX layout has a name prefix at 345; GNU's header uses those bytes for other
      // fields. Prefix "a/b" with name "c" gives "a/b/c".
      if (std::memcmp(header.data() + 257, "ustar\0", 6) == 0) {  // POSIX, not GNU's "ustar  "
        const std::string prefix = tar_text(h.subspan(345, 155));
        if (!prefix.empty()) found.name = prefix + "/" + found.name;
      }
      found.link = tar_text(h.subspan(157, 100));
      found.sparse = type == 'S';
      // Per-file pax values first (an empty one cancels the global one),
      // then GNU long records, then global pax values, then the header.
      const PaxValues* pax = pending.pax ? &*pending.pax : nullptr;
      // With a global path "g", an entry whose own pax path is empty and that has no long name
      // matches no branch and keeps the header's name. The link below follows the same order.
      if (pax && pax->path && !pax->path->empty()) found.name = *pax->path;
      else if (pending.long_name) found.name = *pending.long_name;
      else if (global_path_ && !(pax && pax->path)) found.name = *global_path_;
      if (pax && pax->link && !pax->link->empty()) found.link = *pax->link;
      else if (pending.long_link) found.link = *pending.long_link;
      else if (global_link_ && !(pax && pax->link)) found.link = *global_link_;
      // Replaces the header's size, whose 11 octal digits stop just short of 8 GiB. It must be
      // settled before the checks below, because it decides where the next header is looked for.
      if (pax && pax->size) {
        // An empty size would cancel it, which some readers take as 0 instead.
        const auto pax_size = decimal(*pax->size);
        if (!pax_size) return core::fail("a pax size is not a decimal number");
        found.size = *pax_size;
      }
      if (pax && pax->sparse) found.sparse = true;
      // Links, devices, directories and FIFOs carry no data; readers differ
      // on whether a size there is skipped, so a non-zero one is refused.
      if (found.size != 0 && type >= '1' && type <= '6') return core::fail("a link, device or folder entry has a size");
      // Set last, once the entry has passed every check; from here `read_data` may be called once
      // for its data.
      data_left_ = found.size;
      return std::optional<TarEntry>(std::move(found));
    }
  }();
  if (!entry) failed_ = true;
  return entry;
}

}  // namespace velmora::archive
