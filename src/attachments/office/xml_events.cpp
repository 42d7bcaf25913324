/*
 * Runs Expat over a complete byte string and turns its C callbacks into XmlHandler calls with
 * resolved names. read_xml owns the parser and an ExpatSession on its stack, and the session's
 * address travels through Expat as user data, so both live for the whole parse. The session keeps
 * the namespace bindings in scope, the open elements and the first failure. A handler error, a
 * doctype or excess depth is stored there and stops Expat; read_xml then returns that stored
 * failure in preference to Expat's own error.
 */
#include "attachments/office/xml_events.hpp"

#include <expat.h>

#include <memory>
#include <optional>
#include <vector>

namespace velmora::attachments::office {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// The session and Expat point at each other, so the session stays at one address while parsing
// runs. Once failure_ is set, the element and text callbacks return without reaching the handler.
class ExpatSession {
 public:
  ExpatSession(XML_Parser parser, XmlHandler& handler, std::size_t max_depth)
      : parser_(parser), handler_(handler), max_depth_(max_depth) {}

  static void XMLCALL start(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<ExpatSession*>(self)->on_start(name, attributes);
  }
  static void XMLCALL end(void* self, const XML_Char*) { static_cast<ExpatSession*>(self)->on_end(); }
  static void XMLCALL text(void* self, const XML_Char* data, int length) {
    auto* session = static_cast<ExpatSession*>(self);
    // Expat may still deliver some callbacks after XML_StopParser, such as the end of an empty
    // element stopped in its start.
    if (session->failure_) return;
    session->deliver(session->handler_.on_text(std::string_view(data, static_cast<std::size_t>(length))));
  }
  static void XMLCALL doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<ExpatSession*>(self)->stop({XmlFailureKind::Doctype, "document type declaration"});
  }

  std::size_t depth() const { return scopes_.size(); }
  std::optional<XmlFailure>& failure() { return failure_; }

 private:
  struct Binding {
    std::string prefix;  // empty for the default namespace
    std::string ns;
  };

  // The first failure wins, so a later one cannot hide the cause. XML_FALSE makes the stop final
  // rather than a pause that could be resumed.
  void stop(XmlFailure failure) {
    if (!failure_) failure_ = std::move(failure);
    XML_StopParser(parser_, XML_FALSE);
  }
  void deliver(core::Result<void> result) {
    if (!result) stop({XmlFailureKind::Handler, std::move(result.error())});
  }

  // With xmlns:w="u" in scope, "w:p" gives local "p" and ns "u". An element without a prefix looks
  // up the empty prefix and so takes the default namespace, or none. The returned ns views the
  // string in bindings_.
  XmlName resolve(std::string_view qualified, bool is_attribute) const {
    XmlName name{qualified, qualified, {}, false};
    const auto colon = qualified.find(':');
    std::string_view prefix;
    if (colon != std::string_view::npos) {
      prefix = qualified.substr(0, colon);
      name.local = qualified.substr(colon + 1);
    } else if (is_attribute) {
      return name;  // unprefixed attributes are in no namespace
    }
    // XML itself binds this prefix, so it needs no declaration and is answered before the search.
    if (prefix == "xml") {
      name.ns = kXmlNamespace;
      return name;
    }
    // Innermost declarations sit at the back, so searching backwards lets an inner one shadow an
    // outer one.
    for (auto binding = bindings_.rbegin(); binding != bindings_.rend(); ++binding) {
      if (binding->prefix != prefix) continue;
      name.ns = binding->ns;
      // An empty default declaration undeclares; an empty prefixed one cannot be made.
      name.unbound = !prefix.empty() && binding->ns.empty();
      return name;
    }
    name.unbound = !prefix.empty();
    return name;
  }

