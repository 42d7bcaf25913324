/*
 * Receives attachments piece by piece into a partial file and renames it once complete. An upload
 * begins with a new folder and file, takes contiguous chunks, and ends by finish or cancel. The
 * table maps ids to upload objects under one mutex, and each object owns its files: destroying it
 * before a successful rename deletes them. Error paths therefore just drop the object.
 */
#include "attachments/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/os_error.hpp"
#include "storage/file_names.hpp"

namespace velmora::attachments {

namespace {

core::Result<std::uint64_t> upload_system_failure(int error) { return core::fail(platform::os_error_text(error)); }

bool is_header_text(std::string_view text) {
  for (const char c : text) {
    // Accepts tab and printable ASCII. Bytes above 0x7f fail whether char is signed (negative,
    // below 0x20) or unsigned (above 0x7e).
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> parse_upload_offset(std::string_view text) {
  // One plus is dropped by hand because from_chars accepts none; "++5" and "-1" therefore fail, as
  // does a lone "+".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ChatAttachmentUpload::ChatAttachmentUpload(std::filesystem::path directory, std::string file_name, std::uint64_t size)
    : directory_(std::move(directory)), file_name_(std::move(file_name)), size_(size) {}

ChatAttachmentUpload::~ChatAttachmentUpload() {
  if (finished_) return;
  std::error_code ignored;
  // The partial file goes first because remove deletes a folder only when it is empty.
  std::filesystem::remove(directory_ / kPartialUploadName, ignored);
  std::filesystem::remove(directory_, ignored);
}

platform::UniqueFd ChatAttachmentUpload::open_partial() const {
  // Without O_CREAT a vanished partial file is an error rather than a fresh empty one, and
  // O_NOFOLLOW refuses a link put in its place.
  return platform::UniqueFd(::open((directory_ / kPartialUploadName).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
}

core::Result<std::uint64_t> ChatAttachmentUpload::append(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  platform::UniqueFd file = open_partial();
  if (!file) return upload_system_failure(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(file.get(), bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    // Writing nothing is treated as an I/O error, as retrying could loop forever. The error is
    // saved before ftruncate can overwrite errno.
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      (void)::ftruncate(file.get(), static_cast<off_t>(received_));
      return upload_system_failure(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // The descriptor is gone after close, so this cut has to go through the path.
  if (auto closed = file.close(); !closed) {
    (void)::truncate((directory_ / kPartialUploadName).c_str(), static_cast<off_t>(received_));
    return core::fail(std::move(closed.error()));
  }
  // Moves on only after a successful close. If 500 bytes at offset 1000 fail halfway, received_
  // stays 1000 and the same piece can be sent again.
  received_ = offset + bytes.size();
  return received_;
}

core::Result<std::filesystem::path> ChatAttachmentUpload::complete() {
  platform::UniqueFd file = open_partial();
  if (!file) return core::fail(platform::os_error_text(errno));
  // Data is flushed before the rename, so the final name is not given to content still waiting to
  // be written.
  VELMORA_TRY(platform::sync_file(file.get()));
  VELMORA_TRY(file.close());
  const std::filesystem::path target = directory_ / file_name_;
  std::error_code error;
  std::filesystem::rename(directory_ / kPartialUploadName, target, error);
  if (error) return core::fail(platform::os_error_text(error));
  // Set after the rename succeeded; any earlier return leaves the destructor to delete the files.
  finished_ = true;
  return target;
}

core::Result<std::string> ChatAttachmentUploads::begin(const std::filesystem::path& uploads_root,
                                                       std::string_view name, std::uint64_t size,
                                                       core::Random& random) {
  std::string file_name = storage::sanitize_file_name(name);
  std::string id = random.hex(16);
  const std::filesystem::path directory = uploads_root / id;
  std::error_code error;
  std::filesystem::create_directories(uploads_root, error);
  if (error) return core::fail(platform::os_error_text(error));
  // Plain mkdir fails on an existing folder, so a repeated id is an error instead of two uploads
  // sharing files. The mode keeps other users out.
  if (::mkdir(directory.c_str(), 0700) != 0) return core::fail(platform::os_error_text(errno));
  const std::filesystem::path partial = directory / kPartialUploadName;
  // Created here, then opened only while a piece is written: an upload the
  // page abandons holds no descriptor (they live as long as the process).
  platform::UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd || !fd.close()) {
    const int open_error = errno;
    ::unlink(partial.c_str());
    ::rmdir(directory.c_str());
    return core::fail(platform::os_error_text(open_error));
  }
  // From here the object owns folder and file. It is declared before the guard, so the slow file
  // work above runs without the lock.
  auto upload = std::make_unique<ChatAttachmentUpload>(directory, std::move(file_name), size);
  auto guard = mutex_.lock();
  VELMORA_TRY(guard);  // `upload` is released and deleted here
  uploads_.emplace(id, std::move(upload));
  return id;
}

core::Result<std::uint64_t> ChatAttachmentUploads::chunk(const std::string* id_header,
                                                         const std::string* offset_header,
                                                         std::span<const std::uint8_t> body) {
  if (!id_header || !is_header_text(*id_header)) return core::fail(std::string(kMissingUploadIdText));
  if (!offset_header || !is_header_text(*offset_header)) return core::fail(std::string(kBadOffsetText));
  const auto offset = parse_upload_offset(*offset_header);
  if (!offset) return core::fail(std::string(kBadOffsetText));

  // Held through the write, so pieces of an upload cannot interleave and finish or cancel cannot
  // take it away midway. Writes of other uploads wait too.
  auto guard = mutex_.lock();
  VELMORA_TRY(guard);
  const auto found = uploads_.find(*id_header);
  if (found == uploads_.end()) return core::fail(std::string(kUploadCancelledText));
  ChatAttachmentUpload& upload = *found->second;
  std::uint64_t end = 0;
  // Must precede the range check: a wrapped end would be small and pass as within the size.
  if (__builtin_add_overflow(*offset, static_cast<std::uint64_t>(body.size()), &end)) {
    return core::fail(std::string(kUploadSizeOverflowText));
  }
  // Pieces must arrive in order without gaps or repeats. For 700000 bytes, 524288 at offset 0 and
  // then 175712 at 524288 are accepted; sending the first again is refused, as its offset is
  // behind received().
  if (body.empty() || body.size() > kMaxUploadChunkBytes || *offset != upload.received() || end > upload.size()) {
    return core::fail(std::string(kChunkRefusedText));
  }
  return upload.append(*offset, body);
}

core::Result<std::filesystem::path> ChatAttachmentUploads::finish(const std::string& id) {
  std::unique_ptr<ChatAttachmentUpload> upload;
  {
    auto guard = mutex_.lock();
    VELMORA_TRY(guard);
    const auto found = uploads_.find(id);
    if (found == uploads_.end()) return core::fail(std::string(kUploadCancelledText));
    // Taking the upload out under the lock lets the flush run without it and makes this call the
    // sole owner. A second finish for the id finds nothing and reports a cancelled upload.
    upload = std::move(found->second);
    uploads_.erase(found);
  }
  // Finish always ends the upload: every failure below drops `upload`, which
  // deletes its files.
  if (upload->received() != upload->size()) return core::fail(std::string(kUploadIncompleteText));
  return upload->complete();
}

core::Result<void> ChatAttachmentUploads::cancel(const std::string& id) {
  auto guard = mutex_.lock();
  VELMORA_TRY(guard);
  // An unknown or already finished id is no error. Erasing destroys the object, which deletes its
  // files while the lock is held.
  uploads_.erase(id);
  return {};
}

ChatAttachmentUploads& attachment_uploads() {
  // Initialisation of a local static is thread-safe, so concurrent first calls get the same table.
  static ChatAttachmentUploads table;
  return table;
}

}  // namespace velmora::attachments
