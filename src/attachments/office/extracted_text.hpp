#pragma once
// The text of one attachment as every reader hands it on: the text, its
// sections (slides, sheets), the warnings to show with it, and whether it
// holds anything but white space.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::attachments::office {

struct TextSection {
  std::string label;
  // Byte offset in the text at which the section begins.
  std::uint64_t offset = 0;

  bool operator==(const TextSection&) const = default;
};

struct ExtractedDocumentText {
  std::string text;
  std::vector<TextSection> sections;
  std::vector<std::string> warnings;
  bool has_text = false;
};

}  // namespace velmora::attachments::office
