#pragma once
// DOCX and PPTX text: the body's paragraphs and tables of a Word document,
// the shapes and tables of every slide of a presentation (one section per
// slide), in reading order, with a warning that says what is left out.
#include <string_view>

#include "attachments/office/extracted_text.hpp"
#include "core/result.hpp"
#include "platform/durable_files.hpp"

namespace velmora::attachments::office {

// Largest extracted text of one Office attachment (24 MiB).
inline constexpr std::size_t kOfficeTextLimit = 25'165'824;

// Takes the open attachment file (closed on return, whatever the outcome) and
// its extension ("docx" or "pptx", any case, leading dots ignored). The
// errors are the user texts of the Office readers, for example
// "只支持 DOCX 和 PPTX Office 附件" or "Office 附件的 XML 内容无效".
core::Result<ExtractedDocumentText> extract_office_text(platform::UniqueFd file, std::string_view extension);

}  // namespace velmora::attachments::office
