#pragma once
// The one path service for previews and model files: a path text from the
// front end, an agent or a setting becomes a plain absolute path of valid
// names, and it is opened component by component without ever following a
// link, so what is read is what was checked.
//
// Linux form of the rules: a normalised path is "/" and up to 48 names
// joined by "/"; "\" also separates on input, so no name can hold one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/durable_files.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::attachments {

inline constexpr std::string_view kPreviewPathText = "预览仅支持当前会话中已生成的文件或所绑定项目内的普通文件";
inline constexpr std::string_view kPreviewTooLargeText = "文件超过文档预览大小限制";
inline constexpr std::string_view kPreviewChangedText = "文件在读取时发生变化，请重试";

inline constexpr std::size_t kMaxPreviewPathBytes = 3072;
inline constexpr std::size_t kMaxRelativePreviewPathBytes = 1024;
inline constexpr std::size_t kMaxPreviewSegments = 48;
inline constexpr std::size_t kMaxFileNameUnits = 255;

// A name a file may bear everywhere: 1 to 255 UTF-16 units, no control
// characters, none of \ / : * ? " < > |, no trailing space or dot, and not
// a reserved device name.
bool is_valid_file_name(std::string_view name);

core::Result<std::filesystem::path> normalize_preview_path(std::string_view text);
// One to 48 names joined by "/" (relative; never leaves the folder it is joined to).
core::Result<std::filesystem::path> sanitize_preview_segment(std::string_view text);

// The open folder of one path (reached from "/" without a link on the way,
// platform::open_folder_beneath); closed when dropped.
struct DirectoryChain {
  std::filesystem::path path;
  platform::UniqueFd folder;
  int last() const { return folder.get(); }
};

core::Result<DirectoryChain> resolve_preview_file(std::string_view directory, bool create_missing);

// The open regular file (one link, no symbolic link on the way), never one
// of the secrets `kept` holds.
core::Result<platform::UniqueFd> resolve_preview_path_entry(std::string_view file,
                                                            const platform::KeptFromChildren& kept);

using PreviewPathRule = std::function<bool(const std::filesystem::path&)>;

// The whole content of the file, at most `max_bytes`, with the optional
// extra rule applied to the normalised path before anything is opened.
core::Result<std::vector<std::uint8_t>> resolve_preview_path(std::string_view file, std::uint64_t max_bytes,
                                                             const platform::KeptFromChildren& kept,
                                                             const PreviewPathRule& rule = {});
core::Result<std::vector<std::uint8_t>> read_held_file(platform::UniqueFd file, std::uint64_t max_bytes);

// True when `path` begins with every component of `base` (both normalised).
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace velmora::attachments
