#pragma once
// What reading one knowledge file gives: its searchable text and the
// warnings about what could not be read (pages without text, a page limit
// reached). Every reader of a kind answers with it, and the one dispatcher
// over the kinds hands it on unchanged.
#include <string>
#include <vector>

namespace velmora::knowledge {

struct ExtractedText {
  std::string text;
  std::vector<std::string> warnings;
};

}  // namespace velmora::knowledge
