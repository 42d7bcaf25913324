/*
 * Scans a ZIP or TAR archive from an open descriptor and returns either a listing of its regular
 * members or the text of the one requested. Both scan loops pass the members they accept to one
 * ScanResult, which collects listing lines or reports a match. A match ends the scan, and its
 * bytes go through the size limit and member_text. Without one, ScanResult::finish builds the
 * answer, told whether a limit cut the scan short.
 */
#include "attachments/archive_members.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <zlib.h>

#include "attachments/office/spreadsheet_checks.hpp"
#include "attachments/utf8_pages.hpp"
#include "archive/tar_reader.hpp"
#include "archive/zip_reader.hpp"
#include "core/text.hpp"

namespace velmora::attachments {

namespace {

// Counts the entries looked at, folders and links included, not just those listed.
constexpr std::size_t kMaxScannedEntries = 4096;
constexpr std::uint64_t kMaxTarStreamBytes = 128 * 1024 * 1024;
constexpr std::uint64_t kMaxMemberTextBytes = 2 * 1024 * 1024;
constexpr std::size_t kGzipInputBuffer = 32 * 1024;

constexpr std::string_view kArchiveUnreadableText = "无法读取压缩包，文件可能损坏或超过扫描限制。";
constexpr std::string_view kMemberTooLargeText = "包内文件超过文本读取上限。";
constexpr std::string_view kMemberNotTextText = "包内文件无法按 UTF-8 文本读取。";
constexpr std::string_view kMemberMissingText = "压缩包里没有这个普通文件。";
constexpr std::string_view kMemberBeyondScanText = "在扫描范围内没有找到这个包内文件。";
constexpr std::string_view kListingCutWarning = "压缩包目录达到扫描上限。";

core::Result<ArchiveRead> archive_failure(std::string_view text) { return core::fail(std::string(text)); }

// The text of a member read whole: UTF-8 without the control bytes no text
// file holds, its first byte order mark dropped.
core::Result<ArchiveRead> member_text(std::string bytes) {
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (has_binary_control_byte(view) || !core::is_valid_utf8(bytes)) return archive_failure(kMemberNotTextText);
  // `view` points into `bytes`, so it must not be used after the erase.
  if (utf8_bom_length(view) != 0) bytes.erase(0, 3);
  return ArchiveRead{std::move(bytes), {}};
}

// What a scan found: the listing, or the matched member's text.
class ScanResult {
 public:
  // Keeps a reference: the optional passed in must outlive the scan.
  explicit ScanResult(const std::optional<std::string>& member) : member_(member) {}
  // Adds a qualifying member; true when it is the requested one.
  bool offer(std::string_view name, std::uint64_t size) {
    // With a member requested the listing stays empty and names must match byte for byte.
    // Otherwise ("a.txt", 5) adds "a.txt", a tab and "5 B", and false keeps the caller's loop
    // going.
    if (member_) return name == *member_;
    listing_ += std::string(name) + "\t" + std::to_string(size) + " B\n";
    return false;
  }
  core::Result<ArchiveRead> finish(bool cut) {
    // With a member requested, getting here means nothing matched, since a match returns from the
    // scan loop. After a cut the name may still exist among the entries that were not compared.
    if (member_) return archive_failure(cut ? kMemberBeyondScanText : kMemberMissingText);
    ArchiveRead read{std::move(listing_), {}};
    if (cut) read.warnings.emplace_back(kListingCutWarning);
    return read;
  }

 private:
  const std::optional<std::string>& member_;
  std::string listing_;
};

core::Result<ArchiveRead> read_zip(int fd, const std::optional<std::string>& member) {
  auto source = archive::FileSource::open(fd);
  if (!source) return archive_failure(kArchiveUnreadableText);
  auto zip = archive::ZipReader::open(*source);
  if (!zip) return archive_failure(kArchiveUnreadableText);
  ScanResult scan(member);
  const auto& entries = zip->entries();
  const std::size_t examined = std::min(entries.size(), kMaxScannedEntries);
  for (std::size_t i = 0; i < examined; ++i) {
    const archive::ZipEntry& entry = entries[i];
    // Comes before the filters, so an entry whose data cannot be located fails the scan even if
    // the listing would skip it.
    if (!zip->locate_data(entry)) return archive_failure(kArchiveUnreadableText);
    if (entry.is_directory() || entry.is_symlink() || !office::is_safe_relative_path(entry.name)) continue;
    // False throughout a listing, so the lines below run for the requested member alone. The first
    // of several equal names wins.
    if (!scan.offer(entry.name, entry.uncompressed_size)) continue;
    if (entry.encrypted()) return archive_failure(kArchiveUnreadableText);
    auto stream = zip->open_entry(entry);  // undecodable methods fail here, before the size check
    if (!stream) return archive_failure(kArchiveUnreadableText);
    if (entry.uncompressed_size > kMaxMemberTextBytes) return archive_failure(kMemberTooLargeText);
    auto bytes = zip->read_entry(entry, kMaxMemberTextBytes);
    if (!bytes) return archive_failure(kArchiveUnreadableText);
    return member_text(std::move(*bytes));
  }
  // 4096 entries make a complete scan; with 4097 the last stays unexamined.
  return scan.finish(entries.size() > kMaxScannedEntries);
}

// The bytes of a TAR stream: the file itself or its gzip decoding, cut at
// the scan budget (beyond it the stream reads as ended).
class TarStream final : public archive::TarInput {
 public:
  TarStream(int fd, bool gzip) : fd_(fd), gzip_(gzip) {
    // 15 selects the largest window and the added 32 lets zlib detect a gzip or zlib header. On
    // failure ok_ makes later reads fail and the destructor skip inflateEnd.
    if (gzip_) ok_ = ::inflateInit2(&z_, 15 + 32) == Z_OK;
  }
  ~TarStream() override {
    if (gzip_ && ok_) ::inflateEnd(&z_);
  }
  TarStream(const TarStream&) = delete;
  TarStream& operator=(const TarStream&) = delete;

