/*
 * Reads a sitemap or sitemap index with Expat and collects the text of its loc elements.
 * parse_sitemap registers the callbacks and hands over the whole document in one call; the
 * callbacks share one Reader, whose depth counter tells root, entry and loc apart. Reading is
 * strict about the document and lenient about entries: a wrong root, a doctype or too deep nesting
 * refuses everything, while an unusable loc is merely left out.
 */
#include "web_search/sitemap_reader.hpp"

#include <expat.h>

#include "core/text.hpp"

namespace velmora::web_search {
namespace {

constexpr std::string_view kSitemapNamespace = "http://www.sitemaps.org/schemas/sitemap/0.9";
// U+0001 is not allowed in XML 1.0, so it cannot be mistaken for part of a name.
constexpr char kNamespaceSeparator = '\x01';
constexpr std::size_t kMaxLocBytes = 1800;

struct Name {
  std::string_view space;  // empty: no namespace
  std::string_view local;
};

// Expat joins namespace and local name with the separator. Both views point into Expat's buffer
// and hold only during the callback.
Name split_name(const XML_Char* raw) {
  std::string_view name(raw);
  auto at = name.find(kNamespaceSeparator);
  if (at == std::string_view::npos) return {{}, name};
  return {name.substr(0, at), name.substr(at + 1)};
}

// In a valid sitemap the root has depth 1, its url or sitemap entries depth 2 and their loc depth
// 3.
struct Reader {
  XML_Parser parser = nullptr;
  bool failed = false;
  bool root_seen = false;
  bool root_closed = false;
  bool namespaced = false;  // the root is in the sitemap namespace
  std::size_t depth = 0;
  // Depth of the open entry (url / sitemap) and loc, 0 when none is open.
  std::size_t entry_depth = 0;
  std::size_t loc_depth = 0;
  bool loc_dropped = false;
  std::string loc;
  SitemapDocument document;

  // Stopping makes XML_Parse return an error; `failed` records the refusal independently of that
  // status.
  void refuse() {
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }
  // Entries must follow the root: a namespaced root needs the sitemap namespace, a plain root
  // needs none. A loc of an image extension is therefore ignored.
  bool same_class(const Name& name) const {
    return namespaced ? name.space == kSitemapNamespace : name.space.empty();
  }
};

void on_start(void* user, const XML_Char* raw, const XML_Char**) {
  auto* r = static_cast<Reader*>(user);
  if (++r->depth > kMaxSitemapDepth) return r->refuse();
  auto name = split_name(raw);
  if (r->depth == 1) {
    if (r->root_seen) return r->refuse();
    r->root_seen = true;
    if (!name.space.empty() && name.space != kSitemapNamespace) return r->refuse();
    if (name.local != "urlset" && name.local != "sitemapindex") return r->refuse();
    r->namespaced = !name.space.empty();
    r->document.index = name.local == "sitemapindex";
    return;
  }
  if (r->loc_depth != 0) {
    // A loc holding an element is not a location.
    r->loc_dropped = true;
    return;
  }
  if (r->depth == 2 && r->same_class(name) && name.local == (r->document.index ? "sitemap" : "url")) {
    r->entry_depth = 2;
    return;
  }
  // Only a direct child of the entry counts, so a loc nested deeper, at depth 4, is not taken.
  if (r->entry_depth != 0 && r->depth == r->entry_depth + 1 && r->same_class(name) && name.local == "loc") {
    r->loc_depth = r->depth;
    r->loc.clear();
    r->loc_dropped = false;
  }
}

void on_end(void* user, const XML_Char*) {
  auto* r = static_cast<Reader*>(user);
  // Compared before depth is lowered: an element inside loc ends at depth 4 and leaves the loc at
  // depth 3 open.
  if (r->loc_depth != 0 && r->depth == r->loc_depth) {
    r->loc_depth = 0;
    auto text = core::trim_unicode(r->loc);
    // Once the list is full, further locations are ignored and the document stays valid.
    if (!r->loc_dropped && !text.empty() && r->document.locations.size() < kMaxSitemapLocations)
      r->document.locations.emplace_back(text);
  } else if (r->entry_depth != 0 && r->depth == r->entry_depth) {
    r->entry_depth = 0;
  }
  if (r->depth == 1) r->root_closed = true;
  --r->depth;
}

void on_text(void* user, const XML_Char* text, int length) {
  auto* r = static_cast<Reader*>(user);
  if (r->depth == 0) {
    for (int i = 0; i < length; ++i)
      if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return r->refuse();
    return;
  }
  if (r->loc_depth == 0 || r->loc_dropped) return;
  // Expat may deliver one text in several pieces, so they are joined and trimmed only at the end
  // tag.
  r->loc.append(text, static_cast<std::size_t>(length));
  if (r->loc.size() > kMaxLocBytes) r->loc_dropped = true;
}

void on_declaration(void* user, const XML_Char* version, const XML_Char* encoding, int) {
  auto* r = static_cast<Reader*>(user);
  // Expat passes a null version for a text declaration, which is refused here. A missing encoding
  // is accepted.
  if (r->root_seen || !version || std::string_view(version) != "1.0") return r->refuse();
  if (encoding && !core::equals_ignore_ascii_case(encoding, "utf-8")) r->refuse();
}

void on_instruction(void* user, const XML_Char* target, const XML_Char*) {
  auto* r = static_cast<Reader*>(user);
  if (r->root_seen || std::string_view(target) != "xml-stylesheet") r->refuse();
}

// Refusing each doctype leaves no place to declare entities; the predefined ones such as "&amp;"
// still work.
void on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Reader*>(user)->refuse();
}

void on_entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
               const XML_Char*, const XML_Char*) {
  static_cast<Reader*>(user)->refuse();
}

}  // namespace

std::optional<SitemapDocument> parse_sitemap(std::string_view bytes) {
  // The parser below is told to read UTF-8 whatever the document declares, so the bytes are
  // checked first.
  if (bytes.size() > kMaxSitemapBytes || !core::is_valid_utf8(bytes)) return std::nullopt;
  Reader reader;
  reader.parser = XML_ParserCreateNS("UTF-8", kNamespaceSeparator);
  if (!reader.parser) return std::nullopt;
  XML_SetUserData(reader.parser, &reader);
  XML_SetParamEntityParsing(reader.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(reader.parser, on_start, on_end);
  XML_SetCharacterDataHandler(reader.parser, on_text);
  XML_SetXmlDeclHandler(reader.parser, on_declaration);
  XML_SetProcessingInstructionHandler(reader.parser, on_instruction);
  XML_SetStartDoctypeDeclHandler(reader.parser, on_doctype);
  XML_SetEntityDeclHandler(reader.parser, on_entity);
  // XML_TRUE marks this as the final piece, so an element left open is an error.
  auto status = XML_Parse(reader.parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
  // Freed before the result is tested, so each return path below has released it; the collected
  // document belongs to `reader`, not to the parser.
  XML_ParserFree(reader.parser);
  if (status != XML_STATUS_OK || reader.failed || !reader.root_closed) return std::nullopt;
  return std::move(reader.document);
}

}  // namespace velmora::web_search
