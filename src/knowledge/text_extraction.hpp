#pragma once
// The one place that turns a stored knowledge file into its searchable text.
//
// Text kinds (txt, md, markdown, csv, tsv, json) are read here. The PDF and
// office readers (docx, pptx, xlsx, xls, ods) belong to the attachments
// subsystem; until they are wired into extract_knowledge_text, those kinds
// answer "不支持此知识文件格式" and nothing is imported for them.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/durable_files.hpp"

namespace velmora::knowledge {

struct ExtractedText {
  std::string text;
  std::vector<std::string> warnings;
};

// `stored` is the imported copy opened for reading (closed before the call
// returns); `extension` one of the twelve accepted kinds.
core::Result<ExtractedText> extract_knowledge_text(platform::UniqueFd stored, std::string_view extension);

}  // namespace velmora::knowledge
