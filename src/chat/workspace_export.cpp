/*
 * Exports one conversation: loads it, asks for a target, reads the history and fills a ZIP through
 * a temporary file. ArchiveFiller carries the state between the steps: its attachment pass
 * rewrites the message records in place and collects the delegation calls and missing names that
 * the later entries contain. That is why attachments go first and conversation.json last. Once the
 * temporary file is guarded, a failing step just returns and the guard deletes it.
 */
#include "chat/workspace_export.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>

#include "chat/attachment_file.hpp"
#include "chat/conversation_rows.hpp"
#include "chat/message_pages.hpp"
#include "chat/summaries.hpp"
#include "archive/zip_writer.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "library/library_database.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"

namespace velmora::chat {

namespace fs = std::filesystem;
using archive::ZipEntryOptions;
using archive::ZipMethod;
using archive::ZipWriter;

namespace {

constexpr std::string_view kConversationEntry = "conversation.json";
constexpr std::string_view kReceiptsEntry = "subsessions/delegation-receipts.json";
constexpr std::string_view kAttachmentsFolder = "attachments/";
constexpr std::string_view kWorkflowScheme = "workflow://";
// Tool calls by which a conversation handed work to sub-agents.
constexpr std::array<std::string_view, 4> kDelegationTools = {"subagent", "send_message", "delegate_team",
                                                              "fork_subagent"};
// More than one page holds: the page reader caps it at its own maximum.
constexpr std::int64_t kHistoryPageRequest = 200;
constexpr std::size_t kCopyChunkBytes = 8 * 1024;
constexpr int kJsonEntryLevel = 6;

// Lets the ZIP writer write to a descriptor that the sink neither owns nor closes, so the
// temporary file must stay open until the writer has finished.
class FdSink final : public archive::ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  core::Result<void> write(std::span<const std::uint8_t> bytes) override { return platform::write_all(fd_, bytes); }

 private:
  int fd_;
};

// Deletes the temporary archive unless the export got to move it into place.
class TempFileGuard {
 public:
  explicit TempFileGuard(fs::path path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    // An empty path means released. A destructor cannot report an error, so a failed removal is
    // ignored.
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  // With two guards on one path, the first to go would delete a file the other still stands for.
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// The whole conversation, oldest first, page by page.
core::Result<std::vector<ChatMessageRecord>> read_history(const sqlite::Connection& db, std::string_view id) {
  std::vector<ChatMessageRecord> newest_pages_first;
  ChatMessageListOptions options{std::string(id), std::nullopt, std::nullopt, kHistoryPageRequest};
  while (true) {
    auto page = query_message_page(db, options);
    VELMORA_TRY(page);
    // Each page runs oldest first; collected newest first, the pages are reversed at the end.
    newest_pages_first.insert(newest_pages_first.end(), std::make_move_iterator(page->messages.rbegin()),
                              std::make_move_iterator(page->messages.rend()));
    if (!page->has_more) break;
    // More pages without a cursor would mean asking for the same page forever, so this ends in an
    // error instead.
    if (!page->next_before_created_at) return core::fail(std::string(kHistoryPagingUnfinishedText));
    options.before_created_at = page->next_before_created_at;
    options.before_id = page->next_before_id;
  }
  // Pages [3, 4] and then [1, 2] are collected as 4, 3, 2, 1, which this turns into 1, 2, 3, 4.
  std::reverse(newest_pages_first.begin(), newest_pages_first.end());
  return newest_pages_first;
}

// The last component of the attachment's path, or the generic name.
std::string attachment_name(std::string_view path) {
  const std::string name = fs::path(path).filename().string();
  // A path that ends in a slash has an empty last component, and a name that is not UTF-8 cannot
  // stand in JSON text. Both get the generic name.
  if (name.empty() || !core::is_valid_utf8(name)) return std::string(kUnnamedAttachment);
  return name;
}

// The number gives each file a folder of its own, so two files called report.pdf do not collide.
// It is padded to six digits: 7 becomes 000007, while 1234567 keeps all seven.
std::string attachment_entry_name(std::uint64_t number, std::string_view name) {
  std::string digits = std::to_string(number);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return std::string(kAttachmentsFolder) + digits + "/" + storage::sanitize_file_name(name);
}

bool is_delegation_receipt(const ChatToolCallRecord& call) {
  return std::find(kDelegationTools.begin(), kDelegationTools.end(), call.tool_name) != kDelegationTools.end();
}

// The export form: two-space indentation, keys in ascending byte order at every depth.
std::string export_json_text(const core::Json& value) {
  return core::write_json(value, core::JsonStyle::Pretty, core::KeyOrder::Ascending);
}

core::Result<void> copy_into_entry(int fd, ZipWriter& zip) {
  std::array<std::uint8_t, kCopyChunkBytes> buffer{};
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal can interrupt the read before any byte arrives; that is no failure, so the read
      // is tried again.
      if (errno == EINTR) continue;
      return core::fail(platform::os_error_text(errno));
    }
    if (got == 0) return {};
    // A read may fill just part of the buffer, so only the bytes received are written; the rest is
    // left over from earlier rounds.
    if (auto written = zip.write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
        !written)
      return written;
  }
}

// Writes the archive entries in their order and rewrites the exported copy
// of each attachment to point into the archive.
class ArchiveFiller {
 public:
  ArchiveFiller(ZipWriter& zip, const library::LibraryEnv& env, const platform::KeptFromChildren& kept)
      : zip_(zip), env_(env), kept_(kept) {}

