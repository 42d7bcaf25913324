/*
 * Answers selector queries and text requests over the gumbo tree that HtmlDocument owns. A
 * selector string goes through parse_selector, which splits it at commas and gives each part to
 * parse_compound; matches() then tests a node against the resulting list. select() and
 * collect_text() walk the tree with a stack of their own and skip whatever is in removed_, so an
 * earlier remove() changes what later calls return. Node pointers and attribute views point into
 * the tree and last no longer than it does.
 */
#include "web/html_document.hpp"

#include "core/text.hpp"
#include "web/unicode_text.hpp"

namespace velmora::web {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Reads one compound from left to right, with i as the shared position that read_name also
// advances. "div#main[role=nav]" gives tag "div", id "main" and the attribute role with value
// "nav". What is not understood refuses the whole text instead of being skipped: ".card" reads an
// empty tag and then stops at the dot, and "div p" stops at the space, since combinators are not
// supported.
std::optional<CompoundSelector> parse_compound(std::string_view text) {
  CompoundSelector selector;
  std::size_t i = 0;
  auto read_name = [&] {
    std::size_t start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    return core::ascii_lower(text.substr(start, i - start));
  };
  // "*" leaves the tag empty, and so does a text that starts with "#" or "[", where read_name
  // finds nothing to take. matches() reads an empty tag as any element.
  if (i < text.size() && text[i] == '*') ++i;
  else selector.tag = read_name();
  while (i < text.size()) {
    if (text[i] == '#') {
      ++i;
      std::size_t start = i;
      while (i < text.size() && is_name_char(text[i])) ++i;
      selector.id = std::string(text.substr(start, i - start));
      if (selector.id.empty()) return std::nullopt;
    } else if (text[i] == '[') {
      ++i;
      // A missing value asks only that the attribute be present, while "[alt=]" stores an empty
      // string and asks for an empty value. The name is lower-cased here because attribute()
      // compares it exactly; values and ids keep their case.
      CompoundSelector::Attribute attr{read_name(), std::nullopt};
      if (attr.name.empty() || i >= text.size()) return std::nullopt;
      if (text[i] == '=') {
        ++i;
        if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
          char quote = text[i++];
          auto end = text.find(quote, i);
          if (end == std::string_view::npos) return std::nullopt;
          attr.value = std::string(text.substr(i, end - i));
          i = end + 1;
        } else {
          std::size_t start = i;
          while (i < text.size() && text[i] != ']') ++i;
          attr.value = std::string(text.substr(start, i - start));
        }
      }
      // Both value forms and the bare "[attr]" must arrive here standing on the bracket. An
      // unquoted value that ran to the end of the text, or anything after a closing quote, is
      // refused.
      if (i >= text.size() || text[i] != ']') return std::nullopt;
      ++i;
      selector.attributes.push_back(std::move(attr));
    } else {
      return std::nullopt;
    }
  }
  return selector;
}

// Iterative, so that a hostile page's nesting depth cannot exhaust the stack.
void collect_text(const GumboNode* root, std::string& out, const std::unordered_set<const GumboNode*>& removed) {
  std::vector<const GumboNode*> stack = {root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    // Dropping the node before its children are pushed is what hides the whole subtree, although
    // removed holds just its top node.
    if (removed.contains(node)) continue;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      out += node->v.text.text;
      continue;
    }
    // Children go on the stack last to first, so that the first is popped next and the text comes
    // out in document order. Nothing is put between pieces: "<p>a</p><p>b</p>" under one parent
    // gives "ab".
    if (const auto* children = children_of(node))
      for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
}

}  // namespace

// gumbo keeps node data in a union, so the type decides which member may be read. A template node
// uses the element member; text and comment nodes have no children to give.
const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
  return nullptr;
}

