/*
 * Checks a fetched page's headers and turns its bytes into bounded text.
 * check_page_response_headers reads each header through single_response_header and hands back the
 * content type, which classify_page_content_type reduces to a kind; page_bytes_to_text works on
 * the body alone.
 */
#include "web_search/response_checks.hpp"

#include "core/text.hpp"
#include "core/utf8_cut.hpp"

namespace velmora::web_search {

// An absent header is a success holding nullopt, so callers decide whether it is required. Repeats
// fail even when their values agree.
core::Result<std::optional<std::string>> single_response_header(const PublicResponse& response,
                                                                std::string_view name) {
  auto values = header_values(response, name);
  if (values.empty()) return std::optional<std::string>{};
  if (values.size() > 1) return core::fail("拒绝重复的 " + core::ascii_lower(name) + " 响应头");
  for (char c : values.front()) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return core::fail("无效的 " + core::ascii_lower(name) + " 响应头");
  }
  return std::optional<std::string>(std::string(core::trim_unicode(values.front())));
}

core::Result<std::string> check_page_response_headers(const PublicResponse& response) {
  constexpr std::string_view kUnnegotiated = "服务器返回了未协商的内容或传输编码";
  auto encoding = single_response_header(response, "content-encoding");
  VELMORA_TRY(encoding);
  // Only an absent or identity encoding passes, because nothing here decompresses a body.
  if (*encoding && !core::equals_ignore_ascii_case(**encoding, "identity")) return core::fail(std::string(kUnnegotiated));
  auto transfer = single_response_header(response, "transfer-encoding");
  VELMORA_TRY(transfer);
  if (*transfer && !core::equals_ignore_ascii_case(**transfer, "chunked")) return core::fail(std::string(kUnnegotiated));
  auto type = single_response_header(response, "content-type");
  VELMORA_TRY(type);
  if (!*type) return core::fail("缺少 Content-Type 响应头");
  // A comma can mean several values joined in one header, as in "text/html, text/plain", which
  // leaves the type undecided.
  if ((*type)->find(',') != std::string::npos) return core::fail("模糊的 Content-Type 响应头");
  return **type;
}

// "Text/HTML; charset=utf-8" becomes "text/html"; without a semicolon the whole value is used.
std::string media_type_of(std::string_view content_type) {
  return core::ascii_lower(core::trim_unicode(content_type.substr(0, content_type.find(';'))));
}

std::optional<PageContentKind> classify_page_content_type(std::string_view content_type) {
  auto media = media_type_of(content_type);
  if (media == "text/html" || media == "application/xhtml+xml") return PageContentKind::html;
  if (media == "text/plain" || media == "text/css" || media == "text/markdown" || media == "text/javascript" ||
      media == "application/json" || media == "application/javascript")
    return PageContentKind::text;
  return std::nullopt;
}

std::string_view page_content_kind_name(PageContentKind kind) { return kind == PageContentKind::html ? "html" : "text"; }

PageText page_bytes_to_text(std::string_view bytes, bool truncated) {
  PageText page{core::utf8_lossy(bytes), truncated};
  // Measured after decoding, since a replacement character takes three bytes and can make the text
  // longer than the input. The cut falls on a character boundary, and a truncation reported by the
  // caller is kept.
  if (page.text.size() > kPageTextLimit) {
    page.text.resize(core::take_bytes_on_boundary(page.text, kPageTextLimit).size());
    page.truncated = true;
  }
  return page;
}

}  // namespace velmora::web_search