  // Measured in decoded bytes, so a small gzip file that expands enormously is stopped too.
  bool budget_spent() const { return consumed_ >= kMaxTarStreamBytes; }

  // Gathers short reads until `out` is full. No bytes at all means Ended, a partial fill Failed:
  // 512 bytes asked for with 100 left is a stream that stopped midway.
  Read read(std::span<std::uint8_t> out) override {
    std::size_t filled = 0;
    while (filled < out.size()) {
      const std::uint64_t budget = kMaxTarStreamBytes - consumed_;
      if (budget == 0) break;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - filled, budget));
      const long got = gzip_ ? inflate_some(out.data() + filled, want) : file_some(out.data() + filled, want);
      if (got < 0) return Read::Failed;
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
      consumed_ += static_cast<std::uint64_t>(got);
    }
    if (filled == 0) return Read::Ended;
    return filled == out.size() ? Read::Filled : Read::Failed;
  }

 private:
  long file_some(std::uint8_t* out, std::size_t want) {
    for (;;) {
      const ssize_t n = ::read(fd_, out, want);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  }
  // Returns as soon as there is some output, so the count may be below `want` and read() calls
  // again; 0 means the gzip stream has ended. `want` stays within the 128 MiB budget and so fits
  // uInt.
  long inflate_some(std::uint8_t* out, std::size_t want) {
    if (!ok_) return -1;
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(want);
    while (z_.avail_out == want && !done_) {
      if (z_.avail_in == 0) {
        const long n = file_some(input_.data(), input_.size());
        if (n < 0) return -1;
        if (n == 0) return -1;  // the gzip data ended inside its stream
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      const int rc = ::inflate(&z_, Z_NO_FLUSH);
      // Z_BUF_ERROR is no damage: zlib could make no progress, and the loop goes round for more
      // input.
      if (rc == Z_STREAM_END) done_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return -1;
    }
    return static_cast<long>(want - z_.avail_out);
  }

  int fd_;
  bool gzip_;
  bool ok_ = true;
  bool done_ = false;
  // Zeroed before the constructor body runs, because inflateInit2 reads the allocator fields; null
  // there selects zlib's own.
  z_stream z_{};
  std::array<std::uint8_t, kGzipInputBuffer> input_{};
  std::uint64_t consumed_ = 0;
};

core::Result<ArchiveRead> read_tar(int fd, bool gzip, const std::optional<std::string>& member) {
  TarStream stream(fd, gzip);
  archive::TarReader tar(stream);
  ScanResult scan(member);
  std::size_t counted = 0;
  for (;;) {
    auto entry = tar.next();
    if (!entry) {
      // An error before 4096 entries fails the scan. After that the next entry would be dropped
      // anyway, so the listing is kept and marked as cut.
      if (counted < kMaxScannedEntries) return archive_failure(kArchiveUnreadableText);
      return scan.finish(true);
    }
    // An empty entry is the archive's end. With the budget spent that end may only be the cut, so
    // it is reported as one.
    if (!*entry) return scan.finish(stream.budget_spent());
    if (++counted > kMaxScannedEntries) return scan.finish(true);
    const archive::TarEntry& found = **entry;
    if (!found.regular() || !core::is_valid_utf8(found.name) || !office::is_safe_relative_path(found.name) ||
        !scan.offer(found.name, found.size)) {
      continue;
    }
    if (found.size > kMaxMemberTextBytes) return archive_failure(kMemberTooLargeText);
    std::string data;
    if (!tar.read_data(data)) return archive_failure(kArchiveUnreadableText);
    return member_text(std::move(data));
  }
}

}  // namespace

std::optional<ArchiveKind> archive_kind_for(std::string_view extension, std::string_view file_name) {
  if (extension == "zip") return ArchiveKind::Zip;
  if (extension == "tar") return ArchiveKind::Tar;
  if (extension == "tgz") return ArchiveKind::TarGz;
  // "Backup.TAR.GZ" with extension "gz" is a TarGz; "notes.gz" is no archive here.
  if (extension == "gz" && core::ascii_lower(file_name).ends_with(".tar.gz")) return ArchiveKind::TarGz;
  return std::nullopt;
}

core::Result<ArchiveRead> read_archive_member(ArchiveKind kind, int fd, const std::optional<std::string>& member) {
  if (kind == ArchiveKind::Zip) return read_zip(fd, member);
  // TarStream reads from the descriptor's current position, which earlier reads may have moved. A
  // descriptor that cannot seek, such as a pipe, fails here.
  if (::lseek(fd, 0, SEEK_SET) != 0) return archive_failure(kArchiveUnreadableText);
  return read_tar(fd, kind == ArchiveKind::TarGz, member);
}

}  // namespace velmora::attachments
