#pragma once
// Checks of a public page's response head and the turning of its body into
// bounded text. Pure functions; the fetcher and every reader share them.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "web_search/public_response.hpp"

namespace velmora::web_search {

inline constexpr std::size_t kPageTextLimit = 1'048'576;

// The one value of a header, trimmed; none when absent; a repeated header or
// one with bytes outside TAB and printable ASCII is refused, the refusal
// naming the header in lower case ("拒绝重复的 content-type 响应头").
core::Result<std::optional<std::string>> single_response_header(const PublicResponse& response,
                                                                std::string_view name);

// Only the identity coding and chunked transfer are accepted (nothing else
// was asked for), and exactly one Content-Type without a comma; returns it.
core::Result<std::string> check_page_response_headers(const PublicResponse& response);
// The same checks under the name the readers of single files use.
inline core::Result<std::string> check_response_encoding(const PublicResponse& response) {
  return check_page_response_headers(response);
}

// The media type: the text before the first ";", trimmed, ASCII lower-cased.
std::string media_type_of(std::string_view content_type);

enum class PageContentKind { html, text };
// "html" for HTML and XHTML, "text" for plain text, CSS, Markdown, JSON and
// scripts; none for anything else.
std::optional<PageContentKind> classify_page_content_type(std::string_view content_type);
std::string_view page_content_kind_name(PageContentKind kind);

struct PageText {
  std::string text;
  bool truncated = false;
};
// UTF-8 with invalid sequences replaced, cut to 1 MiB on a character boundary.
PageText page_bytes_to_text(std::string_view bytes, bool truncated);

}  // namespace velmora::web_search
