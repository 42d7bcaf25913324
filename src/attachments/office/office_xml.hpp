#pragma once
// How the parts of a DOCX or PPTX package are read as XML: the namespace
// kinds and element kinds the walks switch on, the decoding of part bytes,
// attribute lookup, the relationship reader, and a walker that keeps the
// path of open elements and turns every XML failure into the Office texts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/office/xml_events.hpp"
#include "core/result.hpp"

namespace velmora::attachments::office {

inline constexpr std::string_view kOfficeXmlInvalid = "Office 附件的 XML 内容无效";
inline constexpr std::string_view kOfficeXmlTooDeep = "Office 附件的 XML 嵌套过深";
inline constexpr std::string_view kOfficePartIndexInvalid = "Office 附件的内部部件索引缺失或无效";

enum class OfficeNamespace : std::uint8_t { W, P, A, R, PackageRelationships, Mc, M, None, Other };

enum class OfficeElement : std::uint8_t {
  Document, Body, WParagraph, WRun, WText, Tab, Break, NoBreakHyphen, SoftHyphen, Skipped,
  Presentation, SlideIdList, SlideId, Slide, CommonSlideData, ShapeTree, Shape, ShapeTextBody,
  AParagraph, ARun, AText, ABreak, Table, TableRow, TableCell, CellTextBody,
  Relationships, Relationship, AlternateContent, Other,
};

// An unbound prefix fails with "Office 附件的 XML 内容无效".
core::Result<OfficeNamespace> resolve_office_namespace(const XmlName& name);
OfficeElement classify_office_element(OfficeNamespace ns, std::string_view local);

// UTF-16 with a byte-order mark becomes UTF-8; other bytes must be UTF-8.
core::Result<std::string> decode_office_xml(std::string_view bytes);

// The value of the element's attribute of that kind and local name, or
// nothing. Two matches, or a value longer than max_length, fail.
core::Result<std::optional<std::string>> read_office_attribute(const XmlStart& element, OfficeNamespace ns,
                                                               std::string_view local, std::size_t max_length);

// Walks a decoded part whose root must be of `root` kind. The path holds the
// open elements' kinds; for a start tag it already holds the new element.
class OfficeXmlWalker {
 public:
  virtual ~OfficeXmlWalker() = default;
  virtual core::Result<void> on_start(const std::vector<OfficeElement>& path, const XmlStart& element) = 0;
  virtual core::Result<void> on_text(const std::vector<OfficeElement>& path, std::string_view text) = 0;
};
core::Result<void> walk_office_xml(std::string_view text, OfficeElement root, OfficeXmlWalker& walker);

inline constexpr std::size_t kOfficeMaxRelationships = 8192;
// Id to Target of the relationships of type "<officeDocument relationships
// namespace><suffix>" that are not external.
core::Result<std::map<std::string, std::string>> read_office_relationships(std::string_view bytes,
                                                                           std::string_view type_suffix);

}  // namespace velmora::attachments::office