std::optional<std::vector<CompoundSelector>> parse_selector(std::string_view text) {
  std::vector<CompoundSelector> list;
  std::size_t start = 0;
  // The bound includes text.size() so that the empty part after a trailing comma is still looked
  // at: "a," comes round with start at 2, finds an empty part and is refused. An empty text is
  // refused the same way.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    // A comma inside a quoted value belongs to the value.
    auto quote = text.find_first_of("'\"", start);
    if (quote != std::string_view::npos && comma != std::string_view::npos && quote < comma) {
      auto close = text.find(text[quote], quote + 1);
      if (close == std::string_view::npos) return std::nullopt;
      comma = text.find(',', close);
    }
    auto part = core::trim_unicode(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    auto compound = parse_compound(part);
    // One bad part refuses the whole list, so a caller never gets a selector that silently covers
    // less than was written.
    if (part.empty() || !compound) return std::nullopt;
    list.push_back(std::move(*compound));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return list;
}

std::string tag_name(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return {};
  // gumbo has no canonical name for a tag it doesn't know, such as a custom element. Its name is
  // cut out of the source text instead, which is why the page text must still be alive here.
  if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(node->v.element.tag);
  GumboStringPiece piece = node->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return core::ascii_lower(std::string_view(piece.data, piece.length));
}

// An attribute without a value in the markup is present with an empty string, which differs from
// nullopt for one that is absent. The view points at gumbo's own string.
std::optional<std::string_view> attribute(const GumboNode* node, std::string_view name) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return std::nullopt;
  const GumboVector& attributes = node->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (name == attr->name) return std::string_view(attr->value);
  }
  return std::nullopt;
}

// The compounds are alternatives and the first that fits decides; within one compound the tag, the
// id and every attribute must all fit. The id is compared as an optional, so an element without an
// id differs from any id asked for.
bool matches(const GumboNode* node, const std::vector<CompoundSelector>& selector) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return false;
  const auto name = tag_name(node);
  for (const auto& compound : selector) {
    if (!compound.tag.empty() && compound.tag != name) continue;
    if (!compound.id.empty() && attribute(node, "id") != std::optional<std::string_view>(compound.id)) continue;
    bool all = true;
    for (const auto& attr : compound.attributes) {
      auto value = attribute(node, attr.name);
      if (!value || (attr.value && *value != *attr.value)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// Starts at the parent, so the node itself doesn't count. Removed nodes are not consulted: a
// hidden ancestor still counts.
bool has_ancestor(const GumboNode* node, std::string_view tag) {
  for (const GumboNode* up = node->parent; up; up = up->parent)
    if (tag_name(up) == tag) return true;
  return false;
}

std::expected<HtmlDocument, HtmlRefusal> HtmlDocument::parse(std::string_view html, const HtmlLimits& limits) {
  auto parsed = ParsedHtml::parse(html, limits);
  if (!parsed) return std::unexpected(parsed.error());
  return HtmlDocument(std::move(*parsed));
}

HtmlDocument::HtmlDocument(std::unique_ptr<ParsedHtml> parsed) : parsed_(std::move(parsed)) {}
// Moving hands over the pointer to the parsed page and leaves the nodes where they are, so node
// pointers taken before the move, including those in removed_, stay valid for the new owner. The
// object moved from has no page, and document() must not be called on it.
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

const GumboNode* HtmlDocument::document() const { return parsed_->output().document; }

// Walks in document order, as collect_text does, and ends as soon as `limit` nodes are found. A
// scope that was itself removed gives nothing.
std::vector<const GumboNode*> HtmlDocument::select(std::string_view text, const GumboNode* scope,
                                                   std::size_t limit) const {
  std::vector<const GumboNode*> found;
  auto selector = parse_selector(text);
  if (!selector) return found;
  std::vector<const GumboNode*> stack = {scope ? scope : document()};
  bool first = true;
  while (!stack.empty() && found.size() < limit) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (removed_.contains(node)) continue;
    // The first node popped is the scope, which is a starting point and not a candidate: a search
    // for "div" within a div returns just the divs inside it.
    if (!first && matches(node, *selector)) found.push_back(node);
    first = false;
    const GumboVector* children = children_of(node);
    if (!children) continue;
    for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
  return found;
}

const GumboNode* HtmlDocument::select_first(std::string_view selector, const GumboNode* scope) const {
  auto found = select(selector, scope, 1);
  return found.empty() ? nullptr : found.front();
}

std::string HtmlDocument::raw_text(const GumboNode* node) const {
  std::string out;
  collect_text(node, out, removed_);
  return out;
}

std::string HtmlDocument::normalized_text(const GumboNode* node) const { return collapse_whitespace(raw_text(node)); }

}  // namespace velmora::web
