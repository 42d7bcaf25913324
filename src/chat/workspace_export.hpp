#pragma once
// Saving one conversation as a ZIP archive at a place the user picks:
//   attachments/000001/<name> ...        each readable attachment file once, stored
//   subsessions/delegation-receipts.json the delegation tool calls, when any
//   conversation.json                    conversation, messages, missing attachments, summary
// The archive is written into a temporary file beside the target and moved
// onto it only once it is complete, so a failed export leaves the chosen
// path as it was.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "library/library_env.hpp"
#include "platform/dialogs.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::chat {

inline constexpr std::string_view kConversationMissingText = "会话不存在。";
inline constexpr std::string_view kHistoryPagingUnfinishedText = "会话历史分页未完成。";
inline constexpr std::string_view kExportLocationInvalidText = "导出位置无效。";
inline constexpr std::string_view kExportFilterName = "会话日志";
inline constexpr std::string_view kExportFileSuffix = "-会话日志.zip";
// The name of an attachment whose path has no usable last component.
inline constexpr std::string_view kUnnamedAttachment = "附件";
// How many characters of an unreadable attachment's name the missing list keeps.
inline constexpr std::size_t kMissingNameChars = 100;

struct ChatExportResult {
  std::uint64_t files = 0;
  // Display names of the attachments left out, as in `missingAttachments`.
  std::vector<std::string> missing;
};

struct WorkspaceExportEnv {
  // The database and the clock (entry times).
  library::LibraryEnv library;
  // Shows the save dialog: the chosen path (or file URL), nothing when the
  // user cancels.
  std::function<core::Result<platform::DialogAnswer>(const platform::SaveFileRequest&)> ask_save_path;
  // Names the temporary file: the application's random source.
  core::Random& random;
  // The process tree's: no attachment among these is exported, and the
  // archive is never written there.
  const platform::KeptFromChildren& kept;
};

// Nothing when the user cancelled the dialog; then nothing was written.
core::Result<std::optional<ChatExportResult>> export_conversation_archive(const WorkspaceExportEnv& env,
                                                                          std::string_view conversation_id);

}  // namespace velmora::chat

namespace velmora::core {

template <>
struct JsonRecord<chat::ChatExportResult> {
  using R = chat::ChatExportResult;
  static constexpr std::string_view name = "ChatExportResult";
  static constexpr auto fields = std::tuple{field("files", &R::files), field("missing", &R::missing)};
};

}  // namespace velmora::core
