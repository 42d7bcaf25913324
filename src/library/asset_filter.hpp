#pragma once
// Turns AssetListOptions into the WHERE clause of an `assets` query with its
// bound values, plus the order and paging rules of listing. The statement
// text varies only with the number of folder and tag ids, which are bound
// one placeholder each.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/asset_records.hpp"
#include "sqlite/statement.hpp"

namespace velmora::library {

struct AssetFilter {
  std::string clause;  // begins "WHERE "; always has at least three conditions
  std::vector<sqlite::Value> values;
};

AssetFilter build_asset_filter(const AssetListOptions& options);

// The ORDER BY expression for the (trimmed, case-sensitive) sort key.
std::string_view asset_sort_expression(const std::optional<std::string>& sort);

// 200 when absent, else clamped to 1..1000.
std::int64_t asset_page_limit(const std::optional<std::int64_t>& limit);
// The offset when above 0, else 0.
std::int64_t asset_page_offset(const std::optional<std::int64_t>& offset);

// The analysed condition over an item's JSON, shared by the filter and the counts.
inline constexpr std::string_view kAnalyzedCondition =
    "(COALESCE(json_array_length(json_extract(metadata_json, '$.inspirationProfile.aiTags')), 0) > 0 OR "
    "COALESCE(json_extract(metadata_json, '$.inspirationProfile.analysisVersion'), 0) >= 2)";

// "%" + keyword with \ % _ escaped by a backslash + "%".
std::string like_contains_pattern(std::string_view keyword);
// The keyword as one FTS5 phrase: in double quotes, inner double quotes doubled.
std::string fts_phrase(std::string_view keyword);

}  // namespace velmora::library