  void on_start(const XML_Char* element, const XML_Char** raw) {
    if (failure_) return;
    // With a limit of 128, the 128th nested element is accepted and the 129th is refused.
    if (scopes_.size() >= max_depth_) return stop({XmlFailureKind::TooDeep, "nesting too deep"});
    // Stores the binding count before this element adds its own. If the root declares two prefixes
    // and its child one, scopes_ holds 0 and 2, and closing the child cuts bindings_ back to 2.
    scopes_.push_back(bindings_.size());
    // Declarations are gathered before any name is resolved, since a prefix may be used earlier in
    // the tag than its declaration. It also keeps bindings_ from growing while names hold views
    // into it.
    for (const XML_Char** at = raw; *at; at += 2) {
      const std::string_view name = at[0];
      if (name == "xmlns") bindings_.push_back({"", at[1]});
      else if (name.starts_with("xmlns:")) bindings_.push_back({std::string(name.substr(6)), at[1]});
    }
    // The vector is reused from tag to tag, so the span and its views hold only during the
    // handler's on_start; a handler that needs them later must copy.
    attributes_.clear();
    for (const XML_Char** at = raw; *at; at += 2) {
      const std::string_view name = at[0];
      if (name == "xmlns" || name.starts_with("xmlns:")) continue;
      attributes_.push_back({resolve(name, true), at[1]});
    }
    deliver(handler_.on_start(XmlStart{resolve(element, false), attributes_}));
  }

  void on_end() {
    if (failure_) return;
    bindings_.resize(scopes_.back());
    scopes_.pop_back();
    deliver(handler_.on_end());
  }

  XML_Parser parser_;
  XmlHandler& handler_;
  std::size_t max_depth_;
  std::vector<Binding> bindings_;
  std::vector<std::size_t> scopes_;
  std::vector<XmlAttribute> attributes_;
  std::optional<XmlFailure> failure_;
};

XmlFailure expat_failure(XML_Parser parser) {
  const bool entity = XML_GetErrorCode(parser) == XML_ERROR_UNDEFINED_ENTITY;
  return {entity ? XmlFailureKind::UndefinedEntity : XmlFailureKind::Syntax, std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                                      std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                                      std::to_string(XML_GetCurrentColumnNumber(parser))};
}

}  // namespace

std::expected<void, XmlFailure> read_xml(std::string_view bytes, XmlHandler& handler, std::size_t max_depth) {
  // The encoding is fixed: a declaration that names another one is overruled.
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return std::unexpected(XmlFailure{XmlFailureKind::Syntax, "out of memory"});
  ExpatSession session(parser.get(), handler, max_depth);
  XML_SetUserData(parser.get(), &session);
  XML_SetElementHandler(parser.get(), &ExpatSession::start, &ExpatSession::end);
  XML_SetCharacterDataHandler(parser.get(), &ExpatSession::text);
  XML_SetStartDoctypeDeclHandler(parser.get(), &ExpatSession::doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  // Fed whole but not final first, so that input ending inside an element
  // is told apart from other syntax errors.
  std::string_view rest = bytes;
  // XML_Parse takes its length as an int, which 1 GiB still fits. Empty input passes through the
  // loop once and gets its syntax error from the final call below.
  constexpr std::size_t kPiece = 1u << 30;
  do {
    const std::string_view piece = rest.substr(0, kPiece);
    rest.remove_prefix(piece.size());
    const auto status = XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), XML_FALSE);
    // Checked before the status, because a stop from a callback also makes XML_Parse fail, with an
    // abort error that would hide the real reason.
    if (session.failure()) return std::unexpected(std::move(*session.failure()));
    if (status != XML_STATUS_OK) return std::unexpected(expat_failure(parser.get()));
  } while (!rest.empty());
  if (session.depth() > 0) return std::unexpected(XmlFailure{XmlFailureKind::Incomplete, "input ends inside an element"});
  // The final call reports what only the end can show, such as a missing root element or a tag cut
  // off before any element opened.
  if (XML_Parse(parser.get(), nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
    if (session.failure()) return std::unexpected(std::move(*session.failure()));
    return std::unexpected(expat_failure(parser.get()));
  }
  if (session.failure()) return std::unexpected(std::move(*session.failure()));
  return {};
}

}  // namespace velmora::attachments::office
