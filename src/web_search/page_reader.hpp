#pragma once
// Reading one search hit's page: fetched through the guard inside the search
// scope, only ordinary HTML or plain text, decoded by its declared charset,
// kept within 1 MiB (cut at the last complete block), turned into evidence.
// It never fails: a page that cannot be read keeps the hit with a note.
#include <optional>
#include <string>
#include <string_view>

#include "web_search/public_fetch.hpp"
#include "web_search/search_types.hpp"

namespace velmora::web_search {

inline constexpr std::size_t kReadBodyLimit = 1'048'576;

WebSearchHit read_search_result_page(const PublicGuard& guard, WebSearchHit hit, const QueryProfile& profile,
                                     Deadline deadline = std::nullopt);

// The body as text in its declared (header, else meta) charset; nothing for
// PDF and ZIP bodies, unknown charsets, undecodable bytes and control
// characters.
std::optional<std::string> decode_page_text(std::string_view body, std::string_view content_type, bool html,
                                            bool truncated);

std::optional<std::string> charset_from_text(std::string_view lower_text);

}  // namespace velmora::web_search
