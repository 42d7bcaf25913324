#pragma once
// The one place that turns a stored knowledge file into its searchable text.
//
// Text kinds (txt, md, markdown, csv, tsv, json) are read here; Office
// documents and workbooks (docx, pptx, xlsx, xls, ods) through the document
// dispatcher of the attachments subsystem; PDF files with Poppler (pdf_text).
#include <string_view>

#include "core/result.hpp"
#include "knowledge/file_text.hpp"
#include "platform/durable_files.hpp"

namespace velmora::knowledge {

// `stored` is the imported copy opened for reading (closed before the call
// returns); `extension` one of the twelve accepted kinds.
core::Result<ExtractedText> extract_knowledge_text(platform::UniqueFd stored, std::string_view extension);

}  // namespace velmora::knowledge
