#include "knowledge/text_extraction.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "knowledge/knowledge_file.hpp"
#include "knowledge/managed_files.hpp"

namespace velmora::knowledge {

namespace {

constexpr std::array<std::string_view, 6> kTextKinds = {"txt", "md", "markdown", "csv", "tsv", "json"};

core::Result<ExtractedText> plain_text_of(platform::UniqueFd stored) {
  // The cap applies to the raw file, byte-order mark included.
  auto bytes = read_knowledge_file_limited(std::move(stored), kMaxTextBytes, kTextTooLargeText);
  VELMORA_TRY(bytes);
  if (!core::is_valid_utf8(*bytes)) return core::fail("文本知识文件必须使用 UTF-8 编码");
  std::string text = std::move(*bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (text.find('\0') != std::string::npos) return core::fail("文本知识文件包含二进制内容");
  return ExtractedText{std::move(text), {}};
}

}  // namespace

core::Result<ExtractedText> extract_knowledge_text(platform::UniqueFd stored, std::string_view extension) {
  if (std::ranges::find(kTextKinds, extension) != kTextKinds.end()) return plain_text_of(std::move(stored));
  // PDF and office documents: no reader is wired in yet.
  return core::fail(std::string(kUnsupportedKindText));
}

}  // namespace velmora::knowledge
