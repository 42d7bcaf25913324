#pragma once
// The beginning of a small text file the composer shows inline, and the
// version of any attachment file for the front end to keep.
#include <filesystem>
#include <string>
#include <string_view>

#include "chat/attachment_lookup.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::attachments {

inline constexpr std::size_t kTextAttachmentPreviewBytes = 24000;
inline constexpr std::string_view kNotTextAttachmentText = "不是可读取的文本附件";
inline constexpr std::string_view kTextAttachmentNotUtf8Text = "附件正文需要使用 UTF-8 编码。";

// {"text", "truncated", "fileVersion"} of an md, markdown, txt, csv, tsv or json file.
// The path is picked: a file `kept` holds is refused.
core::Result<core::Json> read_text_attachment(const std::filesystem::path& path,
                                              const platform::KeptFromChildren& kept);

// {"fileVersion"} of a regular file at an absolute path (picked, as above).
core::Result<core::Json> file_attachment_metadata(const std::filesystem::path& path,
                                                  const platform::KeptFromChildren& kept);

}  // namespace velmora::attachments