  // Changes the caller's records, so the same vector must go to add_conversation afterwards, or
  // the exported paths would still point outside the archive. An unreadable attachment is noted
  // and skipped; an error while writing the archive ends the pass.
  core::Result<void> add_attachments(std::vector<ChatMessageRecord>& messages) {
    for (ChatMessageRecord& message : messages) {
      for (const ChatToolCallRecord& call : message.tool_calls)
        if (is_delegation_receipt(call)) receipts_.push_back(call);
      for (ChatAttachmentRecord& attachment : message.attachments) {
        if (auto added = add_attachment(attachment); !added) return added;
      }
    }
    return {};
  }

  core::Result<void> add_receipts() {
    if (receipts_.empty()) return {};
    core::Json list = core::Json::array();
    for (const auto& call : receipts_) list.push_back(core::encode_json(call));
    return zip_.add_entry(kReceiptsEntry, export_json_text(list), json_entry());
  }

  core::Result<void> add_conversation(const ChatConversationRecord& conversation,
                                      const std::vector<ChatMessageRecord>& messages,
                                      const std::optional<ChatSummaryRecord>& summary) {
    core::Json document = core::Json::object();
    document["conversation"] = core::encode_json(conversation);
    document["messages"] = core::encode_json(messages);
    // This list is complete only after add_attachments has gone through all messages.
    document["missingAttachments"] = core::encode_json(result_.missing);
    document["summary"] = summary ? core::encode_json(*summary) : core::Json(nullptr);
    return zip_.add_entry(kConversationEntry, export_json_text(document), json_entry());
  }

  // Moves the missing list out, so it is called once, after conversation.json has been written.
  ChatExportResult take_result() { return std::move(result_); }

 private:
  ZipEntryOptions json_entry() const { return {.method = ZipMethod::Deflated, .level = kJsonEntryLevel, .modified = now()}; }

  std::chrono::sys_seconds now() const {
    // ZIP entry times are given in whole seconds, so the division drops the rest: 1999 ms becomes
    // 1 s.
    return std::chrono::sys_seconds(std::chrono::seconds(env_.now_millis() / 1000));
  }

  void point_into_archive(ChatAttachmentRecord& attachment, const std::string& entry) {
    attachment.path.text = entry;
    // Thumbnails are not copied into the archive, so a path kept here would still name a local
    // file.
    attachment.thumbnail_path.reset();
  }

