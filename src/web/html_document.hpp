#pragma once
// An HTML document parsed by gumbo (the standard parsing algorithm) within
// the limits of bounded_html_parse.hpp, with the small CSS selector matcher
// the page readers need: lists of compound selectors made of a tag name or
// "*", "#id", "[attr]" and "[attr=value]" (value bare or quoted). Elements
// are "removed" by hiding them from every later walk, since gumbo's tree is
// read-only.
#include <gumbo.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "web/bounded_html_parse.hpp"

namespace velmora::web {

struct CompoundSelector {
  std::string tag;  // empty: any
  std::string id;
  struct Attribute {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Attribute> attributes;
};

// A comma-separated list; none when the text is outside the supported form.
std::optional<std::vector<CompoundSelector>> parse_selector(std::string_view text);

class HtmlDocument {
 public:
  // The document of `html`, or why the page is beyond the limits.
  static std::expected<HtmlDocument, HtmlRefusal> parse(std::string_view html, const HtmlLimits& limits = {});

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  const GumboNode* document() const;

  // Elements under `scope` (the document when null) matching `selector`, in
  // document order; an unsupported selector matches nothing.
  std::vector<const GumboNode*> select(std::string_view selector, const GumboNode* scope = nullptr,
                                       std::size_t limit = SIZE_MAX) const;
  const GumboNode* select_first(std::string_view selector, const GumboNode* scope = nullptr) const;

  // Hides the element and its subtree from every later walk.
  void remove(const GumboNode* node) { removed_.insert(node); }
  bool is_removed(const GumboNode* node) const { return removed_.contains(node); }

  // All text below the node, white space collapsed, ends trimmed.
  std::string normalized_text(const GumboNode* node) const;
  // The raw concatenated text below the node.
  std::string raw_text(const GumboNode* node) const;

 private:
  explicit HtmlDocument(std::unique_ptr<ParsedHtml> parsed);

  std::unique_ptr<ParsedHtml> parsed_;
  std::unordered_set<const GumboNode*> removed_;
};

// The children of a document or element; null for other nodes.
const GumboVector* children_of(const GumboNode* node);
std::string tag_name(const GumboNode* node);  // lower case; "" for non-elements
std::optional<std::string_view> attribute(const GumboNode* node, std::string_view name);
bool matches(const GumboNode* node, const std::vector<CompoundSelector>& selector);
// Whether some ancestor of the node is an element named `tag`.
bool has_ancestor(const GumboNode* node, std::string_view tag);

}  // namespace velmora::web
