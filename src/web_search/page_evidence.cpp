/*
 * Turns an HTML page into evidence for a search: a title, an access status, up to three document
 * links and an excerpt. extract_page_evidence looks for an access wall on the untouched tree, then
 * removes hidden and boilerplate elements, collects document links, removes their anchors and only
 * then walks the remaining content. The order matters, because each removal takes away nodes that
 * an earlier step still has to read. The walk feeds text to one ExcerptPool and gives each table
 * without inner tables to a new TableReader, which fills the same pool. Separately,
 * site_link_candidates picks matching links within the profile's site domains and changes only the
 * caller's set of taken keys.
 */
#include "web_search/page_evidence.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "web_search/excerpts.hpp"
#include "web/page_url.hpp"
#include "web/unicode_text.hpp"

namespace velmora::web_search {
namespace {

// Compared with lowercased text, so entries have to be lowercase themselves or they can't match.
constexpr std::string_view kWallPhrases[] = {
    "just a moment",       "access denied", "verify you are human", "verify you are a human", "captcha",
    "checking your browser", "sign in to continue", "subscribe to continue", "安全验证", "访问验证",
    "人机验证",            "访问受限",      "请登录后",             "订阅后阅读"};

// The same tags are spelled out in the selector in extract_page_evidence. That selector picks the
// candidates and is_hidden_element decides, so a tag added only here would be missed unless the
// element is selected for another reason, such as a style attribute.
constexpr std::string_view kRemovedTags[] = {"head", "script", "style",    "nav",      "footer", "aside", "form",
                                             "button", "svg",  "template", "noscript", "iframe", "dialog"};

constexpr std::size_t kMaxDocumentLinkBytes = 1800;
constexpr std::size_t kShortText = 125;
// Size of the fixed column arrays in TableReader, and also the upper bound for a single colspan or
// rowspan.
constexpr std::size_t kMaxColumns = 48;
constexpr std::size_t kMaxRows = 2048;

bool style_hides(std::string_view style) {
  std::string compact;
  // Dropping whitespace and case lets one search cover every spelling: "Display : None" becomes
  // "display:none". The semicolon in "opacity:0;" keeps "opacity:0.5" from matching.
  for (char c : style)
    if (c != '\t' && c != '\r' && c != '\n' && c != ' ') compact += core::ascii_lower(c);
  return compact.find("display:none") != std::string::npos || compact.find("visibility:hidden") != std::string::npos ||
         compact.find("opacity:0;") != std::string::npos;
}

bool is_hidden_element(const GumboNode* node) {
  if (auto style = web::attribute(node, "style"); style && style_hides(*style)) return true;
  auto name = web::tag_name(node);
  if (std::find(std::begin(kRemovedTags), std::end(kRemovedTags), name) != std::end(kRemovedTags)) return true;
  if (web::attribute(node, "hidden") || web::attribute(node, "inert")) return true;
  auto aria = web::attribute(node, "aria-hidden");
  return aria && core::equals_ignore_ascii_case(*aria, "true");
}

// Empty unless the link passes page validation and either has a document URL or carries a download
// attribute. extract_page_evidence calls it once to collect links and again to remove anchors, so
// both passes agree on what a document link is.
std::optional<core::Url> document_link_target(const GumboNode* anchor, const core::Url& page_url) {
  auto href = web::attribute(anchor, "href");
  if (!href) return std::nullopt;
  auto url = web::validate_public_page_url(core::trim_unicode(*href), &page_url);
  if (!url) return std::nullopt;
  if (web::is_document_url(*url) || web::attribute(anchor, "download")) return std::move(*url);
  return std::nullopt;
}

// A decimal count of 1..48 with an optional "+"; absent counts 1.
std::optional<std::size_t> parse_cell_span(const GumboNode* cell, std::string_view name) {
  auto value = web::attribute(cell, name);
  if (!value) return 1;
  auto text = core::trim_unicode(*value);
  if (text.starts_with('+')) text.remove_prefix(1);
  // At most three digits get through, so std::stoi can neither throw nor overflow. "+2" gives 2
  // and "048" gives 48, while "0", "100" and "2.5" give no value, which makes read_row end the
  // table.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto n = static_cast<std::size_t>(std::stoi(std::string(text)));
  if (n < 1 || n > kMaxColumns) return std::nullopt;
  return n;
}

// Helps tell a data row from a header row. Text with letters also needs an ASCII digit, so
// "Revenue" is not data. Year values don't count either, because years are common as column
// headings.
bool is_data_like(std::string_view value) {
  if (value.empty()) return false;
  bool letters = web::has_letter(value);
  if (letters && !web::has_ascii_digit(value)) return false;
  return !is_year_value(value);
}

std::string join_parts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : std::string(separator)) + part;
  return out;
}

