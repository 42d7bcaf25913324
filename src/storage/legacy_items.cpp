/*
 * Reads and replaces the item list as one JSON document, with the same clean-up on both ways so
 * that bulky embedded images reach neither the caller nor the disk. A load does not write the
 * cleaned list back; the file shrinks only with the next save. Saving goes through a twin file in
 * the same folder, whose name the leftover sweep must be able to recognise.
 */
#include "storage/legacy_items.hpp"

#include <unistd.h>

#include <system_error>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "storage/atomic_write.hpp"
#include "core/clock.hpp"
#include "storage/file_io.hpp"

namespace velmora::storage {
namespace {

bool is_embedded_image(const core::Json& value) {
  // The type test must come first, since get_ref throws for a value that is not a string. "
  // DATA:image/png" counts as embedded.
  if (!value.is_string()) return false;
  return core::starts_with_ignore_ascii_case(core::trim_unicode_start(value.get_ref<const std::string&>()),
                                            "data:image/");
}

void clean_item_keys(core::Json& item) {
  for (const char* key : {"sourceUrl", "originalUrl"}) {
    const core::Json* value = core::json_find(item, key);
    if (value && is_embedded_image(*value)) item.erase(key);
  }
  for (const char* key : {"thumbnail", "cover"}) {
    const core::Json* value = core::json_find(item, key);
    // The size covers the whole string, leading white space included: 98,304 bytes stay, 98,305
    // go. is_embedded_image has to be asked first, as it proves the value is a string.
    if (value && is_embedded_image(*value) && value->get_ref<const std::string&>().size() >= kEmbeddedPreviewLimitBytes) {
      item.erase(key);
    }
  }
}

// Nesting is bounded by the JSON reader's depth limit.
void normalize_item_chain(core::Json& item) {
  if (!item.is_object()) return;
  clean_item_keys(item);
  if (auto next = item.find("item"); next != item.end()) normalize_item_chain(*next);
}

}  // namespace

void normalize_item_media_urls(core::Json& value) {
  if (value.is_array()) {
    for (auto& item : value) normalize_item_chain(item);
    return;
  }
  if (!value.is_object()) return;
  normalize_item_chain(value);
  // An "items" array is looked for only in the outermost object; one inside an element is left
  // alone, because the chain walk follows "item" and nothing else.
  if (auto items = value.find("items"); items != value.end() && items->is_array()) {
    for (auto& item : *items) normalize_item_chain(item);
  }
  if (auto item = value.find("item"); item != value.end()) normalize_item_chain(*item);
}

core::Result<core::Json> load_items(const std::filesystem::path& app_data_dir, const platform::KeptFromChildren& kept) {
  const auto path = app_data_dir / kLegacyItemsFile;
  // Only a file that is not there means an empty library; any other
  // failure is reported, so a later save cannot wipe a library we failed to read.
  std::error_code error;
  // status follows links, so a link whose target is gone also counts as an empty library. A file
  // that is there but barred yields another type and goes on to the read, which reports the
  // failure.
  if (std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found) return core::Json::array();
  auto text = read_utf8_file(path, kept);
  VELMORA_TRY(text);
  auto value = core::parse_json(*text);
  if (!value) return value;
  normalize_item_media_urls(*value);
  return value;
}

// `items` is taken by value, so the clean-up does not touch the caller's own list.
core::Result<void> save_items(const std::filesystem::path& app_data_dir, core::Json items, const core::Clock& clock) {
  normalize_item_media_urls(items);
  const std::string text = core::write_json(items, core::JsonStyle::Compact, core::KeyOrder::Ascending);
  const auto target = app_data_dir / kLegacyItemsFile;
  // Process id and nanoseconds keep writers apart. Process 42 at 99 gives
  // ".davore_items.json.42.99.tmp", the shape items_twin in the leftover sweep parses; change both
  // together, or twins of killed writers stay behind.
  const auto twin = app_data_dir / ("." + std::string(kLegacyItemsFile) + "." + std::to_string(::getpid()) + "." +
                                    std::to_string(core::stored_unix_nanos(clock)) + ".tmp");
  return replace_file_via(twin, target, text);
}

}  // namespace velmora::storage
