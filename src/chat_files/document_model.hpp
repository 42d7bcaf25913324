#pragma once
// The flat document model shared by the DOCX and PDF writers: the pictures a
// request names, the pictures loaded for it, and the sequence of blocks and
// placed pictures that both writers render.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "imaging/image_codec.hpp"

namespace velmora::chat_files {

// One picture of a generated document, named by the identifier of an image
// of the conversation (never a path or address).
struct ChatDocumentImage {
  std::string image_attachment_id;
  std::optional<std::string> after_heading;
  std::optional<std::string> caption;
};

// A picture ready to embed: JPEG ("jpg") or PNG ("png") bytes of at most
// 1920 pixels on the longer side.
struct LoadedImage {
  std::vector<std::uint8_t> bytes;
  std::string extension;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Loaded pictures by identifier, exactly as the request wrote it.
using ImageTable = std::map<std::string, LoadedImage, std::less<>>;

enum class BlockKind { Paragraph, Heading, ListItem, CodeLine };

struct DocumentBlock {
  BlockKind kind = BlockKind::Paragraph;
  std::uint8_t level = 0;  // 1 to 6 for a heading
  std::string text;
};

// A block, or a placed picture: its index among the distinct pictures and its caption.
struct DocumentItem {
  std::optional<DocumentBlock> block;
  std::size_t image_index = 0;
  std::string caption;
  bool is_image() const { return !block.has_value(); }
};

// A document ready to write: its items and the distinct pictures in order
// of first placement.
struct PreparedDocument {
  std::string title;
  std::vector<DocumentItem> items;
  std::vector<const LoadedImage*> images;
  // The decoded pixels of `images`, same order; kept only for the PDF writer.
  std::vector<imaging::Picture> pixels;
  std::size_t placed_images = 0;
};

}  // namespace velmora::chat_files

template <>
struct velmora::core::JsonRecord<velmora::chat_files::ChatDocumentImage> {
  using T = velmora::chat_files::ChatDocumentImage;
  static constexpr std::string_view name = "ChatDocumentImage";
  static constexpr auto fields = std::tuple{core::field("imageAttachmentId", &T::image_attachment_id),
                                            core::field("afterHeading", &T::after_heading),
                                            core::field("caption", &T::caption)};
  static constexpr bool deny_unknown_fields = true;
};