void push_distinct(std::vector<std::string>& parts, const std::string& part) {
  if (!part.empty() && std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
}

// Reads one table row by row onto a column grid and turns data rows into labelled excerpts. Label
// parts, headers and row spans build up in the members and read() doesn't reset them, so every
// table needs its own instance.
class TableReader {
 public:
  TableReader(const web::HtmlDocument& document, ExcerptPool& pool) : document_(document), pool_(pool) {}

  void read(const GumboNode* table, const std::string& heading, const std::string& recent_short_text) {
    if (const auto* caption = document_.select_first("caption", table)) caption_ = document_.normalized_text(caption);
    auto lower_recent = web::unicode_lower(recent_short_text);
    // The short text just before the table joins the label only if it looks like a table title or
    // a unit note, such as "Table 2 Exports" or "Unit: tonnes". Other text there is ignored.
    bool recent_is_label = lower_recent.starts_with("表") || lower_recent.starts_with("table ") ||
                           lower_recent.find("单位") != std::string::npos || lower_recent.find("unit:") != std::string::npos ||
                           lower_recent.find("units:") != std::string::npos;
    if (!heading.empty()) parts_.push_back(heading);
    if (recent_is_label && !recent_short_text.empty() && (parts_.empty() || parts_.back() != recent_short_text))
      parts_.push_back(recent_short_text);
    // A caption that repeats the heading or the preceding text is dropped. Heading "Trade" with
    // both text and caption "Table 2 Exports" gives "Trade / Table 2 Exports".
    push_distinct(parts_, caption_);
    label_ = join_parts(parts_, " / ");
    for (const auto* row : document_.select("tr", table, kMaxRows))
      if (!read_row(row)) break;
  }

 private:
  // Text of a cell that reaches into later rows, with the number of rows it still has to fill.
  struct Slot {
    std::string text;
    std::size_t rows_left = 0;
  };

  // False ends the table.
  bool read_row(const GumboNode* row) {
    // Ending the table does not withdraw excerpts given for earlier rows; it only stops reading
    // once the column layout can't be relied on.
    std::vector<const GumboNode*> cells;
    if (const auto* children = web::children_of(row))
      for (unsigned i = 0; i < children->length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i]);
        if (document_.is_removed(child)) continue;
        auto name = web::tag_name(child);
        if (name == "td" || name == "th") cells.push_back(child);
      }
    if (cells.empty()) return true;
    std::vector<std::size_t> colspans, rowspans;
    for (const auto* cell : cells) {
      auto colspan = parse_cell_span(cell, "colspan");
      auto rowspan = parse_cell_span(cell, "rowspan");
      if (!colspan || !rowspan) return false;
      colspans.push_back(*colspan);
      rowspans.push_back(*rowspan);
    }
    // A lone cell spanning several columns is a section title inside the table. The label is
    // rebuilt from parts_, not from label_, so sections replace each other: "Exports / 2022" is
    // followed by "Exports / 2023". Headers and row spans start afresh, and the next row may again
    // be taken as a header. A text of more than 100 characters ends the table instead.
    if (cells.size() == 1 && colspans[0] >= 2) {
      auto text = document_.normalized_text(cells[0]);
      if (core::count_scalars(text) > 100) return false;
      std::vector<std::string> parts;
      for (const auto& part : parts_) push_distinct(parts, part);
      push_distinct(parts, text);
      label_ = join_parts(parts, " / ");
      headers_.clear();
      slots_ = {};
      data_row_seen_ = false;
      return true;
    }
    // An empty optional is a free column, while an empty string is a column taken by a blank cell.
    // The gap check below depends on this difference.
    std::array<std::optional<std::string>, kMaxColumns> columns;
    // Columns held by cells from rows above are filled first, so this row's own cells move into
    // the free ones. A cell with rowspan 3 stores 2 here and so fills the next two rows.
    for (std::size_t c = 0; c < kMaxColumns; ++c) {
      if (slots_[c].rows_left == 0) continue;
      columns[c] = slots_[c].text;
      --slots_[c].rows_left;
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      while (next < kMaxColumns && columns[next]) ++next;
      if (next + colspans[i] > kMaxColumns) return false;
      // Only the first column is known to be free. A cell with colspan 2 may run into a column
      // carried down from above, and then the table ends.
      for (std::size_t c = next; c < next + colspans[i]; ++c)
        if (columns[c]) return false;
      auto text = document_.normalized_text(cells[i]);
      for (std::size_t c = next; c < next + colspans[i]; ++c) {
        columns[c] = text;
        if (rowspans[i] > 1) slots_[c] = {text, rowspans[i] - 1};
      }
      next += colspans[i];
    }
    std::size_t width = 0;
    for (std::size_t c = 0; c < kMaxColumns; ++c)
      if (columns[c]) width = c + 1;
    std::vector<std::string> values;
    // A gap means a carried cell lies beyond the end of this row's own cells. With one cell in
    // column 0 and a carried one in column 2, column 1 is free and the table ends.
    for (std::size_t c = 0; c < width; ++c) {
      if (!columns[c]) return false;
      values.push_back(*columns[c]);
    }
    if (width < 2) return true;

    // A th with scope "row" names its row, not a column, so it keeps the row from counting as a
    // header by its tags alone.
    bool all_th = std::all_of(cells.begin(), cells.end(), [](const GumboNode* cell) {
      auto scope = web::attribute(cell, "scope");
      return web::tag_name(cell) == "th" && scope != std::optional<std::string_view>("row");
    });
    bool header = all_th || web::has_ancestor(row, "thead");
    // For tables without header markup, a row before any header or data is taken as the header if
    // nothing after its first column looks like data and at least one of those cells is filled.
    // "Region | Sales | Cost" qualifies; "North | 12 | 15" is data.
    if (!header && !data_row_seen_ && headers_.empty()) {
      bool any_data = std::any_of(values.begin() + 1, values.end(), [](const std::string& v) { return is_data_like(v); });
      bool any_filled = std::any_of(values.begin() + 1, values.end(), [](const std::string& v) { return !v.empty(); });
      header = !any_data && any_filled;
    }
    if (header) {
      // Header rows in sequence are stacked, but one that follows data replaces the old headers.
      // "2023" with colspan 2 above "Q1" and "Q2" gives "2023 / Q1" and "2023 / Q2". A "Region"
      // cell spanning both rows stays "Region", since an equal value isn't added again.
      if (data_row_seen_) headers_.clear();
      if (headers_.empty()) headers_.assign(width, "");
      if (headers_.size() != width) return false;
      for (std::size_t c = 0; c < width; ++c) {
        std::vector<std::string> parts;
        if (!headers_[c].empty()) parts.push_back(headers_[c]);
        if (!values[c].empty() && values[c] != headers_[c]) parts.push_back(values[c]);
        headers_[c] = join_parts(parts, " / ");
      }
      data_row_seen_ = false;
      return true;
    }
    // Set before the row can be skipped, so that even an unused data row stops later rows from
    // being guessed as headers and makes the next header row start anew.
    data_row_seen_ = true;
    if (std::any_of(colspans.begin(), colspans.end(), [](std::size_t n) { return n != 1; })) return true;
    // Without headers only two-column rows make sense alone, as name and value. Wider ones give
    // nothing.
    if (headers_.empty()) {
      if (width == 2 && web::has_letter(values[0]) && !values[1].empty()) give(values[0] + " | " + values[1]);
      return true;
    }
    // A row of another width is skipped without ending the table, because its values could land
    // under the wrong headers.
    if (headers_.size() != width ||
        std::all_of(values.begin(), values.end(), [](const std::string& v) { return v.empty(); }))
      return true;
    auto pair = [&](std::size_t c) { return headers_[c].empty() ? values[c] : headers_[c] + ": " + values[c]; };
    std::vector<std::string> pairs;
    for (std::size_t c = 0; c < width; ++c)
      if (!values[c].empty()) pairs.push_back(pair(c));
    auto text = join_parts(pairs, " | ");
    // A row that fits stays whole, as in "Region: North | 2022: 12 | 2023: 15". A longer one is
    // split into one excerpt per headed column, each repeating the first cell: "Region: North |
    // 2023: 15". Without a first value the pieces would not say which row they belong to, so none
    // are given.
    if (core::count_scalars(text) + core::count_scalars(label_) + 3 <= kMaxExcerptChars) {
      give(text);
      return true;
    }
    if (values[0].empty()) return true;
    for (std::size_t c = 1; c < width; ++c)
      if (!headers_[c].empty() && !values[c].empty()) give(pair(0) + " | " + headers_[c] + ": " + values[c]);
    return true;
  }

  void give(const std::string& text) { pool_.add_candidate(label_, text, true); }

  const web::HtmlDocument& document_;
  ExcerptPool& pool_;
  std::string caption_;
  // Label parts that hold for the whole table; label_ adds the current section title to them.
  std::vector<std::string> parts_;
  std::string label_;
  std::vector<std::string> headers_;
  bool data_row_seen_ = false;
  std::array<Slot, kMaxColumns> slots_{};
};

