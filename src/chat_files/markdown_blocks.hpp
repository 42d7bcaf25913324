#pragma once
// The small, line-based Markdown of generated documents: ATX and setext
// headings, "- " and "* " list items, fenced and indented code, and
// paragraphs; every source line is one block. Inline markup is stripped,
// and pictures written into the text are refused: a document's pictures are
// only ever the conversation's real images.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_files/document_model.hpp"
#include "core/result.hpp"

namespace velmora::chat_files {

inline constexpr std::size_t kMaxDocumentBlocks = 25000;

// The blocks of the content, or "文档段落过多，请拆分文件" / the picture refusal.
core::Result<std::vector<DocumentBlock>> parse_markdown_blocks(std::string_view content);

// The level and text of a "#" heading line, or nothing.
std::optional<std::pair<std::uint8_t, std::string>> parse_atx_heading(std::string_view line);

// Without "**", "__", backticks and "~~" (single "*" and "_" stay).
std::string strip_inline_markers(std::string_view text);

// True when the line, outside inline code spans, holds a Markdown picture
// ("![") or an HTML <img> tag.
bool line_has_inline_image(std::string_view line);

}  // namespace velmora::chat_files
