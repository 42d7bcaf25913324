#pragma once
// From a request's Markdown and pictures to a document ready to write: the
// request checks, the Markdown blocks, each picture placed after the heading
// it names (or at the end), and every distinct picture checked and decoded
// before any file exists.
#include <string_view>
#include <vector>

#include "chat_files/document_model.hpp"
#include "core/result.hpp"
#include "imaging/image_codec.hpp"

namespace velmora::chat_files {

inline constexpr std::size_t kMaxDocumentContentBytes = 2'000'000;
inline constexpr std::size_t kMaxDocumentImages = 40;
inline constexpr std::size_t kMaxImageIdBytes = 180;
inline constexpr std::size_t kMaxImageLabelChars = 512;
inline constexpr std::uint32_t kMaxDocumentImageSide = 1920;

// The content and picture-record checks; the first failure's text.
core::Result<void> check_document_request(std::string_view content, const std::vector<ChatDocumentImage>& images);

// Which pictures a document has placed so far.
struct PlacementState {
  std::vector<const LoadedImage*> distinct;
  std::map<std::string, std::size_t, std::less<>> index_of;
  std::size_t counter = 0;
};

// Appends one placed picture ("当前会话没有可嵌入的图片 ID：{id}" when the
// table lacks it); the caption defaults to "图 n", n counting placements.
core::Result<void> place_document_image(const ImageTable& table, PlacementState& state, const ChatDocumentImage& image,
                                        std::vector<DocumentItem>& items);

// The header checks and the full decode of one loaded picture (RGB for a
// picture without alpha, RGBA otherwise).
core::Result<imaging::Picture> check_document_image(const LoadedImage& image);

// Everything above in order. `keep_pixels` keeps the decoded pictures.
core::Result<PreparedDocument> prepare_chat_document(std::string_view title, std::string_view content,
                                                     const std::vector<ChatDocumentImage>& images,
                                                     const ImageTable& table, bool keep_pixels);

}  // namespace velmora::chat_files
