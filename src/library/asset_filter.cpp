/*
 * Turns listing options into SQL condition texts and a list of bound values, which are kept in
 * step. Placeholders are plain "?", so SQLite matches them by position: a value must be appended
 * in the order its "?" appears in the finished clause. build_asset_filter runs the steps in a
 * fixed order, the helpers append to the same two lists, and the texts are joined with AND at the
 * end. Blank or unknown options add nothing, so they widen the result instead of emptying it.
 * Sorting and paging are separate functions without shared state.
 */
#include "library/asset_filter.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "library/item_fields.hpp"

namespace velmora::library {

namespace {

// A list with at least one non-blank id wins over the single folder_id; a list of blanks only
// falls through to it. With neither, folders are not restricted.
void add_folder_condition(const AssetListOptions& options, std::vector<std::string>& conditions,
                          std::vector<sqlite::Value>& values) {
  // These views borrow from the strings in `options`; the ids are copied only when bound.
  std::vector<std::string_view> folder_ids;
  if (options.folder_ids) {
    for (const std::string& id : *options.folder_ids) {
      const std::string_view trimmed = core::trim_unicode(id);
      if (!trimmed.empty()) folder_ids.push_back(trimmed);
    }
  }
  if (!folder_ids.empty()) {
    conditions.push_back("folder_id IN (" + sqlite::placeholder_list(folder_ids.size()) + ")");
    for (std::string_view id : folder_ids) values.emplace_back(std::string(id));
    return;
  }
  if (!options.folder_id) return;
  const std::string_view folder_id = core::trim_unicode(*options.folder_id);
  if (folder_id.empty()) return;
  // This word selects the assets without a folder, stored as NULL or ''. It has this meaning only
  // here: inside folder_ids it is compared as an ordinary id.
  if (folder_id == "all") {
    conditions.emplace_back("(folder_id IS NULL OR folder_id = '')");
    return;
  }
  conditions.emplace_back("folder_id = ?");
  values.emplace_back(std::string(folder_id));
}

// Binds no values, so it can stand anywhere between the steps that do. Apart from "analyzed", each
// status is the negated analysed condition narrowed by the recorded failure.
void add_inspiration_condition(std::string_view status, std::vector<std::string>& conditions) {
  if (status == "analyzed") {
    conditions.emplace_back(kAnalyzedCondition);
    return;
  }
  std::string_view rest;
  if (status == "unprocessed") {
    // json_type gives SQL NULL only when the key is absent; a stored JSON null gives the text
    // 'null' and so counts as a recorded failure.
    rest = " AND json_type(metadata_json, '$.inspirationAnalysisFailure') IS NULL";
  } else if (status == "retryable") {
    // The limit of 3 must agree with the "skipped" branch, so that a failure falls on one side: 2
    // attempts are retryable, 3 are skipped. A failure without an attempts number counts as 0 and
    // stays retryable.
    rest =
        " AND json_type(metadata_json, '$.inspirationAnalysisFailure') IS NOT NULL AND "
        "COALESCE(json_extract(metadata_json, '$.inspirationAnalysisFailure.attempts'), 0) < 3";
  } else if (status == "skipped") {
    rest = " AND COALESCE(json_extract(metadata_json, '$.inspirationAnalysisFailure.attempts'), 0) >= 3";
  } else {
    return;
  }
  // NOT binds tighter than AND, and kAnalyzedCondition carries its own parentheses, so the
  // negation covers its whole OR and nothing of `rest`.
  conditions.push_back("NOT " + std::string(kAnalyzedCondition) + std::string(rest));
}

void add_keyword_condition(std::string_view keyword, std::vector<std::string>& conditions,
                           std::vector<sqlite::Value>& values) {
  // SQLite's query texts end at U+0000 (an FTS5 phrase would be cut short,
  // a LIKE pattern would shrink to "%"), so such a keyword is compared as a
  // whole by instr, which counts bytes.
  if (keyword.find('\0') != std::string_view::npos) {
    // The subselect names the lowered keyword once, so one bound value serves all six columns.
    conditions.emplace_back(
        "id IN (SELECT asset_id FROM asset_fts, (SELECT lower(?) AS needle) WHERE "
        "instr(lower(file_name), needle) > 0 OR instr(lower(note), needle) > 0 OR "
        "instr(lower(tags), needle) > 0 OR instr(lower(ai_tags), needle) > 0 OR "
        "instr(lower(content), needle) > 0 OR instr(lower(source_url), needle) > 0)");
    values.emplace_back(std::string(keyword));
    return;
  }
  // A trigram needs three characters; shorter keywords scan the index's text.
  if (core::count_scalars(keyword) >= 3) {
    conditions.emplace_back("id IN (SELECT asset_id FROM asset_fts WHERE asset_fts MATCH ?)");
    // Bound as a quoted phrase, so that words such as OR or a * in the keyword are searched for
    // and not read as query syntax.
    values.emplace_back(fts_phrase(keyword));
    return;
  }
  conditions.emplace_back(
      "id IN (SELECT asset_id FROM asset_fts WHERE file_name LIKE ? ESCAPE '\\' OR note LIKE ? ESCAPE '\\' OR "
      "tags LIKE ? ESCAPE '\\' OR ai_tags LIKE ? ESCAPE '\\' OR content LIKE ? ESCAPE '\\' OR "
      "source_url LIKE ? ESCAPE '\\')");
  const std::string pattern = like_contains_pattern(keyword);
  // One value for each of the six LIKE placeholders above; a column added there needs another
  // round here.
  for (int i = 0; i < 6; ++i) values.emplace_back(pattern);
}

}  // namespace

// The backslash works only together with ESCAPE '\' in the statement. For example 5%_a becomes
// %5\%\_a%, which finds the literal text 5%_a.
std::string like_contains_pattern(std::string_view keyword) {
  std::string pattern = "%";
  for (char c : keyword) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// For example a"b becomes "a""b", which FTS5 reads back as the one string a"b.
std::string fts_phrase(std::string_view keyword) {
  std::string phrase = "\"";
  for (char c : keyword) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  return phrase + "\"";
}

AssetFilter build_asset_filter(const AssetListOptions& options) {
  std::vector<std::string> conditions = {"deleted_at IS NULL", "COALESCE(davore_visible, 1) = 1", "library_id = ?"};
  AssetFilter filter;
  // The first value belongs to "library_id = ?", the only placeholder among the three starting
  // conditions; it must be added before any other step runs.
  filter.values.emplace_back(options.library_id ? *options.library_id : std::string(kDefaultLibraryId));
  add_folder_condition(options, conditions, filter.values);
  if (options.file_type) {
    const std::string_view file_type = core::trim_unicode(*options.file_type);
    if (!file_type.empty()) {
      conditions.emplace_back("file_type = ?");
      filter.values.emplace_back(std::string(file_type));
    }
  }
  if (options.rating) {
    conditions.emplace_back("rating = ?");
    filter.values.emplace_back(*options.rating);
  }
  if (options.quick_access) {
    // json_extract gives 1 or 0 for a JSON true or false, and a missing key counts as 0, so asking
    // for false also finds items that never had the flag.
    conditions.emplace_back("COALESCE(json_extract(metadata_json, '$.isQuickAccess'), 0) = ?");
    filter.values.emplace_back(std::int64_t{*options.quick_access ? 1 : 0});
  }
  if (options.inspiration_status) add_inspiration_condition(core::trim_unicode(*options.inspiration_status), conditions);
  if (options.keyword) {
    const std::string_view keyword = core::trim_unicode(*options.keyword);
    if (!keyword.empty()) add_keyword_condition(keyword, conditions, filter.values);
  }
  if (options.tags && !options.tags->empty()) {
    // Every listed tag must be carried; a repeated id raises the count that
    // COUNT(DISTINCT) has to reach, so it matches nothing.
    conditions.push_back("id IN (SELECT asset_id FROM asset_tags WHERE tag_id IN (" +
                         sqlite::placeholder_list(options.tags->size()) +
                         ") GROUP BY asset_id HAVING COUNT(DISTINCT tag_id) = ?)");
    // The ids come first and the count last, as in the text: for tags a and b the values are a, b,
    // 2. Ids are bound untrimmed.
    for (const std::string& tag : *options.tags) filter.values.emplace_back(tag);
    filter.values.emplace_back(static_cast<std::int64_t>(options.tags->size()));
  }
  filter.clause = "WHERE ";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    // AND binds tighter than OR, so a condition with an OR at its top level must bring its own
    // parentheses.
    if (i > 0) filter.clause += " AND ";
    filter.clause += conditions[i];
  }
  return filter;
}

// The caller's key is only compared, never put into the SQL. An unknown or absent key gives the
// default order, newest first. Every order ends in id, so that rows with equal values keep a fixed
// order from page to page.
std::string_view asset_sort_expression(const std::optional<std::string>& sort) {
  struct SortKey {
    std::string_view key;
    std::string_view expression;
  };
  static constexpr SortKey kSorts[] = {
      {"created_at_asc", "created_at ASC, id ASC"},
      {"updated_at_asc", "updated_at ASC, id ASC"},
      {"updated_at_desc", "updated_at DESC, id DESC"},
      {"imported_at_asc", "imported_at ASC, id ASC"},
      {"file_name_asc", "file_name COLLATE NOCASE ASC, id ASC"},
      {"file_name_desc", "file_name COLLATE NOCASE DESC, id DESC"},
      {"file_size_asc", "file_size ASC, id ASC"},
      {"file_size_desc", "file_size DESC, id DESC"},
  };
  if (sort) {
    const std::string_view key = core::trim_unicode(*sort);
    for (const SortKey& entry : kSorts) {
      if (entry.key == key) return entry.expression;
    }
  }
  return "created_at DESC, imported_at DESC, id DESC";
}

std::int64_t asset_page_limit(const std::optional<std::int64_t>& limit) {
  if (!limit) return 200;
  // For example 0 and -5 give 1, and 5000 gives 1000.
  return std::clamp<std::int64_t>(*limit, 1, 1000);
}

std::int64_t asset_page_offset(const std::optional<std::int64_t>& offset) { return offset && *offset > 0 ? *offset : 0; }

}  // namespace velmora::library
