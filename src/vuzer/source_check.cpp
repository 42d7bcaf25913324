/*
 * Accepts or refuses model source by rules on its token sequence, and returns accepted text with a
 * unit declaration in it. The source passes a size test, the tokenizer, the call check and the
 * units rule in that order, and the first failure decides the message. Tokens are views into the
 * caller's text, which must outlive them.
 */
#include "vuzer/source_check.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace velmora::vuzer {
namespace {

constexpr std::array<std::string_view, 6> kUnitNames = {"m", "cm", "mm", "um", "in", "ft"};
// A character outside this set, such as a brace, < or @, stops the tokenizer unless it stands in a
// string or comment.
constexpr std::string_view kPunctuation = ".,:;|=()[]+-*/";

// Calls a pure geometry model may make; anything else must be defined in the source.
constexpr std::array<std::string_view, 78> kAllowedCalls = {
    "units", "box", "cyl", "cylinder", "cone", "sphere", "torus", "revolve", "arc_tube", "tube", "extrude2d",
    "pipe", "gear", "loft", "thread", "sweep", "text3d", "add", "union", "cut", "sub", "diff", "intersect",
    "bevel", "shell", "extrude", "inset", "subsurf", "subdiv", "move", "translate", "rot", "rotate", "scale",
    "align_z0", "align", "on", "place_on", "mirror", "pattern_linear", "pattern_radial", "array", "radial", "mat",
    "material", "color", "decimate", "lod", "smooth", "flat", "solidify", "deform", "unwrap", "uv", "remesh",
    "bisect", "group", "inst", "range", "sqrt", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "abs",
    "deg", "rad", "bezier", "nurbs", "clearance", "section", "checkpoint", "rollback", "undo", "del"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Comments and white space yield no token, and strings keep their quotes, so a name inside a
// string is not mistaken for an identifier.
core::Result<std::vector<std::string_view>> tokenize(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '#') {
      const auto end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (is_letter(c)) {
      std::size_t j = i + 1;
      while (j < text.size() && (is_letter(text[j]) || core::is_ascii_digit(text[j]))) ++j;
      tokens.push_back(text.substr(i, j - i));
      i = j;
    } else if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      // The other kind of quote may appear inside. Refusing backslashes means the first matching
      // quote ends the string, with no escapes to interpret.
      while (j < text.size() && text[j] != c) {
        if (text[j] == '\n' || text[j] == '\r' || text[j] == '\\') return core::fail(std::string(kStringText));
        ++j;
      }
      if (j >= text.size()) return core::fail(std::string(kStringText));
      tokens.push_back(text.substr(i, j + 1 - i));
      i = j + 1;
    } else if (core::is_ascii_digit(c) || kPunctuation.find(c) != std::string_view::npos) {
      // Digits are single tokens, so 12.5 becomes four. In 2box( the name box is still split off
      // and its call checked.
      tokens.push_back(text.substr(i, 1));
      ++i;
    } else {
      char32_t scalar = 0;
      const std::size_t length = core::decode_scalar_lossy(text, i, scalar);
      // A real U+FFFD takes three bytes in UTF-8, so length 1 marks a malformed byte; it is
      // replaced to keep the message valid text.
      const std::string shown = scalar == 0xFFFD && length == 1 ? "\uFFFD" : std::string(text.substr(i, length));
      return core::fail(std::string(kCharacterText) + shown);
    }
  }
  return tokens;
}

bool is_quoted_unit(std::string_view token) {
  if (token.size() < 2 || (token.front() != '"' && token.front() != '\'')) return false;
  return std::ranges::find(kUnitNames, token.substr(1, token.size() - 2)) != kUnitNames.end();
}

// Definitions are gathered in a pass of their own, so a function may be called above the line that
// defines it.
core::Result<void> check_calls(const std::vector<std::string_view>& tokens) {
  std::unordered_set<std::string_view> defined;
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (tokens[i] == "def" && tokens[i + 2] == "(") defined.insert(tokens[i + 1]);
  }
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string_view name = tokens[i];
    // A name directly before a parenthesis counts as a call. This includes the name in a def
    // header, and keywords: return (x) is refused unless return itself is defined.
    if (tokens[i + 1] != "(" || !is_letter(name.front())) continue;
    // The name load is refused in any letter case, even when the source defines it. Other names
    // match by exact case, so Box( fails unless defined.
    const bool allowed = !core::equals_ignore_ascii_case(name, "load") &&
                         (std::ranges::find(kAllowedCalls, name) != kAllowedCalls.end() || defined.contains(name));
    if (!allowed) return core::fail("本地模型只允许几何运算，不支持 " + std::string(name) + "()。");
  }
  return {};
}

}  // namespace

core::Result<std::string> check_vuzer_source(std::string_view source) {
  if (core::trim_unicode(source).empty() || source.size() > kMaxSourceBytes ||
      source.find('\0') != std::string_view::npos) {
    return core::fail(std::string(kSourceSizeText));
  }
  auto tokens = tokenize(source);
  VELMORA_TRY(tokens);
  auto calls = check_calls(*tokens);
  VELMORA_TRY(calls);
  const auto units = std::ranges::count(*tokens, std::string_view("units"));
  if (units > 0) {
    const auto& t = *tokens;
    // The size test guards t[3]. One declaration must open the source, so units("mm") after
    // another statement fails, as does a second use of the name.
    const bool first = units == 1 && t.size() > 3 && t[0] == "units" && t[1] == "(" && is_quoted_unit(t[2]) && t[3] == ")";
    if (!first) return core::fail(std::string(kUnitsText));
    return std::string(source);
  }
  // The prefix takes 12 bytes, so source without units may hold at most 65,524.
  if (source.size() > kMaxSourceBytes - kUnitsPrefix.size()) return core::fail(std::string(kPrefixedTooLongText));
  return std::string(kUnitsPrefix) + std::string(source);
}

}  // namespace velmora::vuzer
