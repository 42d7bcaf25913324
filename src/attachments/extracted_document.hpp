#pragma once
// The text of a document as the attachment pages serve it: what a format
// reader extracted, with its sheet or chapter anchors and its warnings.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::attachments {

struct AttachmentSection {
  std::string label;
  std::uint64_t offset = 0;  // byte offset in the text
};

struct ExtractedDocument {
  std::string text;
  std::vector<AttachmentSection> sections;
  std::vector<std::string> warnings;
  bool has_text = false;
};

}  // namespace velmora::attachments
