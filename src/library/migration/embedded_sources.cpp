/*
 * Turns data URLs held inside live image items into stored files. A query collects the candidate
 * items' JSON; the loop then picks one picture per item, passes it to the caller's store and
 * writes the item back with the returned path. The store comes first, so when it fails the item's
 * row is still unchanged.
 */
#include "library/migration/embedded_sources.hpp"

#include <vector>

#include "core/json/parse.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "library/asset_rows.hpp"
#include "library/item_fields.hpp"

namespace velmora::library::migration {

namespace {

core::Result<std::vector<std::string>> embedded_items(const sqlite::Connection& db) {
  auto stmt = db.prepare(
      "SELECT metadata_json FROM assets WHERE deleted_at IS NULL AND file_type = 'image' AND "
      "(json_extract(metadata_json, '$.path') LIKE 'data:image/%' OR "
      "json_extract(metadata_json, '$.url') LIKE 'data:image/%')");
  VELMORA_TRY(stmt);
  return stmt->collect_rows([](const sqlite::Row& row) { return row.string(0); });
}

}  // namespace

bool is_embedded_image(const core::Json& value) {
  if (!value.is_string()) return false;
  const std::string_view trimmed = core::trim_unicode(value.get_ref<const std::string&>());
  return trimmed.size() >= 11 && trimmed.starts_with("data:image/");
}

core::Result<std::int64_t> move_embedded_sources_to_files(const sqlite::Connection& db, const DataUrlStore& store,
                                                          const LibraryEnv& env) {
  // Every text is collected before anything changes.
  auto texts = embedded_items(db);
  VELMORA_TRY(texts);
  std::int64_t rewritten = 0;
  for (const std::string& text : *texts) {
    auto item = core::parse_json(text);
    VELMORA_TRY(item);
    std::string data_url;
    // "path" wins when both hold a picture; the one in "url" is then dropped below without being
    // stored.
    for (const char* key : {"path", "url"}) {
      const core::Json* value = core::json_find(*item, key);
      if (value && is_embedded_image(*value)) {
        data_url = std::string(core::trim_unicode(value->get_ref<const std::string&>()));
        break;
      }
    }
    // SQLite's LIKE ignores ASCII case by default while is_embedded_image does not, so an item
    // whose path begins "DATA:image/" is selected but left as it is here.
    if (data_url.empty()) continue;
    const std::string name = trimmed_string_field(*item, "name").value_or("embedded_image.png");
    auto stored = store(name, data_url);
    VELMORA_TRY(stored);
    (*item)["path"] = *stored;
    // An ordinary web address in these fields stays; just values that are themselves embedded
    // pictures go.
    for (const char* key : {"url", "sourceUrl", "originalUrl"}) {
      if (const core::Json* value = core::json_find(*item, key); value && is_embedded_image(*value)) item->erase(key);
    }
    VELMORA_TRY(write_item_as_asset_row(db, *item, env.now_millis()));
    ++rewritten;
  }
  return rewritten;
}

}  // namespace velmora::library::migration
