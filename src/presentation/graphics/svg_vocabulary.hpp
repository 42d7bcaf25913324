#pragma once
// The closed list of element and attribute names a generated SVG document
// may use. The lists live in svg_vocabulary.json (compiled into the program
// unchanged) and are read once per process, on first use.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::presentation::graphics {

struct SvgVocabulary {
  std::vector<std::string> tags;
  std::vector<std::string> attributes;

  // Exact, case-sensitive: `clippath` is not `clipPath`, and a prefixed name
  // matches only as written.
  bool allows_tag(std::string_view name) const;
  bool allows_attribute(std::string_view name) const;
};

// The exact text of svg_vocabulary.json.
extern const std::string_view svg_vocabulary_json;

// Reads a vocabulary document: an object with the string arrays `tags` and
// `attributes`; other keys are skipped.
core::Result<SvgVocabulary> load_svg_vocabulary(std::string_view json_text);

// The built-in vocabulary, read behind a one-time guard. The document is part
// of the program, so it always reads; were it ever broken, both lists would be
// empty and every document refused rather than any let through.
const SvgVocabulary& svg_vocabulary();

}  // namespace velmora::presentation::graphics
