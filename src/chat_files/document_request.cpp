/*
 * Turns Markdown text and a list of picture requests into the item sequence the document writers
 * render. prepare_chat_document checks the request, parses the blocks, places the pictures and
 * then verifies each distinct one, stopping at the first failure. PlacementState runs through the
 * placement, collecting the distinct pictures and numbering the placements. The prepared document
 * points into the caller's ImageTable, so the table must outlive it.
 */
#include "chat_files/document_request.hpp"

#include <algorithm>
#include <set>

#include "chat_files/image_header.hpp"
#include "chat_files/markdown_blocks.hpp"
#include "chat_files/text_format.hpp"
#include "core/control_characters.hpp"
#include "core/utf8.hpp"
#include "core/text.hpp"

namespace velmora::chat_files {
namespace {

// Calls fn(scalar) for each scalar; bytes that are not UTF-8 read as U+FFFD.
template <class F>
bool all_scalars(std::string_view text, F&& fn) {
  // The step is the number of bytes the decoder consumed, so the loop has no increment of its own.
  // The first refusal ends the walk.
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    i += core::decode_scalar_lossy(text, i, c);
    if (!fn(c)) return false;
  }
  return true;
}


// Accepts a plain token and refuses what a path or address would contain: img-1 passes, while
// a/b.png fails on the slash and a web address on its colon.
bool valid_image_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxImageIdBytes || id == "." || id == "..") return false;
  return all_scalars(id, [](char32_t c) {
    return c != '/' && c != ':' && c != '\\' && !core::is_unicode_whitespace(c) && !core::is_control_character(c);
  });
}

bool valid_single_line(std::string_view text) {
  // The length is counted in scalars, not bytes, so Chinese text gets as many characters as Latin
  // text.
  if (core::count_scalars(text) > kMaxImageLabelChars) return false;
  return all_scalars(text, [](char32_t c) { return !core::is_control_character(c) && c != 0xFFFE && c != 0xFFFF; });
}

// The key an image is filed under: the heading text of an ATX line, or the
// trimmed text, without inline markers.
std::string heading_key(std::string_view after_heading) {
  // Both ways of naming a heading lead to the same key: "## Results" and " Results " are filed
  // under "Results".
  if (auto heading = parse_atx_heading(after_heading)) return strip_inline_markers(heading->second);
  return strip_inline_markers(core::trim_unicode(after_heading));
}

core::Result<std::vector<DocumentItem>> place_images(const std::vector<DocumentBlock>& blocks,
                                                     const std::vector<ChatDocumentImage>& images,
                                                     const ImageTable& table, PlacementState& state) {
  // Several pictures may name the same heading; they keep the order of the request within its
  // list.
  std::map<std::string, std::vector<const ChatDocumentImage*>> by_key;
  std::vector<const ChatDocumentImage*> at_end;
  for (const auto& image : images) {
    if (image.after_heading) {
      by_key[heading_key(*image.after_heading)].push_back(&image);
    } else {
      at_end.push_back(&image);
    }
  }
  std::set<std::string> used;
  std::vector<DocumentItem> items;
  for (const auto& block : blocks) {
    // The block goes in first, so a heading's pictures follow it directly, ahead of the text below
    // it.
    items.push_back(DocumentItem{block, 0, {}});
    if (block.kind != BlockKind::Heading) continue;
    const std::string key(core::trim_unicode(block.text));
    const auto filed = by_key.find(key);
    if (filed == by_key.end()) continue;
    // Repeated headings are refused only when a picture is filed under them, since its place would
    // then be ambiguous. Other headings may repeat freely.
    if (!used.insert(key).second) return core::fail("afterHeading 对应多个同名标题：" + key + "，请使用唯一标题");
    for (const auto* image : filed->second) {
      auto placed = place_document_image(table, state, *image, items);
      VELMORA_TRY(placed);
    }
  }
  // A key no heading has used means the picture would silently vanish from the document, so the
  // request fails instead.
  for (const auto& [key, filed] : by_key) {
    if (!used.contains(key)) return core::fail("afterHeading 在源 Markdown 中找不到标题：" + key);
  }
  // Pictures without a heading come last, which keeps the automatic numbers in reading order.
  for (const auto* image : at_end) {
    auto placed = place_document_image(table, state, *image, items);
    VELMORA_TRY(placed);
  }
  return items;
}

}  // namespace

