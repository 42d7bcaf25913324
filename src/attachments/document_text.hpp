#pragma once
// The format dispatcher behind the document pages and the knowledge import:
// DOCX and PPTX through the Office reader, XLSX, ODS and XLS through the
// spreadsheet readers.
#include <cstddef>
#include <string_view>

#include "attachments/extracted_document.hpp"
#include "core/result.hpp"
#include "platform/durable_files.hpp"

namespace velmora::attachments {

inline constexpr std::size_t kMaxSpreadsheetBytes = 8 * 1024 * 1024;

// Takes the open file (closed by the call) and its lower-case extension.
core::Result<ExtractedDocument> extract_document_text(platform::UniqueFd file, std::string_view extension);

}  // namespace velmora::attachments
