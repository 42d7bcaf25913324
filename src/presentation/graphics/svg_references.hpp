#pragma once
// Resource references in a generated SVG document: url(#id) in the paint,
// clip, mask and filter attributes, to elements of the same document only,
// without cycles or overlong chains.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace velmora::presentation::graphics {

inline constexpr std::size_t kMaxSvgReferences = 4096;
inline constexpr std::size_t kMaxSvgFilterReferences = 64;
// A walk that already holds more elements than this on its path is refused.
inline constexpr std::size_t kMaxSvgReferencePath = 64;

struct SvgReference {
  std::string id;
  std::size_t element = 0;
  std::string attribute;
};

// What one document's references need of its scan.
struct SvgReferenceScan {
  std::vector<SvgReference> references;
  std::size_t filter_references = 0;
  // Element index by id.
  std::unordered_map<std::string, std::size_t> ids;
  // Tag name by element index.
  std::vector<std::string> element_names;
  // (parent, child) for every element but the root, in document order.
  std::vector<std::pair<std::size_t, std::size_t>> containment;
};

// Checks the form of `value` (decoded, as written) on `attribute` of element
// `element` and records the reference.
core::Result<void> record_svg_reference(SvgReferenceScan& scan, std::string_view attribute, std::string_view value,
                                        std::size_t element);

// At the end of the document: every reference resolves to an element of the
// kind its attribute needs, and the graph of nesting and references has no
// cycle and no path longer than kMaxSvgReferencePath.
core::Result<void> resolve_svg_references(const SvgReferenceScan& scan);

}  // namespace velmora::presentation::graphics