bool has_descendant(const web::HtmlDocument& document, const GumboNode* node, std::string_view selector) {
  return document.select_first(selector, node) != nullptr;
}

// Walks the tree depth first with its own stack. `heading` labels the text that follows until the
// next heading, and `recent` holds the last short text as a possible title for a table right after
// it.
void walk_content(const web::HtmlDocument& document, const GumboNode* root, ExcerptPool& pool) {
  std::string heading, recent;
  std::vector<const GumboNode*> stack = {root};
  auto push_children = [&](const GumboNode* node) {
    // Pushed in reverse, so that children are popped in document order, which `heading` and
    // `recent` rely on.
    if (const auto* children = web::children_of(node))
      for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  };
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (document.is_removed(node)) continue;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
      auto text = web::collapse_whitespace(node->v.text.text);
      // Leaves `recent` alone, so whitespace between a title line and its table doesn't lose the
      // title.
      if (text.empty()) continue;
      pool.add_block_sentences(heading, text);
      recent = core::count_scalars(text) <= kShortText ? text : std::string();
      continue;
    }
    auto name = web::tag_name(node);
    if (name == "a") continue;
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      auto text = document.normalized_text(node);
      // An overlong heading clears the label, so the text below it doesn't stay under the previous
      // heading.
      heading = core::count_scalars(text) < 126 ? text : std::string();
      recent.clear();
      continue;
    }
    if (name == "p" || name == "li" || name == "dd" || name == "pre" || name == "blockquote") {
      // A block with nested blocks is opened instead of read whole. Otherwise an inner table would
      // be flattened into sentences, and nested items would be added as part of the outer text.
      if (has_descendant(document, node, "table, p, li")) {
        push_children(node);
        continue;
      }
      auto text = document.normalized_text(node);
      if (!text.empty()) pool.add_block_sentences(heading, text);
      recent = core::count_scalars(text) < 126 ? text : std::string();
      continue;
    }
    if (name == "table") {
      // A table around other tables is treated as layout: its content is walked like any other,
      // and TableReader gets only tables without inner ones.
      if (has_descendant(document, node, "table")) {
        push_children(node);
        continue;
      }
      TableReader(document, pool).read(node, heading, recent);
      recent.clear();
      continue;
    }
    push_children(node);
  }
}

}  // namespace

