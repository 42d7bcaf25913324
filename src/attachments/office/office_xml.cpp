/*
 * Turns the raw bytes of an Office part into a walk over typed elements. Bytes are first decoded
 * to UTF-8; then the XML reader drives a session that maps the namespace and local name of a start
 * tag to an element kind, keeps the stack of open kinds and hands both to the caller's walker. The
 * relationship reader is one such walker and builds an Id to Target map. Decoding has to come
 * before the walk, which takes text and converts nothing. A walker's own error text reaches the
 * caller unchanged, while parser failures are reduced to two fixed messages.
 */
#include "attachments/office/office_xml.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace velmora::attachments::office {

namespace {

// Two URIs may share one kind, so code that switches on the kind treats transitional and strict
// documents alike.
struct NamespaceName {
  std::string_view uri;
  OfficeNamespace kind;
};

// ECMA-376 transitional names first, then the ISO/IEC 29500 strict ones.
constexpr std::array<NamespaceName, 12> kOfficeNamespaces = {{
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", OfficeNamespace::W},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", OfficeNamespace::W},
    {"http://schemas.openxmlformats.org/presentationml/2006/main", OfficeNamespace::P},
    {"http://purl.oclc.org/ooxml/presentationml/main", OfficeNamespace::P},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", OfficeNamespace::A},
    {"http://purl.oclc.org/ooxml/drawingml/main", OfficeNamespace::A},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", OfficeNamespace::R},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", OfficeNamespace::R},
    {"http://schemas.openxmlformats.org/package/2006/relationships", OfficeNamespace::PackageRelationships},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", OfficeNamespace::Mc},
    {"http://schemas.openxmlformats.org/officeDocument/2006/math", OfficeNamespace::M},
    {"http://purl.oclc.org/ooxml/officeDocument/math", OfficeNamespace::M},
}};

// These are compared with the start of a relationship's Type value, not with the namespace of an
// element.
constexpr std::array<std::string_view, 2> kRelationshipTypeRoots = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships"};

struct ElementName {
  OfficeNamespace ns;
  std::string_view local;
  OfficeElement kind;
};

// Rows are matched on namespace and local name together, because the same name differs between
// vocabularies: "p" is a WParagraph under W but an AParagraph under A. Several names can share a
// kind, as "r" and "fld" do. The array size has to grow with the rows; a size that is too large
// would leave zeroed rows that compile without complaint.
constexpr std::array<ElementName, 38> kOfficeElements = {{
    {OfficeNamespace::W, "document", OfficeElement::Document},
    {OfficeNamespace::W, "body", OfficeElement::Body},
    {OfficeNamespace::W, "p", OfficeElement::WParagraph},
    {OfficeNamespace::W, "r", OfficeElement::WRun},
    {OfficeNamespace::W, "t", OfficeElement::WText},
    {OfficeNamespace::W, "tab", OfficeElement::Tab},
    {OfficeNamespace::W, "ptab", OfficeElement::Tab},
    {OfficeNamespace::W, "br", OfficeElement::Break},
    {OfficeNamespace::W, "cr", OfficeElement::Break},
    {OfficeNamespace::W, "noBreakHyphen", OfficeElement::NoBreakHyphen},
    {OfficeNamespace::W, "softHyphen", OfficeElement::SoftHyphen},
    {OfficeNamespace::W, "del", OfficeElement::Skipped},
    {OfficeNamespace::W, "pict", OfficeElement::Skipped},
    {OfficeNamespace::W, "object", OfficeElement::Skipped},
    {OfficeNamespace::W, "drawing", OfficeElement::Skipped},
    {OfficeNamespace::W, "moveFrom", OfficeElement::Skipped},
    {OfficeNamespace::W, "txbxContent", OfficeElement::Skipped},
    {OfficeNamespace::P, "presentation", OfficeElement::Presentation},
    {OfficeNamespace::P, "sldIdLst", OfficeElement::SlideIdList},
    {OfficeNamespace::P, "sldId", OfficeElement::SlideId},
    {OfficeNamespace::P, "sld", OfficeElement::Slide},
    {OfficeNamespace::P, "cSld", OfficeElement::CommonSlideData},
    {OfficeNamespace::P, "spTree", OfficeElement::ShapeTree},
    {OfficeNamespace::P, "sp", OfficeElement::Shape},
    {OfficeNamespace::P, "txBody", OfficeElement::ShapeTextBody},
    {OfficeNamespace::A, "p", OfficeElement::AParagraph},
    {OfficeNamespace::A, "r", OfficeElement::ARun},
    {OfficeNamespace::A, "fld", OfficeElement::ARun},
    {OfficeNamespace::A, "t", OfficeElement::AText},
    {OfficeNamespace::A, "br", OfficeElement::ABreak},
    {OfficeNamespace::A, "tbl", OfficeElement::Table},
    {OfficeNamespace::A, "tr", OfficeElement::TableRow},
    {OfficeNamespace::A, "tc", OfficeElement::TableCell},
    {OfficeNamespace::A, "txBody", OfficeElement::CellTextBody},
    {OfficeNamespace::PackageRelationships, "Relationships", OfficeElement::Relationships},
    {OfficeNamespace::PackageRelationships, "Relationship", OfficeElement::Relationship},
    {OfficeNamespace::Mc, "AlternateContent", OfficeElement::AlternateContent},
    {OfficeNamespace::M, "", OfficeElement::Skipped},  // every math element, whatever its name
}};

