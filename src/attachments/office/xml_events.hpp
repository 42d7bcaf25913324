#pragma once
// A streaming XML reader over Expat for untrusted parts: document type
// declarations are refused, nesting is bounded, and namespace prefixes are
// resolved here rather than by Expat, so that each reader decides what an
// undeclared prefix means for an element and for an attribute.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::attachments::office {

inline constexpr std::size_t kXmlMaxDepth = 128;

struct XmlName {
  std::string_view qualified;  // as written, prefix included
  std::string_view local;
  std::string_view ns;          // the namespace name; empty for none
  bool unbound = false;         // a prefix that no declaration in scope binds
};

struct XmlAttribute {
  XmlName name;
  std::string_view value;  // with references expanded, as XML prescribes
};

struct XmlStart {
  XmlName name;
  std::span<const XmlAttribute> attributes;  // namespace declarations left out
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual core::Result<void> on_start(const XmlStart& element) = 0;
  virtual core::Result<void> on_end() = 0;
  // Character data (CDATA and references included), line ends normalised.
  virtual core::Result<void> on_text(std::string_view text) = 0;
};

enum class XmlFailureKind {
  Syntax,      // Expat's error; text holds its description
  UndefinedEntity,  // a reference to an entity other than the five predefined ones
  Doctype,     // a document type declaration
  TooDeep,     // a start tag while max_depth elements are open
  Incomplete,  // the input ends inside an element
  Handler,     // the handler's own error text
};

struct XmlFailure {
  XmlFailureKind kind = XmlFailureKind::Syntax;
  std::string text;
};

// Reads `bytes` (UTF-8) from start to end, calling the handler in document order.
std::expected<void, XmlFailure> read_xml(std::string_view bytes, XmlHandler& handler,
                                         std::size_t max_depth = kXmlMaxDepth);

}  // namespace velmora::attachments::office
