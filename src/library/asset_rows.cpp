/*
 * Turns an item's JSON into rows of the library database. An item is first resolved into plain
 * column values with every fallback applied, then upserted, and its tag links, thumbnail and
 * full-text row follow from the same item. The complete item is also stored as the row's metadata
 * text, so fields without a column are kept. The writes are separate statements that stop at the
 * first failure, so a caller who needs all or nothing must hold a transaction around the call.
 */
#include "library/asset_rows.hpp"

#include "core/hash.hpp"
#include "core/json/write.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "library/asset_fts.hpp"
#include "library/item_fields.hpp"

namespace velmora::library {

namespace {

// Both slashes count whatever the platform: "a/b\c.png" gives "c.png". A path that ends in a slash
// gives an empty view, which the name fallback below treats as no name. The result points into the
// argument's text.
std::string_view last_path_component(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The column values of one item after all fallbacks. Optional members are the ones that may stay
// without a value; the others always hold something to bind.
struct AssetRow {
  std::string id;
  std::optional<std::string> folder_id;
  std::string file_path;
  std::string file_name;
  std::string file_ext;
  std::string file_type;
  std::int64_t file_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> hash;
  std::optional<std::string> quick_hash;
  std::optional<std::string> source_url;
  std::optional<std::string> note;
  std::int64_t rating = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t imported_at = 0;
  std::int64_t modified_at = 0;
  std::optional<std::string> external_provider;
  std::optional<std::string> external_id;
  std::optional<std::string> external_path;
  std::int64_t source_available = 1;
};

core::Result<AssetRow> resolve_asset_row(const core::Json& item, std::int64_t now) {
  // This check has to come first, because the id is dereferenced just below without another test.
  if (const auto rejected = asset_item_rejection(item)) return core::fail(std::string(*rejected));
  AssetRow row;
  row.id = *trimmed_string_field(item, "id");
  row.folder_id = trimmed_string_field(item, "folderId");
  row.file_path = first_trimmed_string_field(item, {"path", "url"}).value_or("");
  if (auto name = first_trimmed_string_field(item, {"name", "content"})) {
    row.file_name = std::move(*name);
  } else if (const std::string_view last = last_path_component(row.file_path); !last.empty()) {
    row.file_name = last;
  } else {
    row.file_name = "asset";
  }
  // Taken from the chosen name, not from the path: an item named "Sunset" with the path
  // "pics/b.png" gets an empty extension.
  row.file_ext = file_name_extension(row.file_name);
  row.file_type = trimmed_string_field(item, "type").value_or("file");
  row.file_size = integer_field(item, "fileSize").value_or(0);
  row.width = integer_field(item, "width").value_or(0);
  row.height = integer_field(item, "height").value_or(0);
  row.hash = trimmed_string_field(item, "hash");
  row.quick_hash = trimmed_string_field(item, "fingerprint");
  row.source_url = first_trimmed_string_field(item, {"sourceUrl", "originalUrl"});
  row.note = trimmed_string_field(item, "remark");
  row.rating = integer_field(item, "rating").value_or(0);
  row.created_at = integer_field(item, "createdAt").value_or(now);
  // Update and import times fall back to the creation time, which itself falls back to `now`. An
  // item with only createdAt 100 gets 100 for all three, while its modification time becomes 0.
  row.updated_at = integer_field(item, "updatedAt").value_or(row.created_at);
  row.imported_at = integer_field(item, "importedAt").value_or(row.created_at);
  row.modified_at = integer_field(item, "modifiedAt").value_or(0);
  row.external_id = first_trimmed_string_field(item, {"externalId", "eagleId"});
  row.external_provider = trimmed_string_field(item, "externalProvider");
  // An external id without a provider is taken to be Eagle's, whichever of the two keys it came
  // from; a provider the item names itself wins.
  if (!row.external_provider && row.external_id) row.external_provider = "eagle";
  row.external_path = first_trimmed_string_field(item, {"externalPath", "eagleSourcePath"});
  const auto availability = trimmed_string_field(item, "sourceAvailability");
  // Only these two exact words mark the source as gone; an absent or different value counts as
  // available.
  row.source_available = availability && (*availability == "missing" || *availability == "unavailable") ? 0 : 1;
  return row;
}

// Clearing deleted_at on conflict brings a soft-deleted asset back. The update form also leaves
// columns it does not name, such as davore_visible, as they were, which INSERT OR REPLACE would
// reset to their defaults.
constexpr std::string_view kUpsertAsset =
    "INSERT INTO assets (id, library_id, folder_id, file_path, file_name, file_ext, file_type, file_size, width, "
    "height, duration, hash, quick_hash, source_url, note, rating, created_at, updated_at, imported_at, modified_at, "
    "deleted_at, external_provider, external_id, external_path, source_available, metadata_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, NULL, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, NULL, ?20, "
    "?21, ?22, ?23, ?24) "
    "ON CONFLICT(id) DO UPDATE SET library_id = excluded.library_id, folder_id = excluded.folder_id, "
    "file_path = excluded.file_path, file_name = excluded.file_name, file_ext = excluded.file_ext, "
    "file_type = excluded.file_type, file_size = excluded.file_size, width = excluded.width, "
    "height = excluded.height, duration = excluded.duration, hash = excluded.hash, "
    "quick_hash = excluded.quick_hash, source_url = excluded.source_url, note = excluded.note, "
    "rating = excluded.rating, created_at = excluded.created_at, updated_at = excluded.updated_at, "
    "imported_at = excluded.imported_at, modified_at = excluded.modified_at, deleted_at = NULL, "
    "external_provider = excluded.external_provider, external_id = excluded.external_id, "
    "external_path = excluded.external_path, source_available = excluded.source_available, "
    "metadata_json = excluded.metadata_json";

// The same, also showing an existing asset in the davore again.
const std::string& upsert_shown_asset_sql() {
  // The suffix extends the DO UPDATE SET list, so kUpsertAsset must keep ending in an assignment.
  // The string is static because the writer holds only a view of it.
  static const std::string sql = std::string(kUpsertAsset) + ", davore_visible = 1";
  return sql;
}

}  // namespace

std::optional<std::string_view> asset_item_rejection(const core::Json& item) {
  if (!trimmed_string_field(item, "id")) return kAssetMissingIdText;
  return std::nullopt;
}

std::string metadata_text(const core::Json& value) {
  return core::write_json(value, core::JsonStyle::Compact, core::KeyOrder::Ascending);
}

std::string file_name_extension(std::string_view file_name) {
  const std::string_view last = last_path_component(file_name);
  const std::size_t dot = last.rfind('.');
  // A leading dot is part of the name, so ".profile" has no extension, and ".." needs its own test
  // because its last dot is at 1. "a.tar.GZ" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || last == "..") return {};
  return core::ascii_lower(last.substr(dot + 1));
}

std::vector<std::string> remark_tag_names(const core::Json& item) {
  std::vector<std::string> names;
  const core::Json* remarks = core::json_find(item, "remarks");
  if (!remarks || !remarks->is_array()) return names;
  for (const core::Json& remark : *remarks) {
    if (!remark.is_string()) continue;
    const std::string_view trimmed = core::trim_unicode(remark.get_ref<const std::string&>());
    if (trimmed.size() < 2 || trimmed.front() != '#') continue;
    // All leading marks go, so "##red" and "# red" both name "red". For a remark made only of
    // marks the search finds nothing, and substr with npos would throw.
    const std::size_t first = trimmed.find_first_not_of('#');
    names.emplace_back(core::trim_unicode(first == std::string_view::npos ? std::string_view() : trimmed.substr(first)));
  }
  return names;
}

// The id depends on the name alone, so items that share a tag name link to one tag row.
std::string tag_id_for_name(std::string_view name) { return "tag-" + core::stable_hash_bytes(name); }

core::Result<void> write_item_as_asset_row(const sqlite::Connection& db, const core::Json& item, std::int64_t now) {
  // These statements last for this one call; a loop over items should keep its own cache and use
  // the overload below.
  sqlite::StatementCache statements(db);
  return write_item_as_asset_row(statements, item, now);
}

core::Result<void> write_item_as_asset_row(sqlite::StatementCache& db, const core::Json& item, std::int64_t now,
                                           PendingAssetIndex* pending_index, DavoreVisibility visibility) {
  auto resolved = resolve_asset_row(item, now);
  VELMORA_TRY(resolved);
  const AssetRow& row = *resolved;
  const std::string_view upsert = visibility == DavoreVisibility::Show ? upsert_shown_asset_sql() : kUpsertAsset;
  auto written = db.run(upsert, row.id, kDefaultLibraryId, row.folder_id, row.file_path, row.file_name,
                        row.file_ext, row.file_type, row.file_size, row.width, row.height, row.hash, row.quick_hash,
                        row.source_url, row.note, row.rating, row.created_at, row.updated_at, row.imported_at,
                        row.modified_at, row.external_provider, row.external_id, row.external_path,
                        row.source_available, metadata_text(item));
  VELMORA_TRY(written);
  // Old links go first so that a tag dropped from the remarks does not stay linked. The tag rows
  // themselves remain.
  VELMORA_TRY(db.run("DELETE FROM asset_tags WHERE asset_id = ?1", row.id));
  // An item without a thumbnail leaves a stored one in place. The id is built from the asset's, as
  // in "a1:512", so a new thumbnail replaces the earlier one.
  if (auto thumbnail = trimmed_string_field(item, "thumbnail")) {
    auto stored = db.run(
        "INSERT OR REPLACE INTO thumbnails (id, asset_id, size, path, width, height, format, file_size, created_at, "
        "source_modified_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        row.id + ":512", row.id, std::int64_t{512}, *thumbnail, row.width, row.height, "unknown", std::int64_t{0}, now,
        row.modified_at);
    VELMORA_TRY(stored);
  }
  for (const std::string& name : remark_tag_names(item)) {
    const std::string tag_id = tag_id_for_name(name);
    // An existing tag keeps its colour and times, since the insert is ignored rather than
    // replacing it.
    auto tag = db.run(
        "INSERT OR IGNORE INTO tags (id, library_id, name, color, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, '', ?4, ?4)",
        tag_id, kDefaultLibraryId, name, now);
    VELMORA_TRY(tag);
    auto link = db.run("INSERT OR IGNORE INTO asset_tags (asset_id, tag_id) VALUES (?1, ?2)", row.id, tag_id);
    VELMORA_TRY(link);
  }
  // Only the id is queued here, so the caller must still refresh the index; otherwise search text
  // stays behind the row.
  if (pending_index) {
    pending_index->add(row.id);
    return {};
  }
  return refresh_asset_fts_row(db, row.id);
}

core::Result<void> write_legacy_folder_row(const sqlite::Connection& db, const core::Json& folder,
                                           std::int64_t sort_order, std::int64_t now) {
  auto id = trimmed_string_field(folder, "id");
  if (!id) return core::fail(std::string(kFolderMissingIdText));
  // The position comes from the caller and the update time is always `now`, whatever the folder
  // object says. Replacing also drops the old row's values in columns not listed here.
  auto written = db.run(
      "INSERT OR REPLACE INTO folders (id, library_id, parent_id, name, sort_order, created_at, updated_at, "
      "metadata_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      *id, kDefaultLibraryId, trimmed_string_field(folder, "parentId"),
      trimmed_string_field(folder, "name").value_or("Folder"), sort_order, integer_field(folder, "createdAt").value_or(now),
      now, metadata_text(folder));
  VELMORA_TRY(written);
  return {};
}

// The prefix keeps equal text of different kinds apart: a path " C:/A.PNG " gives "path:c:/a.png",
// which can never match a hash key. Stored and looked-up keys must both be made here, or trimming
// and case would differ.
std::vector<std::string> asset_identity_keys(const std::optional<std::string>& path,
                                             const std::optional<std::string>& hash,
                                             const std::optional<std::string>& quick_hash,
                                             const std::optional<std::string>& source_url) {
  std::vector<std::string> keys;
  const auto add = [&](std::string_view prefix, const std::optional<std::string>& value) {
    if (!value) return;
    const std::string_view trimmed = core::trim_unicode(*value);
    if (trimmed.empty()) return;
    keys.push_back(std::string(prefix) + ":" + unicode_lower(trimmed));
  };
  add("path", path);
  add("hash", hash);
  add("quick", quick_hash);
  add("source", source_url);
  return keys;
}

}  // namespace velmora::library
