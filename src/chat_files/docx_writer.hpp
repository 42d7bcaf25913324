#pragma once
// The Word package of a prepared document: A4 with one-inch margins, one
// paragraph per block in the Normal, Heading1..6, ListParagraph or Caption
// style, and each picture centred in its own paragraph at 0.75 point per
// pixel, shrunk to the text width and 288 points of height.
#include <cstdint>
#include <string>
#include <string_view>

#include "chat_files/document_model.hpp"
#include "archive/zip_writer.hpp"
#include "core/result.hpp"

namespace velmora::chat_files {

struct DocxExtent {
  std::uint64_t cx = 0;
  std::uint64_t cy = 0;
};

// The drawing extent in EMU of a w x h pixel picture.
DocxExtent docx_image_extent(std::uint32_t width, std::uint32_t height);

// One paragraph of `style` with the text as one run (tabs as w:tab).
std::string render_docx_paragraph(std::string_view style, std::string_view text);

// The text of word/styles.xml.
std::string build_docx_styles();

// The whole package into `sink`; the part writers' texts, "写入 Word 图片失败："
// for a picture and "完成 Word 文件失败：" when the container cannot be finished.
core::Result<void> write_docx_package(const PreparedDocument& document, archive::ByteSink& sink,
                                      std::int64_t now_millis);

}  // namespace velmora::chat_files
