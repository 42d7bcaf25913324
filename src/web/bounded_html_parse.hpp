#pragma once
// gumbo's parse held within limits: the one way HTML text becomes a tree.
//
// Every block the parser asks for comes from the parse's own memory, which
// counts it. Past the memory or node limit, past the nesting depth or past
// the deadline, the parse is abandoned where it stands (a jump out of the
// allocation that noticed it) and everything it held is freed at once; the
// page is then one this program does not read. gumbo keeps no list of parse
// errors here (each entry would copy the whole stack of open elements), so
// its memory grows with the page; with the depth bounded, so does its time,
// as its scans of the open elements are as long as the nesting.
#include <gumbo.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::web {

struct HtmlLimits {
  // Everything the parser holds at one time: nodes, texts, attributes and
  // its work buffers, with their bookkeeping.
  std::size_t memory_bytes = std::size_t{48} << 20;
  // Nodes of every kind alive at one time (elements, texts, comments).
  std::size_t nodes = 250'000;
  // Nodes on the way from the document down to any node, both counted.
  std::size_t depth = 1'024;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Why a page did not become a tree.
enum class HtmlRefusal { memory, nodes, depth, deadline };
std::string_view html_refusal_text(HtmlRefusal refusal);

class ParserMemory;

// One parsed page: its text, the tree gumbo built over it and the memory
// behind both. The tree points into the text, so the three live and die
// together.
class ParsedHtml {
 public:
  static std::expected<std::unique_ptr<ParsedHtml>, HtmlRefusal> parse(std::string_view html,
                                                                       const HtmlLimits& limits);
  ParsedHtml(const ParsedHtml&) = delete;
  ParsedHtml& operator=(const ParsedHtml&) = delete;
  ~ParsedHtml();

  const GumboOutput& output() const { return *output_; }
  // The most the parser held at one time, in bytes.
  std::size_t peak_bytes() const;

 private:
  ParsedHtml(std::string text, const HtmlLimits& limits);

  std::string text_;
  std::unique_ptr<ParserMemory> memory_;
  GumboOutput* output_ = nullptr;
};

}  // namespace velmora::web
