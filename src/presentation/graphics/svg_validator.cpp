/*
 * Runs Expat once over the document and applies the rules as each start tag arrives. The callbacks
 * pass names and attributes to a scan object, which keeps the stack of open elements, the running
 * counts and the collected references. The first broken rule stores its message and stops the
 * parser. Rules that need the whole document, namely filter cost and reference resolution, run
 * after parsing succeeds. Faults that Expat finds itself are translated into messages by looking
 * at the text around the error position.
 */
#include "presentation/graphics/svg_validator.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/control_characters.hpp"
#include "core/text.hpp"
#include "core/utf8_units.hpp"
#include "presentation/graphics/svg_attribute_rules.hpp"
#include "presentation/graphics/svg_numbers.hpp"
#include "presentation/graphics/svg_references.hpp"
#include "presentation/graphics/svg_vocabulary.hpp"

namespace velmora::presentation::graphics {
namespace {

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr std::string_view kCountText = "SVG 图层过多或嵌套过深";
constexpr std::string_view kSingleRootText = "SVG 需要唯一的 svg 根元素";
constexpr std::string_view kForbiddenMarkupText = "SVG 禁止 DTD、处理指令和自定义实体";
constexpr std::string_view kAttributeListText = "SVG 属性重复或无效";
constexpr std::string_view kTextReferenceText = "SVG 只允许标准或数字实体";
// The default filter region is 120 % by 120 % of the element.
constexpr double kDefaultFilterRegionFactor = 1.44;

// A length is converted with `pixels` before it is compared with `limit`: 72pt is 96, and 100in is
// 9600 and so over 8192. For "%" the factor is 1, so the limit is 400 percent.
struct RootLengthUnit {
  std::string_view suffix;
  double pixels;
  double limit;
};
// Tried in this order; the empty suffix last.
constexpr std::array kRootLengthUnits = {
    RootLengthUnit{"%", 1, 400},           RootLengthUnit{"px", 1, 8192},
    RootLengthUnit{"pt", 4.0 / 3.0, 8192}, RootLengthUnit{"pc", 16, 8192},
    RootLengthUnit{"cm", 96 / 2.54, 8192}, RootLengthUnit{"mm", 96 / 25.4, 8192},
    RootLengthUnit{"in", 96, 8192},        RootLengthUnit{"em", 16, 8192},
    RootLengthUnit{"ex", 8, 8192},         RootLengthUnit{"", 1, 8192},
};

using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

std::optional<std::string_view> attribute_value(const Attributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Controls other than white space.
bool has_forbidden_control(std::string_view value) {
  for (std::size_t at = 0; at < value.size();) {
    const core::Utf8Unit unit = core::decode_utf8_at(value, at);
    if (unit.valid && core::is_non_space_control(unit.scalar)) return true;
    at += unit.length;
  }
  return false;
}

// State carried from one tag to the next. `open` holds indices into references.element_names,
// outermost first, and is empty both before the root starts and after it ends; root_seen tells the
// two apart.
struct SvgScan {
  const SvgVocabulary& vocabulary;
  SvgReferenceScan references;
  std::vector<std::size_t> open;
  std::size_t filters = 0;
  std::size_t primitives = 0;
  bool root_seen = false;
  // Stays 0 until the root's viewBox is read, which happens before any child element starts.
  double root_area = 0;
  double filter_region_factor = kDefaultFilterRegionFactor;

  core::Result<void> start_element(std::string_view name, const Attributes& attributes);
  core::Result<void> place_element(std::string_view name);
  core::Result<void> read_attribute(std::string_view name, std::string_view value, std::size_t element,
                                    bool& xmlns_valid, bool& view_box_valid);
  core::Result<void> read_view_box(std::string_view value, bool is_root);
  core::Result<void> measure_filter_region(const Attributes& attributes);
  core::Result<void> finish();
};

core::Result<void> SvgScan::start_element(std::string_view name, const Attributes& attributes) {
  if (!core::is_valid_utf8(name)) return core::fail("SVG 标签必须是 UTF-8");
  if (!vocabulary.allows_tag(name)) {
    return core::fail("SVG 不支持标签 " + std::string(name) +
                      "；支持静态路径、文字、渐变、遮罩及有界滤镜，禁止脚本、位图或外部资源；请保留设计并修正该元素");
  }
  // Still true throughout this call for the root, because its index is pushed on `open` only at
  // the end; read_attribute relies on the same thing.
  const bool is_root = open.empty();
  auto placed = place_element(name);
  VELMORA_TRY(placed);
  // The index place_element has just used for the containment pair, so the name must be appended
  // directly after it.
  const std::size_t element = references.element_names.size();
  references.element_names.emplace_back(name);

  bool xmlns_valid = false;
  bool view_box_valid = false;
  for (const auto& [attribute, value] : attributes) {
    auto read = read_attribute(attribute, value, element, xmlns_valid, view_box_valid);
    VELMORA_TRY(read);
  }
  // Combined after the loop so that xmlns and viewBox may come in either order.
  view_box_valid = view_box_valid && xmlns_valid;

  if (name == "filter") {
    auto measured = measure_filter_region(attributes);
    VELMORA_TRY(measured);
  }
  if (is_root) {
    for (const std::string_view side : {"width", "height"}) {
      const auto value = attribute_value(attributes, side);
      // A missing side or exactly "auto" sets no size and is accepted.
      if (!value || *value == "auto") continue;
      const std::string_view length = core::trim_unicode(*value);
      const RootLengthUnit* unit = nullptr;
      double number = 0;
      for (const RootLengthUnit& candidate : kRootLengthUnits) {
        if (!length.ends_with(candidate.suffix)) continue;
        const auto parsed =
            parse_svg_number(core::trim_unicode(length.substr(0, length.size() - candidate.suffix.size())));
        // A suffix that matches without a number before it does not end the search. The empty
        // suffix matches any text, so "300" is read there, while "12PX" fails with every
        // candidate.
        if (!parsed) continue;
        unit = &candidate;
        number = *parsed;
        break;
      }
      if (!unit) return core::fail("SVG 根元素尺寸需要有限数值或常用长度单位");
      if (!std::isfinite(number) || number <= 0 || number * unit->pixels > unit->limit) {
        return core::fail("SVG 根元素尺寸超出预算");
      }
    }
    if (!view_box_valid) return core::fail("SVG 根元素需要 xmlns 与有效 viewBox");
  }
  // Pushed only when all checks passed; on_svg_end pops it again.
  open.push_back(element);
  return {};
}

core::Result<void> SvgScan::place_element(std::string_view name) {
  // A view into element_names, valid here because nothing is appended to that vector before this
  // function returns.
  const std::optional<std::string_view> parent =
      open.empty() ? std::nullopt : std::optional<std::string_view>(references.element_names[open.back()]);
  // An absent parent differs from "defs" too, so a filter as root is refused here. The counter
  // rises only when the parent is right.
  if (name == "filter" && (parent != "defs" || ++filters > kMaxSvgFilters)) {
    return core::fail("SVG filter 必须在 defs 中，最多 16 个");
  }
  if (name.size() >= 2 && name.starts_with("fe")) {
    // Chooses the parent by name: feMergeNode needs feMerge, feFuncR needs feComponentTransfer,
    // and other names such as feGaussianBlur need filter. The nested kinds count towards the
    // primitive limit as well.
    const std::string_view required = name == "feMergeNode"          ? "feMerge"
                                      : name.substr(0, 6) == "feFunc" ? "feComponentTransfer"
                                                                      : "filter";
    if (parent != required || ++primitives > kMaxSvgFilterPrimitives) {
      return core::fail("SVG 滤镜结构无效或超出 128 个处理步骤");
    }
  }
  const std::size_t index = references.element_names.size();
  if (parent) {
    // `open` does not hold the new element yet, so its size is the number of ancestors: 64 are
    // allowed, 65 are not.
    if (index + 1 > kMaxSvgElements || open.size() > kMaxSvgDepth) return core::fail(std::string(kCountText));
    references.containment.emplace_back(open.back(), index);
    return {};
  }
  if (root_seen || name != "svg") return core::fail(std::string(kSingleRootText));
  if (index + 1 > kMaxSvgElements) return core::fail(std::string(kCountText));
  root_seen = true;
  return {};
}

core::Result<void> SvgScan::read_attribute(std::string_view name, std::string_view value, std::size_t element,
                                           bool& xmlns_valid, bool& view_box_valid) {
  if (!core::is_valid_utf8(name)) return core::fail("SVG 属性无效");
  if (!vocabulary.allows_attribute(name)) {
    return core::fail("SVG 不支持属性 " + std::string(name) +
                      "；支持 paint-order、文字描边及有界静态滤镜，禁止事件、style、href 与外部资源；请保留设计并修正该属性");
  }
  if (value.size() > kMaxSvgAttributeValueBytes || has_forbidden_control(value)) {
    return core::fail("SVG 属性值过长或含控制字符");
  }
  // A CSS escape could spell "url(" or a scheme in a way that the plain text searches below would
  // not find.
  if (value.find('\\') != std::string_view::npos) {
    return core::fail("SVG 属性不接受 CSS 转义；请使用普通静态值和本文件资源引用");
  }
  const std::string_view element_name = references.element_names[element];
  auto checked = check_svg_attribute_value(name, element_name, value);
  VELMORA_TRY(checked);
  if (name == "id") {
    // The emplace is both the duplicate test and the registration, so it comes last, after the
    // form of the id is accepted.
    if (value.empty() || value.size() > 100 || !std::ranges::all_of(value, is_svg_name_byte) ||
        !references.ids.emplace(std::string(value), element).second) {
      return core::fail("SVG id 无效或重复");
    }
  }
  if (name == "xmlns") {
    if (value != kSvgNamespace) return core::fail("SVG 命名空间无效");
    xmlns_valid = true;
    // Returns early because the namespace itself contains "://", which the marker test below would
    // refuse.
    return {};
  }
  if (name == "viewBox") {
    auto read = read_view_box(value, open.empty());
    VELMORA_TRY(read);
    view_box_valid = true;
  }
  // Lower case is for searching only, so that "JavaScript:" is found; the value passed on keeps
  // its case.
  const std::string lower = core::ascii_lower(value);
  // Finds "url(" anywhere in the value, and record_svg_reference then demands that the value be
  // nothing but one reference. That makes the marker test unnecessary on this branch.
  if (lower.find("url(") != std::string::npos) return record_svg_reference(references, name, value, element);
  for (const std::string_view marker : {"://", "javascript:", "data:", "file:", "@import"}) {
    if (lower.find(marker) != std::string::npos) return core::fail("SVG 禁止外部链接、数据资源和危险协议");
  }
  return {};
}

core::Result<void> SvgScan::read_view_box(std::string_view value, bool is_root) {
  const auto numbers = svg_number_tokens(value);
  if (!numbers) return core::fail("SVG viewBox 无效");
  const auto within = [](double number) { return std::isfinite(number) && std::abs(number) <= 100'000; };
  // The count is tested first, since the indexing after it needs four numbers. The origin may be
  // negative; width and height must be above 0 and at most 8192.
  if (numbers->size() != 4 || !std::ranges::all_of(*numbers, within) || (*numbers)[2] <= 0 || (*numbers)[2] > 8192 ||
      (*numbers)[3] <= 0 || (*numbers)[3] > 8192) {
    return core::fail("SVG viewBox 尺寸应为 1～8192");
  }
  // Other elements may carry a viewBox too, but only the root's area enters the filter cost.
  if (is_root) root_area = (*numbers)[2] * (*numbers)[3];
  return {};
}

// Estimates how large a filter region is relative to what it is applied to, as width factor times
// height factor. The largest value over all filters is kept, never below the default 1.44.
core::Result<void> SvgScan::measure_filter_region(const Attributes& attributes) {
  const bool bounding_box_units = attribute_value(attributes, "filterUnits") != "userSpaceOnUse";
  // Side of a square with the root's area, the yardstick for user space lengths; at least 1 so
  // that the division below cannot blow up on a tiny viewBox.
  const double side = std::max(std::sqrt(root_area), 1.0);
  double product = 1;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRegion = {
      {{"x", "-10%"}, {"y", "-10%"}, {"width", "120%"}, {"height", "120%"}}};
  for (const auto& [name, fallback] : kRegion) {
    std::string_view value = attribute_value(attributes, name).value_or(fallback);
    const bool percentage = value.ends_with('%');
    while (value.ends_with('%')) value.remove_suffix(1);
    // Also run for x and y, which do not enter the product but must still be numbers within
    // ±16384.
    auto numbers = parse_svg_number_list(value, 16384, false);
    VELMORA_TRY(numbers);
    const double v = numbers->front();
    // Without a percent sign, box units are fractions: 1.2 means 120 %. A value such as 120 is
    // most likely a length in the wrong units, hence the advice in the message.
    if (std::abs(v) > 4 && !percentage && bounding_box_units) {
      return core::fail("SVG objectBoundingBox 滤镜区域最多为原图的 4 倍，请使用百分比或正确的 userSpaceOnUse");
    }
    // With a 100 by 100 viewBox, "150%" gives 1.5, 1.5 in box units gives 1.5, and 150 in user
    // space gives 150 / 100 = 1.5.
    if (name == "width" || name == "height") product *= percentage ? v / 100 : bounding_box_units ? v : v / side;
  }
  filter_region_factor = std::max(filter_region_factor, product);
  return {};
}

core::Result<void> SvgScan::finish() {
  if (!root_seen || !open.empty()) return core::fail("SVG 文档不完整");
  // Each use of a filter is charged with all primitives of the document, a deliberately coarse
  // figure. Ten uses, ten primitives, factor 1.44 and a 1000 by 1000 viewBox give 144 million,
  // over the limit of 128 million; five uses give 72 million and pass. The minimum of 1 keeps
  // filters without primitives from costing nothing.
  const double cost = static_cast<double>(references.filter_references) *
                      static_cast<double>(std::max<std::size_t>(1, primitives)) * filter_region_factor * root_area;
  if (cost > kMaxSvgFilterCost) {
    return core::fail("SVG 滤镜渲染成本超出预算；请缩小滤镜区域或减少重复滤镜，不能静默删除原设计");
  }
  return resolve_svg_references(references);
}

// One Expat run over a document, with the scan's verdict.
struct ExpatRun {
  XML_Parser parser = nullptr;
  SvgScan scan;
  std::optional<std::string> failure;

  // Keeps the first message only. XML_FALSE makes the stop final, so XML_Parse returns an error
  // and validate_svg_document reads `failure` before Expat's own code.
  void stop(std::string text) {
    if (failure) return;
    failure = std::move(text);
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL on_svg_start(void* user, const XML_Char* name, const XML_Char** raw_attributes) {
  auto& run = *static_cast<ExpatRun*>(user);
  if (run.failure) return;
  Attributes attributes;
  // Expat passes names and values alternately, ended by a null pointer. The views are valid only
  // during this callback, so whatever the scan keeps is copied into strings.
  for (const XML_Char** at = raw_attributes; *at; at += 2) attributes.emplace_back(at[0], at[1]);
  if (auto started = run.scan.start_element(name, attributes); !started) run.stop(std::move(started.error()));
}

void XMLCALL on_svg_end(void* user, const XML_Char*) {
  auto& run = *static_cast<ExpatRun*>(user);
  // Expat may still report the end of an empty element after its start handler stopped the parser.
  // That element was never pushed, so the stack can be empty here.
  if (!run.scan.open.empty()) run.scan.open.pop_back();
}

// The XML declaration at the top of a document does not arrive here, as Expat does not treat it as
// a processing instruction.
void XMLCALL on_svg_processing_instruction(void* user, const XML_Char*, const XML_Char*) {
  static_cast<ExpatRun*>(user)->stop(std::string(kForbiddenMarkupText));
}

// Called before the internal subset is read. Custom entities can be declared only in a DTD, so
// stopping here keeps them from being defined or expanded.
void XMLCALL on_svg_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<ExpatRun*>(user)->stop(std::string(kForbiddenMarkupText));
}

// Bytes from 0x80 up are parts of multi-byte UTF-8 characters and count as name bytes. The
// semicolon does not, so a search backwards cannot run into an earlier, finished reference.
bool is_reference_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '+' ||
         c == '-' || c == '_' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// The "&" of the reference that Expat stopped at (it reports some faults at
// the "&", others a few bytes into the name).
std::optional<std::size_t> reference_start(std::string_view document, std::size_t at) {
  for (std::size_t back = 0; back <= 64 && back <= at; ++back) {
    const char c = document[at - back];
    if (c == '&') return at - back;
    if (!is_reference_name_byte(c)) return std::nullopt;
  }
  return std::nullopt;
}

// Inside the attribute list of a tag: after "<name" and white space, with no
// ">" since. Quoted values holding ">" are not told apart; they only change
// which of two refusals is shown.
bool inside_attribute_list(std::string_view document, std::size_t at) {
  // The search includes `at` itself: if a "<" stands there, the tag is empty and the answer is
  // false.
  const std::size_t open = document.rfind('<', at);
  if (open == std::string_view::npos) return false;
  const std::string_view tag = document.substr(open, at - open);
  if (tag.find('>') != std::string_view::npos || tag.size() < 2 || tag[1] == '/' || tag[1] == '!' || tag[1] == '?') {
    return false;
  }
  return tag.find_first_of(" \t\r\n") != std::string_view::npos;
}

// Expat's own refusals in the words of the rules they enforce.
std::string describe_expat_error(const ExpatRun& run, std::string_view document) {
  const XML_Error code = XML_GetErrorCode(run.parser);
  const XML_Index index = XML_GetErrorByteIndex(run.parser);
  if (code == XML_ERROR_NO_ELEMENTS) return "SVG 文档不完整";
  if (code == XML_ERROR_DUPLICATE_ATTRIBUTE) return std::string(kAttributeListText);
  // Expat gives a negative index when it knows no position; that is read as the end of the
  // document, and the clamp keeps substr in range.
  const std::size_t at =
      index < 0 ? document.size() : std::min(static_cast<std::size_t>(index), document.size());
  const bool outside_root = run.scan.open.empty();
  const std::string_view rest = document.substr(at);
  if (code == XML_ERROR_UNDEFINED_ENTITY || code == XML_ERROR_BAD_CHAR_REF || code == XML_ERROR_INVALID_TOKEN ||
      code == XML_ERROR_BINARY_ENTITY_REF) {
    if (at < document.size()) {
      if (const auto start = reference_start(document, at)) {
        return inside_attribute_list(document, *start) ? "SVG 属性实体无效" : std::string(kTextReferenceText);
      }
    }
    // Expat places a bad reference inside an attribute value at its tag.
    if (code == XML_ERROR_UNDEFINED_ENTITY && rest.starts_with('<')) return "SVG 属性实体无效";
  }
  if (at < document.size() && inside_attribute_list(document, at)) return std::string(kAttributeListText);
  if (outside_root && run.scan.root_seen) {
    if (rest.starts_with("<![CDATA[")) return "SVG 根元素外不能有内容";
    // The error position may be at the "<" of a stray closing tag or at the slash after it.
    if (rest.starts_with("</") || (at > 0 && document[at - 1] == '<' && rest.starts_with('/'))) {
      return "SVG 闭合标签无效";
    }
    if (rest.starts_with('<')) return std::string(kSingleRootText);
    if (code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT) return "SVG 根元素外不能有文本";
  }
  if (outside_root && !run.scan.root_seen) {
    const std::size_t tag_end = document.rfind('>', at == 0 ? 0 : at - 1);
    // Looks at the text between the last ">" before the fault and the fault itself; at position 0
    // there is none, and the general message follows.
    const std::size_t text_start = tag_end == std::string_view::npos || at == 0 ? 0 : tag_end + 1;
    if (!core::trim_unicode(document.substr(text_start, at - text_start)).empty()) return "SVG 根元素外不能有文本";
  }
  return std::string("SVG XML 无效：") + XML_ErrorString(code);
}

}  // namespace

core::Result<void> validate_svg_document(std::string_view document) {
  // Comes first so that the size also fits the int that XML_Parse takes.
  if (document.size() > kMaxSvgDocumentBytes) return core::fail("SVG 超过 500 KB，请精简矢量路径");
  // Expat keeps the address of `run` as user data, so it must stay in place until parsing is over.
  // It is declared before the parser and therefore outlives it.
  ExpatRun run{nullptr, SvgScan{svg_vocabulary(), {}, {}, 0, 0, false, 0, kDefaultFilterRegionFactor}, std::nullopt};
  // Naming the encoding overrides one declared in the document. This parser does no namespace
  // processing, so xmlns arrives as an ordinary attribute and prefixed names arrive as written.
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                             &XML_ParserFree);
  if (!parser) return core::fail("SVG XML 无效：out of memory");
  run.parser = parser.get();
  XML_SetUserData(run.parser, &run);
  XML_SetElementHandler(run.parser, on_svg_start, on_svg_end);
  XML_SetProcessingInstructionHandler(run.parser, on_svg_processing_instruction);
  XML_SetStartDoctypeDeclHandler(run.parser, on_svg_doctype);
  const XML_Status status = XML_Parse(run.parser, document.data(), static_cast<int>(document.size()), XML_TRUE);
  // Must precede the status test, because a stop from a callback also makes the status an error,
  // with a code that says only that parsing was aborted.
  if (run.failure) return core::fail(std::move(*run.failure));
  if (status != XML_STATUS_OK) return core::fail(describe_expat_error(run, document));
  return run.scan.finish();
}

core::Result<std::string> svg_file_bytes(std::string_view document) {
  auto valid = validate_svg_document(document);
  VELMORA_TRY(valid);
  return std::string(document);
}

}  // namespace velmora::presentation::graphics