// Phrases are looked up only in the title and the first h1, so an article that mentions a captcha
// in its body isn't flagged for it. Password fields, challenge elements and paywall metadata count
// anywhere in the document.
bool detect_access_wall(const web::HtmlDocument& document, std::string_view title) {
  const auto* h1 = document.select_first("h1");
  auto combined = web::unicode_lower(std::string(title) + " " + (h1 ? document.normalized_text(h1) : std::string()));
  for (auto phrase : kWallPhrases)
    if (combined.find(phrase) != std::string::npos) return true;
  if (document.select_first(
          "input[type=password], #challenge-form, #cf-challenge-running, [data-sitekey], "
          "[itemprop=isAccessibleForFree][content=false]"))
    return true;
  // With case and whitespace removed, "isAccessibleForFree" : false matches in whatever way the
  // JSON is laid out, without parsing it.
  for (const auto* script : document.select("script[type='application/ld+json']")) {
    std::string compact;
    for (char c : web::unicode_lower(document.raw_text(script)))
      if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') compact += c;
    if (compact.find("\"isaccessibleforfree\":false") != std::string::npos ||
        compact.find("\"isaccessibleforfree\":\"false\"") != std::string::npos)
      return true;
  }
  return false;
}

std::expected<PageEvidence, web::HtmlRefusal> extract_page_evidence(std::string_view html, const core::Url& page_url,
                                                               const QueryProfile& profile, const web::HtmlLimits& limits) {
  PageEvidence evidence;
  auto parsed = web::HtmlDocument::parse(html, limits);
  if (!parsed) return std::unexpected(parsed.error());
  web::HtmlDocument& document = *parsed;
  if (const auto* title = document.select_first("title")) {
    auto text = document.normalized_text(title);
    if (!text.empty()) evidence.title = std::move(text);
  }
  // Has to run before the removal below, which would take out the forms and scripts that the check
  // looks at. A walled page is a successful result with a status but no title, links or excerpt;
  // only a parse refusal is returned as an error.
  if (detect_access_wall(document, evidence.title.value_or(""))) {
    evidence.title.reset();
    evidence.status = "access_limited";
    return evidence;
  }
  for (const auto* node : document.select(
           "head, script, style, nav, footer, aside, form, button, svg, template, noscript, iframe, dialog, "
           "[hidden], [inert], [aria-hidden=true], [style]"))
    if (is_hidden_element(node)) document.remove(node);
  // A removed ancestor hides the element already: select() skips its subtree.
  const GumboNode* root = document.select_first("main, [role=main]");
  if (!root) root = document.select_first("body");
  if (!root) root = document.document();

  std::vector<DocumentLink> links;
  std::vector<const GumboNode*> document_anchors;
  for (const auto* anchor : document.select("a[href]", root)) {
    auto target = document_link_target(anchor, page_url);
    if (!target) continue;
    document_anchors.push_back(anchor);
    if (links.size() >= 128) continue;
    auto href = target->href();
    auto text = document.normalized_text(anchor);
    if (href.size() > kMaxDocumentLinkBytes || text.empty()) continue;
    links.push_back({std::string(core::take_scalars(text, 140)), std::move(href)});
  }
  // The sort is stable, so links with equally many matching terms and years stay in page order.
  // The loop after it keeps the first three distinct URLs.
  std::stable_sort(links.begin(), links.end(), [&](const DocumentLink& a, const DocumentLink& b) {
    auto relevance = [&](const DocumentLink& link) {
      return count_contained(profile.terms, web::unicode_lower(link.title)) + count_contained(profile.years, link.title);
    };
    return relevance(a) > relevance(b);
  });
  for (const auto& link : links) {
    if (evidence.document_links.size() == 3) break;
    if (std::none_of(evidence.document_links.begin(), evidence.document_links.end(),
                     [&](const DocumentLink& kept) { return kept.url == link.url; }))
      evidence.document_links.push_back(link);
  }
  // Done after the link titles are read and before the walk, so that document links are reported
  // as links and not picked up again as page text.
  for (const auto* anchor : document.select("a", root))
    if (document_link_target(anchor, page_url)) document.remove(anchor);

  ExcerptPool pool(profile);
  walk_content(document, root, pool);
  evidence.excerpt = pool.select();
  if (!evidence.excerpt && !evidence.document_links.empty()) evidence.status = "document_links_only";
  return evidence;
}

