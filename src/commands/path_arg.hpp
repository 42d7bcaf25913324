#pragma once
// A command argument that names a local path. The system reads a path up to
// its first NUL, so a NUL inside one would silently name another file
// ("keep.txt\0.png" is "keep.txt"): its JSON form (the codec below, the one
// path reader) refuses such a text before any handler sees it, at the top
// of the arguments or nested in lists and records alike. Handlers take
// `const PathArg&` wherever the front end hands them a path.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_traits.hpp"
#include "core/json/messages.hpp"

namespace velmora::commands {

struct PathArg {
  std::string text;

  operator std::string_view() const { return text; }
  const std::string& str() const { return text; }
};

// The text of an optional path argument.
inline std::optional<std::string> path_text(std::optional<PathArg> path) {
  if (!path) return std::nullopt;
  return std::move(path->text);
}

// The texts of a list of path arguments.
inline std::vector<std::string> path_texts(std::vector<PathArg> paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (PathArg& path : paths) texts.push_back(std::move(path.text));
  return texts;
}

// Why a path argument holding a NUL is refused.
inline constexpr std::string_view kNulInPathText = "a path must not contain the character U+0000";

}  // namespace velmora::commands

namespace velmora::core {

template <>
struct JsonCodec<commands::PathArg> {
  template <class Reader>
  static JsonDecoded<> decode(Reader& reader, commands::PathArg& out) {
    auto token = reader.next_token();
    if (!token) return std::unexpected(std::move(token.error()));
    if (token->kind != JsonTokenKind::String) return reader.fail(json_detail::invalid_type(*token, "a string"));
    if (token->text.find('\0') != std::string_view::npos) return reader.fail(std::string(commands::kNulInPathText));
    out.text.assign(token->text);
    return {};
  }
  static Json encode(const commands::PathArg& path) { return Json(path.text); }
};

}  // namespace velmora::core
