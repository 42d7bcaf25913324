/*
 * Checks how listing options become a WHERE clause with its bound values, a page limit and offset,
 * and a sort expression. Everything is compared as text and no database is opened. The clause
 * cases share one parameterized test: each gives options, the conditions expected after a fixed
 * start, and the values in the order of their placeholders.
 */
#include <gtest/gtest.h>

#include "library/asset_filter.hpp"

namespace velmora::library {
namespace {

// Its single placeholder takes the library id, which is why each expected value list starts with
// that id, "default" when the options name none.
constexpr std::string_view kBase = "WHERE deleted_at IS NULL AND COALESCE(davore_visible, 1) = 1 AND library_id = ?";

// A number is marked with "#", so a bound 3 reads "#3" and cannot pass for the text "3". A value
// of another kind reads "?", which no case expects.
std::string text_of(const sqlite::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return "#" + std::to_string(*number);
  return "?";
}

std::vector<std::string> texts(const AssetFilter& filter) {
  std::vector<std::string> out;
  for (const auto& value : filter.values) out.push_back(text_of(value));
  return out;
}

// The conditions and the values have to be changed together: each "?" added to the text needs its
// value at the same position in the list.
struct FilterCase {
  const char* name;
  AssetListOptions options;
  std::string conditions;  // what follows the three fixed conditions
  std::vector<std::string> values;
};

class AssetFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(AssetFilterTest, BuildsClauseAndValues) {
  const FilterCase& c = GetParam();
  const AssetFilter filter = build_asset_filter(c.options);
  EXPECT_EQ(filter.clause, std::string(kBase) + c.conditions);
  EXPECT_EQ(texts(filter), c.values);
}

// Lets a case set just the options it is about, inside an expression; the others keep their
// defaults.
AssetListOptions with(auto setter) {
  AssetListOptions options;
  setter(options);
  return options;
}

// Six columns, each with its own placeholder, so the same pattern is expected six times among the
// values.
const std::string kLike =
    " AND id IN (SELECT asset_id FROM asset_fts WHERE file_name LIKE ? ESCAPE '\\' OR note LIKE ? ESCAPE '\\' OR "
    "tags LIKE ? ESCAPE '\\' OR ai_tags LIKE ? ESCAPE '\\' OR content LIKE ? ESCAPE '\\' OR source_url LIKE ? "
    "ESCAPE '\\')";
// The outer parentheses matter because the "retryable" case puts NOT in front: without them NOT
// would cover just the part before OR.
const std::string kAnalyzed =
    "(COALESCE(json_array_length(json_extract(metadata_json, '$.inspirationProfile.aiTags')), 0) > 0 OR "
    "COALESCE(json_extract(metadata_json, '$.inspirationProfile.analysisVersion'), 0) >= 2)";

// Two characters go to LIKE, counted as characters: 猫咪 has six bytes and still takes that way. The
// longer keywords become one quoted phrase for MATCH with inner quotes doubled, so the OR in a
// keyword is searched as a word and is not an operator.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetFilterTest,
    ::testing::Values(
        FilterCase{"nothing_set", {}, "", {"default"}},
        FilterCase{"library_untrimmed", with([](auto& o) { o.library_id = " lib "; }), "", {" lib "}},
        FilterCase{"blank_folder_ids_fall_back", with([](auto& o) {
                     // Both entries are blank, so the list counts as not given and the single
                     // folder is used, trimmed to "f1".
                     o.folder_ids = std::vector<std::string>{" ", ""};
                     o.folder_id = " f1 ";
                   }),
                   " AND folder_id = ?", {"default", "f1"}},
        FilterCase{"folder_ids_win", with([](auto& o) {
                     // Entries are trimmed and blank ones dropped, but repeats stay: four entries
                     // leave a, b, a and three placeholders. The "all" below is then not looked
                     // at.
                     o.folder_ids = std::vector<std::string>{" a ", "", "b", "a"};
                     o.folder_id = "all";
                   }),
                   " AND folder_id IN (?,?,?)", {"default", "a", "b", "a"}},
        FilterCase{"all_with_spaces", with([](auto& o) { o.folder_id = "  all "; }),
                   " AND (folder_id IS NULL OR folder_id = '')", {"default"}},
        FilterCase{"All_is_a_folder", with([](auto& o) { o.folder_id = "All"; }), " AND folder_id = ?",
                   {"default", "All"}},
        FilterCase{"type_rating_quick", with([](auto& o) {
                     // A rating of -1 and a quick access of false are real values to filter by,
                     // bound as -1 and 0; only an unset option leaves its condition out.
                     o.file_type = " image ";
                     o.rating = -1;
                     o.quick_access = false;
                   }),
                   " AND file_type = ? AND rating = ? AND COALESCE(json_extract(metadata_json, '$.isQuickAccess'), 0) = ?",
                   {"default", "image", "#-1", "#0"}},
        FilterCase{"analyzed", with([](auto& o) { o.inspiration_status = " analyzed"; }), " AND " + kAnalyzed,
                   {"default"}},
        FilterCase{"retryable", with([](auto& o) { o.inspiration_status = "retryable"; }),
                   " AND NOT " + kAnalyzed +
                       " AND json_type(metadata_json, '$.inspirationAnalysisFailure') IS NOT NULL AND "
                       "COALESCE(json_extract(metadata_json, '$.inspirationAnalysisFailure.attempts'), 0) < 3",
                   {"default"}},
        FilterCase{"Analyzed_capital_adds_nothing", with([](auto& o) { o.inspiration_status = "Analyzed"; }), "",
                   {"default"}},
        FilterCase{"two_characters_use_like", with([](auto& o) { o.keyword = " 猫咪 "; }), kLike,
                   {"default", "%猫咪%", "%猫咪%", "%猫咪%", "%猫咪%", "%猫咪%", "%猫咪%"}},
        FilterCase{"like_escapes", with([](auto& o) { o.keyword = "%_"; }), kLike,
                   {"default", "%\\%\\_%", "%\\%\\_%", "%\\%\\_%", "%\\%\\_%", "%\\%\\_%", "%\\%\\_%"}},
        FilterCase{"three_characters_match", with([](auto& o) { o.keyword = "50%_a\\b"; }),
                   " AND id IN (SELECT asset_id FROM asset_fts WHERE asset_fts MATCH ?)", {"default", "\"50%_a\\b\""}},
        FilterCase{"quotes_doubled", with([](auto& o) { o.keyword = "say \"hi\" OR x"; }),
                   " AND id IN (SELECT asset_id FROM asset_fts WHERE asset_fts MATCH ?)",
                   {"default", "\"say \"\"hi\"\" OR x\""}},
        FilterCase{"tags_all_required", with([](auto& o) { o.tags = std::vector<std::string>{"t1", " t2", "t1"}; }),
                   " AND id IN (SELECT asset_id FROM asset_tags WHERE tag_id IN (?,?,?) GROUP BY asset_id HAVING "
                   "COUNT(DISTINCT tag_id) = ?)",
                   {"default", "t1", " t2", "t1", "#3"}}),
    [](const ::testing::TestParamInfo<FilterCase>& param_info) { return std::string(param_info.param.name); });

// The backslash has to be escaped before the wildcards. Done last, it would also double the
// backslashes just put before "%" and "_", and these would be wildcards again.
TEST(AssetFilter, LikePatternEscapesInOrder) {
  EXPECT_EQ(like_contains_pattern("50%_a\\b"), "%50\\%\\_a\\\\b%");
}

// No limit means 200, and a given one is held between 1 and 1000, so 0 becomes 1 and 5000 becomes
// 1000. A negative offset becomes 0.
TEST(AssetPaging, LimitAndOffsetRules) {
  EXPECT_EQ(asset_page_limit(std::nullopt), 200);
  EXPECT_EQ(asset_page_limit(0), 1);
  EXPECT_EQ(asset_page_limit(-5), 1);
  EXPECT_EQ(asset_page_limit(5000), 1000);
  EXPECT_EQ(asset_page_offset(-3), 0);
  EXPECT_EQ(asset_page_offset(7), 7);
}

// The key is trimmed but compared with its case, so FILE_NAME_ASC falls back to the newest first.
// Each expression ends with the id, which keeps rows with equal names or times in a fixed order
// from page to page.
TEST(AssetSort, TrimmedExactKeysElseNewestFirst) {
  EXPECT_EQ(asset_sort_expression(std::string(" file_name_asc ")), "file_name COLLATE NOCASE ASC, id ASC");
  EXPECT_EQ(asset_sort_expression(std::string("FILE_NAME_ASC")), "created_at DESC, imported_at DESC, id DESC");
  EXPECT_EQ(asset_sort_expression(std::string("created_at_desc")), "created_at DESC, imported_at DESC, id DESC");
  EXPECT_EQ(asset_sort_expression(std::nullopt), "created_at DESC, imported_at DESC, id DESC");
}

}  // namespace
}  // namespace velmora::library
