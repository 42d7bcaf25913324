/*
 * Loads the JSON files into lists and holds the rules for reading their items and folders. A
 * missing folder or canvas file reads as empty, whereas an unreadable or malformed one is an
 * error. Filtering first normalizes the request once and then tests each item against it. The
 * folder helpers supply the deletion, library, order and sibling rules on which a move relies.
 */
#include "library/legacy_json.hpp"

#include <algorithm>
#include <limits>

#include "core/json/parse.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "library/file_ops.hpp"
#include "library/item_fields.hpp"
#include "library/library_database.hpp"
#include "storage/folder_candidates.hpp"
#include "storage/file_io.hpp"
#include "storage/legacy_items.hpp"

namespace velmora::library {

namespace {

// Keeps absence and failure apart: an empty optional means no file. If a damaged folder file read
// as empty, a caller that writes the list back would replace its contents.
core::Result<std::optional<core::Json>> read_json_file(const std::filesystem::path& path,
                                                       const platform::KeptFromChildren& kept) {
  if (!path_exists(path)) return std::optional<core::Json>();
  auto text = storage::read_utf8_file(path, kept);
  VELMORA_TRY(text);
  auto parsed = core::parse_json(*text);
  VELMORA_TRY(parsed);
  return std::optional<core::Json>(std::move(*parsed));
}

// Takes the value over and moves its elements out; anything but an array yields an empty list.
JsonList array_elements(core::Json&& value) {
  JsonList elements;
  if (!value.is_array()) return elements;
  elements.reserve(value.size());
  for (core::Json& element : value) elements.push_back(std::move(element));
  return elements;
}

// An integer member read as a signed 64-bit integer: 0 when missing, not an
// integer or out of range.
std::int64_t integer_or_zero(const core::Json& value, std::string_view key) {
  return integer_field(value, key).value_or(0);
}

std::string lowered_string(const core::Json& item, std::string_view key) {
  const auto text = string_field(item, key);
  // An empty text cannot contain a keyword, so a missing field never matches the search.
  return text ? unicode_lower(*text) : std::string();
}

bool keep_for_inspiration(const core::Json& item, std::string_view status) {
  if (status == "analyzed") return legacy_item_analysis_state(item);
  // A status not known here filters nothing out.
  if (status != "skipped" && status != "retryable" && status != "unprocessed") return true;
  if (legacy_item_analysis_state(item)) return false;
  const core::Json* failure = core::json_find(item, "inspirationAnalysisFailure");
  // With a failure record, 2 attempts are "retryable" and 3 are "skipped". Without one, the item
  // is "unprocessed".
  const std::int64_t attempts = failure ? integer_or_zero(*failure, "attempts") : 0;
  if (status == "skipped") return attempts >= 3;
  if (status == "retryable") return failure && attempts < 3;
  return !failure;
}

// Every filter that is set must pass, and the first that fails drops the item.
bool keep_item(const core::Json& item, const AssetListOptions& options, const std::vector<std::string_view>& folder_ids,
               const std::string& keyword) {
  const auto folder = string_field(item, "folderId");
  // A list of folder ids takes precedence; the single `folder_id` is consulted when that list is
  // empty.
  if (!folder_ids.empty()) {
    if (!folder || std::find(folder_ids.begin(), folder_ids.end(), *folder) == folder_ids.end()) return false;
  } else if (options.folder_id) {
    const std::string_view wanted = core::trim_unicode(*options.folder_id);
    if (wanted == "all") {
      // Here "all" keeps the items that are in no folder, while a blank id applies no folder
      // filter.
      if (folder && !folder->empty()) return false;
    } else if (!wanted.empty() && folder != wanted) {
      return false;
    }
  }
  if (options.file_type) {
    const std::string_view wanted = core::trim_unicode(*options.file_type);
    if (!wanted.empty() && string_field(item, "type") != wanted) return false;
  }
  // A missing rating reads as 0, so asking for 0 also returns unrated items.
  if (options.rating && integer_or_zero(item, "rating") != *options.rating) return false;
  if (options.quick_access) {
    const core::Json* flag = core::json_find(item, "isQuickAccess");
    // A missing or non-boolean flag counts as false, and such items match a request for `false`.
    const bool quick = flag && flag->is_boolean() && flag->get<bool>();
    if (quick != *options.quick_access) return false;
  }
  if (options.inspiration_status) {
    const std::string_view status = core::trim_unicode(*options.inspiration_status);
    if (!status.empty() && !keep_for_inspiration(item, status)) return false;
  }
  if (!keyword.empty()) {
    bool found = false;
    for (const char* key : {"name", "content", "remark", "sourceUrl", "originalUrl"}) {
      // One field containing the keyword is enough. The keyword arrives already lower-cased, so
      // both sides compare in the same form.
      if (lowered_string(item, key).find(keyword) != std::string::npos) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path legacy_items_path(const LibraryEnv& env) { return env.file(kLegacyItemsFileName); }
std::filesystem::path legacy_folders_path(const LibraryEnv& env) { return env.file(kLegacyFoldersFileName); }
std::filesystem::path legacy_canvas_path(const LibraryEnv& env) { return env.file(kLegacyCanvasFileName); }

core::Result<JsonList> read_legacy_items_file(const LibraryEnv& env) {
  auto items = storage::load_items(env.app_data_dir, env.kept);
  VELMORA_TRY(items);
  return array_elements(std::move(*items));
}

core::Result<JsonList> read_legacy_folders_file(const LibraryEnv& env) {
  auto folders = read_json_file(legacy_folders_path(env), env.kept);
  VELMORA_TRY(folders);
  if (!*folders) return JsonList{};
  return array_elements(std::move(**folders));
}

core::Result<core::Json> read_legacy_canvas_file(const LibraryEnv& env) {
  auto canvas = read_json_file(legacy_canvas_path(env), env.kept);
  VELMORA_TRY(canvas);
  if (!*canvas) return core::Json::object();
  // Changes the loaded copy; nothing is written back to the file.
  storage::normalize_item_media_urls(**canvas);
  return std::move(**canvas);
}

bool is_folder_value_deleted(const core::Json& folder) { return storage::is_folder_value_deleted(folder); }

JsonList retain_live_folder_values(const JsonList& folders) {
  JsonList live;
  for (const core::Json& folder : folders) {
    if (!is_folder_value_deleted(folder)) live.push_back(folder);
  }
  return live;
}

std::string json_item_library_id(const core::Json& value) {
  // Items and folders without a library id belong to the default library, so they compare equal to
  // requests that name none.
  return trimmed_string_field(value, "libraryId").value_or(std::string(kDefaultLibraryId));
}

bool folder_value_order(const core::Json& a, const core::Json& b) {
  // Folders without an integer order sort last. Orders 2, none and 1 come out as 1, 2, none.
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  const std::int64_t order_a = integer_field(a, "sortOrder").value_or(kLast);
  const std::int64_t order_b = integer_field(b, "sortOrder").value_or(kLast);
  if (order_a != order_b) return order_a < order_b;
  const std::string_view name_a = core::trim_unicode(string_field(a, "name").value_or(""));
  const std::string_view name_b = core::trim_unicode(string_field(b, "name").value_or(""));
  // Equal orders fall back to the trimmed name, compared by bytes and thus case-sensitively: "Zoo"
  // precedes "apple". Full ties return false both ways, as the sort requires.
  return name_a < name_b;
}

bool is_live_sibling_under_target(std::string_view library_id, const std::unordered_set<std::string>& moved_ids,
                                  const std::optional<std::string>& target_parent, const core::Json& folder) {
  if (json_item_library_id(folder) != library_id || is_folder_value_deleted(folder)) return false;
  const auto id = trimmed_string_field(folder, "id");
  if (!id || moved_ids.contains(*id)) return false;
  // `target_parent` must already be normalized. An empty one matches root folders, including those
  // whose "parentId" is blank or "all".
  return normalize_optional_folder_id(trimmed_string_field(folder, "parentId")) == target_parent;
}

bool legacy_item_analysis_state(const core::Json& item) {
  const core::Json* profile = core::json_find(item, "inspirationProfile");
  if (!profile) return false;
  if (const core::Json* tags = core::json_find(*profile, "aiTags"); tags && tags->is_array()) {
    for (const core::Json& tag : *tags) {
      // One AI tag with a usable name marks the item as analyzed, whatever the version.
      if (trimmed_string_field(tag, "name")) return true;
    }
  }
  const auto version = integer_field(*profile, "analysisVersion");
  // Without a named tag, version 2 or higher is required; a missing version counts as not
  // analyzed.
  return version && *version >= 2;
}

void filter_legacy_items(JsonList& items, const AssetListOptions& options) {
  std::vector<std::string_view> folder_ids;
  if (options.folder_ids) {
    for (const std::string& id : *options.folder_ids) {
      const std::string_view trimmed = core::trim_unicode(id);
      // Blank ids are dropped, so a list of nothing but blanks acts like no list. The views borrow
      // from `options`, which outlives the filtering.
      if (!trimmed.empty()) folder_ids.push_back(trimmed);
    }
  }
  std::string keyword;
  // Lower-cased once here instead of once per item; a blank keyword becomes empty and turns the
  // search off.
  if (options.keyword) keyword = unicode_lower(core::trim_unicode(*options.keyword));
  std::erase_if(items, [&](const core::Json& item) { return !keep_item(item, options, folder_ids, keyword); });
}

}  // namespace velmora::library
