#pragma once
// Chunked upload of chat attachments: the composer sends a file in pieces of
// at most 512 KiB, each written straight into a partial file in the upload's
// own folder under "uploads" (opened for that piece only, so waiting uploads
// hold no descriptor); finish checks the size, flushes and gives the
// file its final, sanitised name. The table of running uploads lives for the
// process and is never saved.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/poisoned_mutex.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/durable_files.hpp"

namespace velmora::attachments {

inline constexpr std::size_t kMaxUploadChunkBytes = 512 * 1024;
inline constexpr std::string_view kPartialUploadName = ".upload";
inline constexpr std::string_view kUploadsFolderName = "uploads";

inline constexpr std::string_view kUploadWindowText = "当前窗口不能添加会话附件。";
inline constexpr std::string_view kNoChunkBodyText = "未收到附件内容。";
inline constexpr std::string_view kMissingUploadIdText = "缺少附件编号";
inline constexpr std::string_view kBadOffsetText = "附件位置无效";
inline constexpr std::string_view kUploadCancelledText = "附件上传已取消。";
inline constexpr std::string_view kUploadSizeOverflowText = "附件大小无效";
inline constexpr std::string_view kChunkRefusedText = "附件分块不连续或大小无效。";
inline constexpr std::string_view kUploadIncompleteText = "附件上传还未完成。";

// One running upload. Dropping it closes the partial file and, unless the
// final rename succeeded, removes the partial file and the upload folder.
class ChatAttachmentUpload {
 public:
  ChatAttachmentUpload(std::filesystem::path directory, std::string file_name, std::uint64_t size);
  ChatAttachmentUpload(const ChatAttachmentUpload&) = delete;
  ChatAttachmentUpload& operator=(const ChatAttachmentUpload&) = delete;
  ~ChatAttachmentUpload();

  std::uint64_t size() const { return size_; }
  std::uint64_t received() const { return received_; }

  // Writes `bytes` at `offset` (which the caller checked equals received()).
  // Positional writes keep a resent piece exactly where it belongs even when
  // an earlier attempt left part of it in the file; on failure the file is
  // also cut back to received() so no stray bytes stay behind it.
  core::Result<std::uint64_t> append(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Flushes and renames the partial file; the finished path.
  core::Result<std::filesystem::path> complete();

 private:
  // The partial file is opened per piece, never held between calls.
  platform::UniqueFd open_partial() const;

  std::filesystem::path directory_;
  std::string file_name_;
  std::uint64_t size_ = 0;
  std::uint64_t received_ = 0;
  bool finished_ = false;
};

class ChatAttachmentUploads {
 public:
  // Reserves an upload of `size` bytes named after `name` (sanitised) in a
  // new folder below `uploads_root`; its id (32 lower-case hex digits).
  core::Result<std::string> begin(const std::filesystem::path& uploads_root, std::string_view name,
                                  std::uint64_t size, core::Random& random);
  // One piece, described by the raw header values; the new received count.
  core::Result<std::uint64_t> chunk(const std::string* id_header, const std::string* offset_header,
                                    std::span<const std::uint8_t> body);
  core::Result<std::filesystem::path> finish(const std::string& id);
  core::Result<void> cancel(const std::string& id);

 private:
  core::PoisonableMutex mutex_;
  std::map<std::string, std::unique_ptr<ChatAttachmentUpload>, std::less<>> uploads_;
};

// The process-wide table, created on first use.
ChatAttachmentUploads& attachment_uploads();

// "+42" and "42" are 42; anything else (signs, blanks, overflow) is nothing.
std::optional<std::uint64_t> parse_upload_offset(std::string_view text);

}  // namespace velmora::attachments
