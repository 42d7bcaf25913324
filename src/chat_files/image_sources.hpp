#pragma once
// The pictures of a generated document or deck, named only by identifiers
// of images that already belong to the conversation: an attached image (or
// SVG file), or an image an image tool of the conversation produced. Each is
// found through the library database, read from its local file within fixed
// limits and normalised to JPEG (opaque) or PNG (with alpha) of at most 1920
// pixels a side. Nothing is ever downloaded, and no path or address given by
// an agent is ever opened.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_files/document_model.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "sqlite/connection.hpp"

namespace velmora::chat_files {

inline constexpr std::size_t kMaxToolResultsSearched = 100;
inline constexpr std::size_t kMaxToolResultBytes = 2'000'000;
inline constexpr std::uint64_t kMaxPictureFileBytes = 20'000'000;
inline constexpr std::uint64_t kMaxPicturePixels = 40'000'000;
inline constexpr std::uint32_t kStoredPictureSide = 1920;
inline constexpr int kStoredJpegQuality = 88;
inline constexpr std::uint64_t kMaxStoredPicturesBytes = 20'000'000;

// The table for the identifiers, each loaded once in order of first use; the
// first failure's text (the presentation wording, "PPT ...").
// The pictures' files were named by the user or a model: one `kept` holds is
// refused.
core::Result<ImageTable> load_presentation_images(const sqlite::Connection& db, std::string_view conversation_id,
                                                  const std::vector<std::string>& image_ids,
                                                  const platform::KeptFromChildren& kept);

// The same for a document's pictures, with "PPT" in every text read as "文档".
core::Result<ImageTable> load_document_images(const sqlite::Connection& db, std::string_view conversation_id,
                                              const std::vector<ChatDocumentImage>& images,
                                              const platform::KeptFromChildren& kept);

// One local picture file (PNG, JPEG, WebP and the other raster formats, or
// SVG) checked within the limits above, decoded and stored as JPEG or PNG.
// Links are refused; the file is read through one open descriptor so that
// what is checked is what is decoded. Texts use the presentation wording.
core::Result<LoadedImage> normalize_picture_file(const std::string& path_text, const platform::KeptFromChildren& kept);

// The local path of the picture with that identifier inside one image-tool
// result (searched through "media", "outputs" and "results"), or nothing.
std::optional<std::string> find_tool_result_image(const core::Json& value, std::string_view id);

// Whether a path text can name a local file (not an address, data or blob
// URL, or network share).
bool is_local_image_path(std::string_view text);

}  // namespace velmora::chat_files