core::Result<void> check_document_request(std::string_view content, const std::vector<ChatDocumentImage>& images) {
  if (content.size() > kMaxDocumentContentBytes) return core::fail("文档正文不能超过 2 MB");
  const bool clean = all_scalars(content, [](char32_t c) {
    // Tab, line feed and carriage return are the control characters below U+0020 that XML 1.0
    // allows; it also excludes U+FFFE and U+FFFF, and a DOCX stores its text as XML.
    return !((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF);
  });
  if (!clean) return core::fail("文档正文包含不支持的控制字符");
  if (images.size() > kMaxDocumentImages) return core::fail("文档最多支持 40 处插图");
  // Empty content is acceptable for a document without pictures, so that test comes after this
  // return.
  if (images.empty()) return {};
  if (core::trim_unicode(content).empty()) return core::fail("图文文档缺少正文 content");
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto& image = images[i];
    if (!valid_image_id(image.image_attachment_id)) {
      return core::fail(format_text(
          "documentImages[{}].imageAttachmentId 必须是当前会话的真实图片 ID，不能是路径、URL 或占位符", i));
    }
    if (image.after_heading && !valid_single_line(*image.after_heading)) {
      return core::fail(format_text("documentImages[{}].afterHeading 须为最多 512 字符的单行文本", i));
    }
    if (image.caption && !valid_single_line(*image.caption)) {
      return core::fail(format_text("documentImages[{}].caption 须为最多 512 字符的单行文本", i));
    }
    // A blank heading could not identify a place. A blank caption is allowed and is replaced by a
    // number later.
    if (image.after_heading && core::trim_unicode(*image.after_heading).empty()) {
      return core::fail(format_text("documentImages[{}].afterHeading 不能为空；文末插图请省略该字段", i));
    }
  }
  return {};
}

core::Result<void> place_document_image(const ImageTable& table, PlacementState& state, const ChatDocumentImage& image,
                                        std::vector<DocumentItem>& items) {
  const auto loaded = table.find(image.image_attachment_id);
  if (loaded == table.end()) return core::fail("当前会话没有可嵌入的图片 ID：" + image.image_attachment_id);
  // A picture already placed keeps its first index. Placing A, B, A gives the indexes 0, 1, 0, two
  // distinct pictures and a counter of 3.
  auto [position, added] = state.index_of.try_emplace(image.image_attachment_id, state.distinct.size());
  if (added) state.distinct.push_back(&loaded->second);
  ++state.counter;
  const std::string_view caption = image.caption ? core::trim_unicode(*image.caption) : std::string_view();
  // The counter also advances for pictures with a caption of their own, so an uncaptioned picture
  // after a captioned one is labelled 图 2.
  items.push_back(DocumentItem{std::nullopt, position->second,
                               caption.empty() ? "图 " + std::to_string(state.counter) : std::string(caption)});
  return {};
}

// Checks that the extension, header, recorded size and decoded pixels agree, and returns the
// pixels. The header and side limits come before decoding, so an oversized picture is refused
// before memory is spent on it.
core::Result<imaging::Picture> check_document_image(const LoadedImage& image) {
  if (image.extension != "png" && image.extension != "jpg") return core::fail("文档图片不是规范化的 PNG/JPEG");
  const auto header = image.extension == "png" ? read_png_header(image.bytes) : read_jpeg_header(image.bytes);
  if (!header) return core::fail("文档图片头损坏");
  const auto side_ok = [](std::uint32_t side) { return side >= 1 && side <= kMaxDocumentImageSide; };
  if (!side_ok(image.width) || !side_ok(image.height) || image.width != header->width ||
      image.height != header->height) {
    return core::fail("文档图片尺寸无效");
  }
  const auto detected = imaging::detect_image_format(image.bytes);
  const auto expected = image.extension == "png" ? imaging::ImageFormat::Png : imaging::ImageFormat::Jpeg;
  if (detected != expected) return core::fail("文档图片头损坏");
  auto decoded = imaging::decode_image(image.bytes);
  if (!decoded || decoded->width != image.width || decoded->height != image.height) {
    return core::fail("文档图片解码失败，未生成文件");
  }
  // The loop reads four bytes per pixel. Without alpha the fourth carries nothing, so three are
  // kept: a 2 by 1 picture shrinks from 8 bytes to 6.
  if (!header->has_alpha) {
    imaging::Picture rgb{decoded->width, decoded->height, 3, {}};
    rgb.pixels.reserve(std::size_t{decoded->width} * decoded->height * 3);
    for (std::size_t i = 0; i + 3 < decoded->pixels.size(); i += 4) {
      rgb.pixels.insert(rgb.pixels.end(), decoded->pixels.begin() + static_cast<std::ptrdiff_t>(i),
                        decoded->pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    return rgb;
  }
  return std::move(*decoded);
}

core::Result<PreparedDocument> prepare_chat_document(std::string_view title, std::string_view content,
                                                     const std::vector<ChatDocumentImage>& images,
                                                     const ImageTable& table, bool keep_pixels) {
  // Repeated here although create_chat_file may have run it, because that caller skips it for
  // documents without pictures.
  auto checked = check_document_request(content, images);
  VELMORA_TRY(checked);
  auto blocks = parse_markdown_blocks(content);
  VELMORA_TRY(blocks);
  PlacementState state;
  auto items = place_images(*blocks, images, table, state);
  VELMORA_TRY(items);
  PreparedDocument document{std::string(title), std::move(*items), state.distinct, {}, state.counter};
  for (const LoadedImage* image : document.images) {
    // Each distinct picture is verified once, however often it is placed, and also when the pixels
    // are not kept, so a damaged one stops a DOCX as well as a PDF.
    auto pixels = check_document_image(*image);
    VELMORA_TRY(pixels);
    if (keep_pixels) document.pixels.push_back(std::move(*pixels));
  }
  return document;
}

}  // namespace velmora::chat_files
