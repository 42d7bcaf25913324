/*
 * Handles url(#id) references in two phases. While the document is being read, each reference is
 * checked for form and stored with the element that holds it. Once the scan is complete, the ids
 * are looked up and joined with the nesting of elements into one directed graph, which a
 * depth-first walk searches for cycles and overlong chains. Lookup has to wait for the end because
 * a reference may come before its target.
 */
#include "presentation/graphics/svg_references.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text.hpp"
#include "presentation/graphics/svg_attribute_rules.hpp"

namespace velmora::presentation::graphics {
namespace {

constexpr std::string_view kUrlFormText = "SVG 只允许 url(#本文件id) 引用";
constexpr std::string_view kLocalOnlyText = "SVG 只允许本文件资源引用，不能访问外部地址";

// The last line stands for fill and stroke, as record_svg_reference lets no other attribute name
// through.
bool target_suits(std::string_view attribute, std::string_view target) {
  if (attribute == "clip-path") return target == "clipPath";
  if (attribute == "filter") return target == "filter";
  if (attribute == "mask") return target == "mask";
  return target == "linearGradient" || target == "radialGradient";  // fill, stroke
}

using ReferenceGraph = std::vector<std::vector<std::size_t>>;

// Depth-first search with two marks per element: on_path while its successors are being walked,
// finished once they all succeeded. Meeting an on_path element again means a cycle; a finished one
// needs no second walk, so shared targets cost little.
struct GraphWalk {
  const ReferenceGraph& graph;
  std::vector<bool> on_path;
  std::size_t path_length = 0;
  std::vector<bool> finished;

  core::Result<void> walk(std::size_t element) {
    // Tested before anything else, which also bounds the recursion depth: entering with 65
    // elements already on the path fails.
    if (path_length > kMaxSvgReferencePath) return core::fail("SVG 资源引用链过深");
    if (finished[element]) return {};
    if (on_path[element]) return core::fail("SVG 禁止循环资源引用");
    on_path[element] = true;
    ++path_length;
    for (const std::size_t next : graph[element]) {
      auto walked = walk(next);
      // The marks stay set on failure, so a GraphWalk is not usable after one; the caller returns
      // at once.
      VELMORA_TRY(walked);
    }
    on_path[element] = false;
    --path_length;
    finished[element] = true;
    return {};
  }
};

}  // namespace

core::Result<void> record_svg_reference(SvgReferenceScan& scan, std::string_view attribute, std::string_view value,
                                        std::size_t element) {
  if (attribute != "clip-path" && attribute != "fill" && attribute != "stroke" && attribute != "filter" &&
      attribute != "mask") {
    return core::fail("SVG 此属性不允许资源引用");
  }
  if (scan.references.size() >= kMaxSvgReferences) return core::fail("SVG 资源引用超出预算");
  if (attribute == "filter" && ++scan.filter_references > kMaxSvgFilterReferences) {
    return core::fail("SVG 滤镜实例超过 64 个");
  }
  const std::string_view trimmed = core::trim_unicode(value);
  // The match is case-sensitive and takes the whole trimmed value: "URL(#a)" and "url(#a) red" are
  // both refused.
  if (!trimmed.starts_with("url(") || trimmed.size() <= 4 || !trimmed.ends_with(')')) {
    return core::fail(std::string(kUrlFormText));
  }
  const std::size_t close = trimmed.rfind(')');
  // Traced for url( "#a" ): the trimmed inside is "#a" with its quotes, the quotes come off below,
  // and the id stored is a.
  std::string_view target = core::trim_unicode(trimmed.substr(4, close - 4));
  if (target.empty()) return core::fail(std::string(kLocalOnlyText));
  if (target.front() == '"' || target.front() == '\'') {
    const char quote = target.front();
    target.remove_prefix(1);
    // A lone quote leaves target empty after the prefix is removed, so emptiness is tested before
    // back() is called.
    if (target.empty() || target.back() != quote) return core::fail("SVG 引用格式无效");
    target.remove_suffix(1);
    if (target.empty()) return core::fail(std::string(kLocalOnlyText));
  }
  if (target.front() != '#') return core::fail(std::string(kLocalOnlyText));
  const std::string_view id = target.substr(1);
  if (id.empty() || !std::ranges::all_of(id, is_svg_name_byte)) return core::fail("SVG 引用无效");
  // Copies the strings, because the views point into the caller's buffer.
  scan.references.push_back({std::string(id), element, std::string(attribute)});
  return {};
}

core::Result<void> resolve_svg_references(const SvgReferenceScan& scan) {
  ReferenceGraph graph(scan.element_names.size());
  // Nesting counts as an edge so that indirect loops show up: a mask holding a rect that uses the
  // same mask gives mask to rect to mask.
  for (const auto& [parent, child] : scan.containment) graph[parent].push_back(child);
  for (const SvgReference& reference : scan.references) {
    const auto target = scan.ids.find(reference.id);
    if (target == scan.ids.end()) return core::fail("SVG 引用了不存在的 id");
    if (!target_suits(reference.attribute, scan.element_names[target->second])) {
      return core::fail("SVG 参数或结构不符合安全静态矢量格式");
    }
    graph[reference.element].push_back(target->second);
  }
  // Starting points in ascending element index, so that one document always
  // gets the same answer (and the same message when it has several faults).
  GraphWalk walk{graph, std::vector<bool>(graph.size()), 0, std::vector<bool>(graph.size())};
  for (std::size_t element = 0; element < graph.size(); ++element) {
    if (graph[element].empty()) continue;
    auto walked = walk.walk(element);
    VELMORA_TRY(walked);
  }
  return {};
}

}  // namespace velmora::presentation::graphics
