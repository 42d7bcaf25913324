/*
 * Reads two string arrays from a JSON text into name lists and answers membership questions by
 * linear search. The built-in text goes through the same loader, and its result is kept in a
 * function-local static.
 */
#include "presentation/graphics/svg_vocabulary.hpp"

#include <algorithm>

#include "core/json/parse.hpp"

namespace velmora::presentation::graphics {
namespace {

// A missing key and a value of another type give the same error; an empty array is accepted. The
// names are copied, so the result does not depend on `root` afterwards.
core::Result<std::vector<std::string>> vocabulary_list(const core::Json& root, std::string_view key) {
  const core::Json* list = core::json_find(root, key);
  if (!list || !list->is_array()) return core::fail("svg vocabulary: `" + std::string(key) + "` is not an array");
  std::vector<std::string> names;
  for (const auto& name : *list) {
    if (!name.is_string()) return core::fail("svg vocabulary: `" + std::string(key) + "` holds a non-string");
    names.push_back(name.get<std::string>());
  }
  return names;
}

}  // namespace

bool SvgVocabulary::allows_tag(std::string_view name) const { return std::ranges::find(tags, name) != tags.end(); }

bool SvgVocabulary::allows_attribute(std::string_view name) const {
  return std::ranges::find(attributes, name) != attributes.end();
}

core::Result<SvgVocabulary> load_svg_vocabulary(std::string_view json_text) {
  auto root = core::parse_json(json_text);
  VELMORA_TRY(root);
  auto tags = vocabulary_list(*root, "tags");
  VELMORA_TRY(tags);
  auto attributes = vocabulary_list(*root, "attributes");
  VELMORA_TRY(attributes);
  return SvgVocabulary{std::move(*tags), std::move(*attributes)};
}

const SvgVocabulary& svg_vocabulary() {
  // Initialisation of a local static is thread-safe in C++, so concurrent first calls load the
  // text once.
  static const SvgVocabulary vocabulary = [] { return load_svg_vocabulary(svg_vocabulary_json).value_or(SvgVocabulary{}); }();
  return vocabulary;
}

}  // namespace velmora::presentation::graphics
