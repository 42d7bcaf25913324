#pragma once
// Reference media: the pictures, videos and audio clips the front end names
// by a source text (a path, a file or asset URL, a data URL) turned into the
// bytes to send, their MIME type and a file extension. Every upload of the
// cloud uploads and public links starts here; the agent's reference pictures
// use load_reference_media_bytes too.
//
// Synchronous and stateless, with blocking file reads: callers run them on
// the blocking pool. Nothing is written.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::cloud_uploads {

struct PreparedReferenceMedia {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;  // "image/png", ...
  std::string extension;  // lower case, no dot, never empty
};

// Video and audio references: their byte limits.
inline constexpr std::uint64_t kVideoReferenceLimitBytes = 134'217'728;
inline constexpr std::uint64_t kAudioReferenceLimitBytes = 33'554'432;
// Layer images reach the service unchanged within this many bytes.
inline constexpr std::uint64_t kLayerImageLimitBytes = 10'485'760;
inline constexpr std::uint32_t kLayerSvgSide = 4096;

inline constexpr std::string_view kEmptyReferenceText = "R2 参考文件为空";
inline constexpr std::string_view kNotLocalReferenceText = "R2 参考文件需要本地图片、视频或 data URL";
inline constexpr std::string_view kReferenceReadFailedText = "读取 R2 参考文件失败：";

// The general loader. The source is trimmed; an image/video/audio data URL
// (prefix in exact lower case) is decoded, anything else names an existing
// regular file (links followed). Pictures go through the reference image
// compression, and their MIME type and extension follow the re-encoded bytes.
// Errors: the three texts above (the read failure with the system's text
// appended), the data URL decoder's or the compression's own text. A file
// is picked: one `kept` holds is refused.
core::Result<PreparedReferenceMedia> load_reference_media_bytes(std::string_view source,
                                                                const platform::KeptFromChildren& kept);

// The preparation step of the reference upload queue. `video_media` (which
// wins over `preserve_image`): a video or audio file or data URL checked for
// type and size, never read past its limit + 1 bytes. `preserve_image`: a
// PNG, JPEG, WebP or SVG layer data URL sent unchanged (SVG rendered to PNG).
// Neither: load_reference_media_bytes.
core::Result<PreparedReferenceMedia> check_reference_media(std::string_view source, bool video_media,
                                                           bool preserve_image, const platform::KeptFromChildren& kept);

// stem + letter ("a".."z" for positions 0..25, then "r" + position + 1) + "."
// + the extension trimmed, without leading dots, lower-cased ("png" when
// nothing is left): ("x7", 1, ".JPG") gives "x7b.jpg".
std::string reference_upload_file_name(std::string_view stem, std::uint64_t position, std::string_view extension);

}  // namespace velmora::cloud_uploads