std::vector<LinkCandidate> site_link_candidates(const web::HtmlDocument& document, const core::Url& page_url,
                                                const QueryProfile& profile, UrlKeySet& taken, std::size_t budget) {
  std::vector<LinkCandidate> candidates;
  const auto page_key = web::url_key(page_url);
  // The document is const here, so hidden links can't be removed beforehand; each anchor's
  // ancestors are checked instead. Links inside nav are kept, unlike in extract_page_evidence.
  for (const auto* anchor : document.select("a[href]", nullptr, budget)) {
    bool skipped = false;
    for (const GumboNode* up = anchor; up && !skipped; up = up->parent) {
      auto name = web::tag_name(up);
      auto aria = web::attribute(up, "aria-hidden");
      skipped = (up != anchor && (name == "script" || name == "noscript" || name == "template" || name == "footer")) ||
                web::attribute(up, "hidden").has_value() || (aria && *aria == "true");
    }
    if (skipped) continue;
    auto url = web::validate_public_page_url(core::trim_unicode(*web::attribute(anchor, "href")), &page_url);
    if (!url || !url_in_site_domains(profile.site_domains, *url)) continue;
    auto href = url->href();
    auto key = web::url_key(*url);
    if (href.size() > kMaxListedUrlBytes || key == page_key) continue;
    auto text = document.normalized_text(anchor);
    auto path = web::decoded_url_path(*url);
    // The decoded path is matched too, so a link without text, such as an image, can still qualify
    // through its URL.
    auto match_text = web::unicode_lower(text + " " + path);
    auto terms = count_contained(profile.terms, match_text);
    // "/news/2024/a" gives "news". For "/news" there is no second slash, and the resulting huge
    // length is cut by substr to the rest of the path.
    std::string first_segment = path.size() > 1 ? path.substr(1, path.find('/', 1) - 1) : std::string();
    bool section = is_publication_section_label(text) || is_publication_section_label(first_segment);
    if (terms == 0 && !section) continue;
    // Claimed only once the link has qualified, so an anchor with unhelpful text doesn't block a
    // later, better one to the same page. Keys already in the caller's set are skipped as well.
    if (!taken.insert(key).second) continue;
    LinkCandidate candidate;
    candidate.hit.title = text.empty() ? url->path : std::string(core::take_scalars(text, 160));
    candidate.hit.url = std::move(href);
    candidate.hit.read_note = terms > 0 ? "publisher_link" : "publisher_section";
    candidate.terms = terms;
    candidate.years = count_contained(profile.years, match_text);
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace velmora::web_search
