#pragma once
// Public reference pictures for a chat: found by a Wikimedia Commons search
// for a keyword, or on the web pages the user names (social previews,
// responsive, lazy-loaded, main and article pictures), then downloaded one
// after another and stored once each. Every request goes through the
// guarded public fetcher.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/reference_records.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "core/url.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::shell {
class AppHandle;
}
namespace velmora::web_search {
struct WebSearchEnvironment;
}

namespace velmora::agent {

inline constexpr std::size_t kMaxReferenceQueryScalars = 500;
inline constexpr std::uint64_t kMaxReferenceImageCount = 30;
inline constexpr std::size_t kMaxReferenceSourcePages = 12;
inline constexpr std::uint64_t kMaxCommonsResults = 50;
inline constexpr std::size_t kMaxCandidatesPerPage = 12;
inline constexpr std::size_t kExtraCandidatesPerPage = 3;
inline constexpr std::size_t kMaxPageCandidateTitleScalars = 160;
inline constexpr std::size_t kCommonsAnswerLimit = 1'048'576;
inline constexpr std::size_t kSourcePageLimit = 2'097'152;
inline constexpr std::string_view kChatReferencesFolder = "chat-references";
inline constexpr std::string_view kReferenceValidationText = "请提供关键词、1–30 张图片数量及最多 12 个来源页";
inline constexpr std::string_view kNoReferenceImageText = "没有找到可下载的公开图片";

// The address a source set offers at its greatest density or width; the
// later of equals. Empty when no piece names one.
std::string pick_source_set_address(std::string_view srcset);

// The candidates of one page's HTML, at most `cap`, rule by rule; none when
// its markup is beyond the parse limits.
std::vector<ReferenceImageCandidate> page_reference_candidates(std::string_view html, const core::Url& page_url,
                                                               std::size_t cap);

core::Result<std::vector<ChatReferenceImage>> collect_reference_images(
    const web_search::WebSearchEnvironment& environment, const std::filesystem::path& folder,
    const platform::KeptFromChildren& kept, std::string_view query, std::uint64_t count,
    const std::vector<std::string>& source_urls, core::Random& random);

// The command's body: the folder is chat-references in the web image cache.
core::Result<std::vector<ChatReferenceImage>> collect_chat_reference_images(const shell::AppHandle& app,
                                                                            const std::string& query,
                                                                            std::uint64_t count,
                                                                            const std::vector<std::string>& source_urls);

}  // namespace velmora::agent