  core::Result<void> add_attachment(ChatAttachmentRecord& attachment) {
    const std::string name = attachment_name(attachment.path.text);
    // A path that is not absolute is never opened. Unless it is a workflow reference, it is listed
    // as missing under the generic name and the attachment's id.
    if (!fs::path(attachment.path.text).is_absolute()) {
      // Workflow references are not files of this machine; nothing is missing.
      if (!attachment.path.text.starts_with(kWorkflowScheme))
        result_.missing.push_back(std::string(kUnnamedAttachment) + " " + attachment.id);
      return {};
    }
    // A file attached twice is stored once and both records point to that entry. The match is on
    // the path text, so two spellings of one path count as two files.
    if (const auto written = entries_by_path_.find(attachment.path.text); written != entries_by_path_.end()) {
      point_into_archive(attachment, written->second);
      return {};
    }
    auto file = read_attachment_file_meta(attachment.path.text, kept_);
    if (!file) {
      result_.missing.emplace_back(core::take_scalars(name, kMissingNameChars));
      return {};
    }
    // The count goes up only after an entry is finished, so missing files leave no gaps: after two
    // stored files and a missing one, the next is 000003.
    const std::string entry = attachment_entry_name(result_.files + 1, name);
    ZipEntryOptions options{.method = ZipMethod::Stored, .modified = now(), .size_hint = file->version.total_bytes};
    if (auto started = zip_.start_entry(entry, options); !started) return started;
    if (auto copied = copy_into_entry(file->fd.get(), zip_); !copied) return copied;
    // Checked after the copy against the metadata read before it. A failure here fails the whole
    // export, because the entry's bytes are already in the archive; a file that could not be read
    // at the start is merely listed as missing.
    if (auto unchanged = open_attachment_file(attachment.path.text, *file); !unchanged) return unchanged;
    if (auto finished = zip_.finish_entry(); !finished) return finished;
    entries_by_path_.emplace(attachment.path.text, entry);
    point_into_archive(attachment, entry);
    ++result_.files;
    return {};
  }

  // These three are borrowed and must outlive the filler.
  ZipWriter& zip_;
  const library::LibraryEnv& env_;
  const platform::KeptFromChildren& kept_;
  ChatExportResult result_;
  std::vector<ChatToolCallRecord> receipts_;
  std::map<std::string, std::string> entries_by_path_;
};

platform::SaveFileRequest save_request(const ChatConversationRecord& conversation) {
  platform::SaveFileRequest request;
  request.default_name = storage::sanitize_file_name(conversation.title) + std::string(kExportFileSuffix);
  request.filters.push_back({std::string(kExportFilterName), {"zip"}});
  return request;
}

}  // namespace

core::Result<std::optional<ChatExportResult>> export_conversation_archive(const WorkspaceExportEnv& env,
                                                                          std::string_view conversation_id) {
  auto db = library::open_library_db(env.library);
  VELMORA_TRY(db);
  auto conversation = read_conversation(*db, conversation_id);
  VELMORA_TRY(conversation);
  if (!*conversation) return core::fail(std::string(kConversationMissingText));

  auto answer = env.ask_save_path(save_request(**conversation));
  VELMORA_TRY(answer);
  if (!*answer) return std::optional<ChatExportResult>();
  const fs::path target = storage::local_path_from_text(**answer);

  // Read after the dialog, so a cancelled export does not load the history.
  auto messages = read_history(*db, conversation_id);
  VELMORA_TRY(messages);

  const fs::path folder = target.parent_path();
  // A bare file name has no parent folder. The folder is needed because the temporary file goes
  // there, which keeps the final move within one directory.
  if (folder.empty()) return core::fail(std::string(kExportLocationInvalidText));
  auto temp = platform::create_temp_file(folder, env.random, env.kept);
  VELMORA_TRY(temp);
  TempFileGuard guard(temp->path);

  FdSink sink(temp->fd.get());
  ZipWriter zip(sink);
  ArchiveFiller filler(zip, env.library, env.kept);
  VELMORA_TRY(filler.add_attachments(*messages));
  VELMORA_TRY(filler.add_receipts());
  auto summary = read_chat_summary_row(*db, conversation_id);
  VELMORA_TRY(summary);
  VELMORA_TRY(filler.add_conversation(**conversation, *messages, *summary));
  // The order matters: finish writes the ZIP's closing records, the sync then puts the complete
  // file on disk, and only after that may it take the target's name.
  VELMORA_TRY(zip.finish());
  VELMORA_TRY(platform::sync_file(temp->fd.get()));
  VELMORA_TRY(temp->fd.close());
  if (const auto moved = platform::move_twin_replacing(*temp, target); moved)
    return core::fail("failed to persist temporary file: " + platform::os_error_text(moved));
  // Released only after the move succeeded, so a failed move still removes the temporary file.
  guard.release();
  return std::optional<ChatExportResult>(filler.take_result());
}

}  // namespace velmora::chat