// Adapts parser events to the walker interface. A walker gets no end event, so it learns that an
// element has closed only from the path passed with a later call.
class WalkSession final : public XmlHandler {
 public:
  WalkSession(OfficeElement root, OfficeXmlWalker& walker) : root_(root), walker_(walker) {}

  core::Result<void> on_start(const XmlStart& element) override {
    auto ns = resolve_office_namespace(element.name);
    VELMORA_TRY(ns);
    const OfficeElement kind = classify_office_element(*ns, element.name.local);
    // An empty path means a top-level tag, which must be the first one and of the expected kind.
    // The path is empty again once the root closes, so seen_root_ is what refuses a second root.
    if (path_.empty() && (seen_root_ || kind != root_)) return core::fail(std::string(kOfficeXmlInvalid));
    seen_root_ = true;
    path_.push_back(kind);
    return walker_.on_start(path_, element);
  }
  core::Result<void> on_end() override {
    path_.pop_back();
    return {};
  }
  core::Result<void> on_text(std::string_view text) override { return walker_.on_text(path_, text); }

 private:
  OfficeElement root_;
  OfficeXmlWalker& walker_;
  std::vector<OfficeElement> path_;
  bool seen_root_ = false;
};

// Holds the suffix as a view, so the caller's string has to outlive the walker.
class RelationshipWalker final : public OfficeXmlWalker {
 public:
  explicit RelationshipWalker(std::string_view suffix) : suffix_(suffix) {}

  core::Result<void> on_start(const std::vector<OfficeElement>& path, const XmlStart& element) override {
    // A path of two is a direct child of the root, whose kind the session has already checked;
    // deeper elements are ignored.
    if (path.size() != 2 || path[1] != OfficeElement::Relationship) return {};
    auto type = read_office_attribute(element, OfficeNamespace::None, "Type", 256);
    VELMORA_TRY(type);
    if (!*type) return core::fail(std::string(kOfficePartIndexInvalid));
    // Type is required on every direct Relationship, but an unwanted one is dropped here, before
    // its Id and Target are looked at.
    if (!is_wanted_type(**type)) return {};
    auto mode = read_office_attribute(element, OfficeNamespace::None, "TargetMode", 32);
    VELMORA_TRY(mode);
    // A missing TargetMode counts as internal. The comparison is exact, so "internal" in lower
    // case is dropped as well.
    if (*mode && **mode != "Internal") return {};  // external targets are never followed
    auto id = read_office_attribute(element, OfficeNamespace::None, "Id", 256);
    VELMORA_TRY(id);
    auto target = read_office_attribute(element, OfficeNamespace::None, "Target", 1024);
    VELMORA_TRY(target);
    // The size is tested before inserting, so entry 8,192 is still accepted and the next one
    // fails. Only relationships that passed the filters above are counted and compared for
    // duplicate Ids. An empty Target is allowed, an empty Id is not.
    if (!*id || !*target || (*id)->empty() || map_.size() >= kOfficeMaxRelationships || map_.contains(**id))
      return core::fail(std::string(kOfficePartIndexInvalid));
    map_.emplace(std::move(**id), std::move(**target));
    return {};
  }
  core::Result<void> on_text(const std::vector<OfficeElement>&, std::string_view) override { return {}; }

  // Moves the map out, so it is meant to be called once, after the walk has succeeded.
  std::map<std::string, std::string> take() { return std::move(map_); }

