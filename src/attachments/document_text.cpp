#include "attachments/document_text.hpp"

#include <string>

#include "attachments/attachment_pages.hpp"

namespace velmora::attachments {

// The Office and spreadsheet readers are not part of this build yet: until
// they are, documents are refused with the text the pages give every format
// that has no reader here, never with an empty document.
core::Result<ExtractedDocument> extract_document_text(platform::UniqueFd file, std::string_view extension) {
  (void)file;
  (void)extension;
  return core::fail(std::string(kNeedsDocumentReaderText));
}

}  // namespace velmora::attachments
