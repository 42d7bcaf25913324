#pragma once
// The text of a document as the attachment pages serve it: what a format
// reader extracted, with its sheet or slide anchors and its warnings. One
// type with the Office and spreadsheet readers.
#include "attachments/office/extracted_text.hpp"

namespace velmora::attachments {

using ExtractedDocument = office::ExtractedDocumentText;
using AttachmentSection = office::TextSection;

}  // namespace velmora::attachments