 private:
  // The length test rules out extra text between root and suffix. With the 67-character
  // transitional root and the suffix "/slide", only a type of 73 characters can match, so one
  // ending in "/x/slide" (75) is refused.
  bool is_wanted_type(std::string_view type) const {
    for (const std::string_view root : kRelationshipTypeRoots)
      if (type.size() == root.size() + suffix_.size() && type.starts_with(root) && type.ends_with(suffix_)) return true;
    return false;
  }

  std::string_view suffix_;
  std::map<std::string, std::string> map_;
};

}  // namespace

// A name without a namespace gives None and an unknown URI gives Other, so foreign markup is not
// an error; only an undeclared prefix is.
core::Result<OfficeNamespace> resolve_office_namespace(const XmlName& name) {
  if (name.unbound) return core::fail(std::string(kOfficeXmlInvalid));
  if (name.ns.empty()) return OfficeNamespace::None;
  for (const auto& known : kOfficeNamespaces)
    if (known.uri == name.ns) return known.kind;
  return OfficeNamespace::Other;
}

OfficeElement classify_office_element(OfficeNamespace ns, std::string_view local) {
  // Math is decided by namespace alone, since the table lookup compares local names exactly.
  if (ns == OfficeNamespace::M) return OfficeElement::Skipped;
  for (const auto& known : kOfficeElements)
    if (known.ns == ns && known.local == local) return known.kind;
  return OfficeElement::Other;
}

core::Result<std::string> decode_office_xml(std::string_view bytes) {
  const bool big = bytes.starts_with("\xFE\xFF");
  const bool little = bytes.starts_with("\xFF\xFE");
  // Without a UTF-16 mark the bytes are only validated and copied unchanged.
  if (!big && !little) {
    if (!core::is_valid_utf8(bytes)) return core::fail(std::string(kOfficeXmlInvalid));
    return std::string(bytes);
  }
  bytes.remove_prefix(2);
  if (bytes.size() % 2 != 0) return core::fail(std::string(kOfficeXmlInvalid));
  // Reads the two bytes at an offset counted after the mark. The even length checked above keeps
  // the second byte in range.
  auto unit_at = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(big ? (first << 8) | second : (second << 8) | first);
  };
  std::string out;
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so this is enough for any input.
  out.reserve(bytes.size() / 2 * 3);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t unit = unit_at(i);
    // A low surrogate here has no high one before it, because a valid pair consumes both units
    // below.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return core::fail(std::string(kOfficeXmlInvalid));
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return core::fail(std::string(kOfficeXmlInvalid));
      const char32_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return core::fail(std::string(kOfficeXmlInvalid));
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
      // then passes over the low half.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    core::append_utf8(out, unit);
  }
  return out;
}

core::Result<std::optional<std::string>> read_office_attribute(const XmlStart& element, OfficeNamespace ns,
                                                               std::string_view local, std::size_t max_length) {
  std::optional<std::string> found;
  for (const XmlAttribute& attribute : element.attributes) {
    // Names are filtered first, so an undeclared prefix matters only on an attribute with the
    // wanted local name.
    if (attribute.name.local != local) continue;
    // An attribute with an undeclared prefix is a malformed attribute list.
    auto kind = resolve_office_namespace(attribute.name);
    VELMORA_TRY(kind);
    if (*kind != ns) continue;
    if (found || attribute.value.size() > max_length) return core::fail(std::string(kOfficePartIndexInvalid));
    found = std::string(attribute.value);
  }
  // An absent attribute gives nullopt and an empty one gives an empty string; callers rely on the
  // difference.
  return found;
}

core::Result<void> walk_office_xml(std::string_view text, OfficeElement root, OfficeXmlWalker& walker) {
  WalkSession session(root, walker);
  auto read = read_xml(text, session);
  if (read) return {};
  switch (read.error().kind) {
    case XmlFailureKind::TooDeep: return core::fail(std::string(kOfficeXmlTooDeep));
    // The text comes from the session or its walker and already is a user message, so it is kept.
    case XmlFailureKind::Handler: return core::fail(std::move(read.error().text));
    default: return core::fail(std::string(kOfficeXmlInvalid));
  }
}

core::Result<std::map<std::string, std::string>> read_office_relationships(std::string_view bytes,
                                                                           std::string_view type_suffix) {
  auto text = decode_office_xml(bytes);
  VELMORA_TRY(text);
  RelationshipWalker walker(type_suffix);
  auto walked = walk_office_xml(*text, OfficeElement::Relationships, walker);
  VELMORA_TRY(walked);
  return walker.take();
}

}  // namespace velmora::attachments::office
