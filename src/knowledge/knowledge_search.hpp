#pragma once
// The knowledge search: the lines of chosen knowledge files that best match
// a free-text query, at most six, best first, with the ids of the files that
// could not be read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record_table.hpp"
#include "core/result.hpp"

namespace velmora::knowledge {

inline constexpr std::uint64_t kMaxSearchLimit = 6;
inline constexpr std::size_t kMaxQueryChars = 256;
inline constexpr std::size_t kWindowChars = 600;
inline constexpr std::size_t kWindowStepChars = 344;

struct KnowledgeSearchMatch {
  std::string file_id;
  std::string file_name;
  std::string excerpt;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::uint64_t score = 0;  // ranks the matches; not part of the answer
};

struct KnowledgeSearchResult {
  std::vector<KnowledgeSearchMatch> matches;
  std::vector<std::string> unavailable_file_ids;
};

// Takes knowledge_base_lock() while it reads each file, not while it scores;
// searches run one at a time (they share their buffers).
core::Result<KnowledgeSearchResult> search_knowledge_files(const std::filesystem::path& base,
                                                           std::span<const std::string> file_ids,
                                                           std::string_view query,
                                                           std::optional<std::uint64_t> limit);

// The first 600 characters of `text`, trimmed (all of it, trimmed, when shorter).
std::string_view leading_excerpt(std::string_view text);

}  // namespace velmora::knowledge

namespace velmora::core {

template <>
struct JsonRecord<knowledge::KnowledgeSearchMatch> {
  using R = knowledge::KnowledgeSearchMatch;
  static constexpr std::string_view name = "KnowledgeSearchMatch";
  static constexpr auto fields = std::tuple{
      field("fileId", &R::file_id),
      field("fileName", &R::file_name),
      field("excerpt", &R::excerpt),
      field("lineStart", &R::line_start),
      field("lineEnd", &R::line_end)};
};

template <>
struct JsonRecord<knowledge::KnowledgeSearchResult> {
  using R = knowledge::KnowledgeSearchResult;
  static constexpr std::string_view name = "KnowledgeSearchResult";
  static constexpr auto fields = std::tuple{
      field("matches", &R::matches),
      field("unavailableFileIds", &R::unavailable_file_ids, default_if_missing | skip_if_empty)};
};

}  // namespace velmora::core
