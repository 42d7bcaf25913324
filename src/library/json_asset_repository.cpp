/*
 * Answers asset and folder queries by loading a whole JSON file and filtering, counting or
 * searching it in memory. Folder changes take a process-wide lock; a move then reads, checks,
 * edits, sorts and writes the list, while a replacement writes the given list directly. The checks
 * of a move finish before the first edit, so a refused move leaves the file as it was. Folder
 * writes answer with the live folders, although deleted ones stay in the file.
 */
#include "library/json_asset_repository.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "library/asset_filter.hpp"
#include "library/asset_rows.hpp"
#include "library/folder_rows.hpp"
#include "library/item_fields.hpp"
#include "library/legacy_json.hpp"
#include "storage/atomic_write.hpp"

namespace velmora::library {

namespace {

// Folder writes read the file, change it and write it back; two of them at
// once would lose one's change. They take turns in this process.
core::PoisonableMutex& folder_file_mutex() {
  // Being a function-local static, the mutex is shared by all repository instances of the process,
  // not held per instance.
  static core::PoisonableMutex mutex;
  return mutex;
}

// Writes the whole list through a uniquely named twin renamed over the file.
core::Result<void> write_folder_file(const LibraryEnv& env, const JsonList& folders) {
  // Both callers hold the folder mutex across this write.
  return storage::write_json_atomically(legacy_folders_path(env), core::Json(folders), env.kept, env.time_source());
}

// The first item, in file order, whose "id" is exactly `id`.
const core::Json* find_item(const JsonList& items, const std::string& id) {
  for (const core::Json& item : items) {
    // Neither side is trimmed, and an item without a string id never matches.
    if (string_field(item, "id") == id) return &item;
  }
  return nullptr;
}

// A move request after normalization: the ids are trimmed, distinct and not blank, and an empty
// `target` means the root.
struct MoveCheck {
  std::vector<std::string> moved_ids;
  std::string library_id;
  std::optional<std::string> target;
};

// Validates the moved folders, then the target, then the ancestry, and changes nothing. The first
// failure decides the message.
core::Result<void> check_move(const JsonList& folders, const MoveCheck& move) {
  std::unordered_map<std::string, const core::Json*> by_id;
  std::unordered_map<std::string, std::optional<std::string>> parents;
  for (const core::Json& folder : folders) {
    if (auto id = trimmed_string_field(folder, "id")) {
      // A later folder with the same id replaces the earlier one in both maps, so the record and
      // its parent link come from the same entry. Folders without a usable id are left out and
      // cannot be moved or be a target.
      by_id[*id] = &folder;
      parents[*id] = normalize_optional_folder_id(trimmed_string_field(folder, "parentId"));
    }
  }
  for (const std::string& id : move.moved_ids) {
    const auto found = by_id.find(id);
    // Besides reporting the error, this guarantees that the edit loop in `move_folders` finds a
    // folder for every id.
    if (found == by_id.end()) return core::fail("folder not found: " + id);
    if (is_folder_value_deleted(*found->second))
      return core::fail("folder has been deleted: " + trimmed_string_field(*found->second, "name").value_or(id));
    if (json_item_library_id(*found->second) != move.library_id)
      return core::fail("folders must belong to the same library");
  }
  // A move to the root has no target to check and cannot close a loop.
  if (!move.target) return {};
  const std::string& target = *move.target;
  // Tested before the ancestry walk, which would also return true here but with the message about
  // descendants.
  if (std::find(move.moved_ids.begin(), move.moved_ids.end(), target) != move.moved_ids.end())
    return core::fail("cannot move a folder into itself");
  const auto found = by_id.find(target);
  if (found == by_id.end()) return core::fail(std::string(kTargetFolderNotFoundText));
  if (is_folder_value_deleted(*found->second)) return core::fail("target folder has been deleted");
  if (json_item_library_id(*found->second) != move.library_id)
    return core::fail("target folder belongs to a different library");
  // The walk goes up from the target. With c under b under a, moving a below c meets c, b, a and
  // is refused; moving c below a meets just a and passes. A target whose own chain already loops
  // is refused too.
  for (const std::string& id : move.moved_ids) {
    if (parent_chain_reaches(parents, target, id)) return core::fail("cannot move a folder into its own descendant");
  }
  return {};
}

// Picks the order of the first moved folder: an explicit sort order, else the insert position,
// else one past the highest live sibling. Siblings at 0, 1 and 4 give 5, and a negative result is
// raised to 0.
std::int64_t first_sort_order(const JsonList& folders, const MoveCheck& move, const MoveFoldersOptions& options) {
  std::int64_t first = 0;
  if (options.sort_order) {
    first = *options.sort_order;
  } else if (options.insert_position) {
    first = *options.insert_position;
  } else {
    // Moved folders already under the target must not count, or their own old orders would push
    // the new ones up.
    const std::unordered_set<std::string> moved(move.moved_ids.begin(), move.moved_ids.end());
    std::optional<std::int64_t> highest;
    for (const core::Json& folder : folders) {
      if (!is_live_sibling_under_target(move.library_id, moved, move.target, folder)) continue;
      // Starting from the first order found, not from 0, keeps the maximum exact when the orders
      // are negative. Siblings without an integer order are passed over.
      if (auto order = integer_field(folder, "sortOrder")) highest = std::max(highest.value_or(*order), *order);
    }
    first = highest ? *highest + 1 : 0;
  }
  return std::max<std::int64_t>(0, first);
}

}  // namespace

core::Result<ItemList> JsonAssetRepository::list_assets(const AssetListOptions& options) {
  auto items = read_legacy_items_file(env_);
  VELMORA_TRY(items);
  // Filtering comes before paging, so the offset counts matching items and not entries of the
  // file.
  filter_legacy_items(*items, options);
  const auto offset = static_cast<std::size_t>(asset_page_offset(options.offset));
  const auto limit = static_cast<std::size_t>(asset_page_limit(options.limit));
  ItemList page;
  // Comparing `i - offset` avoids a sum of offset and limit that could overflow. With 10 matches,
  // offset 8 and limit 5, items 8 and 9 are returned; an offset past the end gives an empty page.
  for (std::size_t i = offset; i < items->size() && i - offset < limit; ++i) page.append((*items)[i]);
  return page;
}

core::Result<std::optional<core::Json>> JsonAssetRepository::get_asset_by_id(const std::string& id) {
  auto items = read_legacy_items_file(env_);
  VELMORA_TRY(items);
  const core::Json* found = find_item(*items, id);
  // An unknown id is a successful empty answer; errors are kept for a file that cannot be loaded.
  if (!found) return std::optional<core::Json>();
  return std::optional<core::Json>(*found);
}

core::Result<std::int64_t> JsonAssetRepository::get_asset_count(const AssetListOptions& options) {
  auto items = read_legacy_items_file(env_);
  VELMORA_TRY(items);
  filter_legacy_items(*items, options);
  // The filter does not look at offset or limit, so this is the total across pages.
  return static_cast<std::int64_t>(items->size());
}

// This and the other refusals ignore their arguments and touch no file, so even an empty list
// fails.
core::Result<std::uint64_t> JsonAssetRepository::upsert_assets(const JsonList&) {
  return core::fail(std::string(kJsonRefusesUpserts));
}

core::Result<std::optional<core::Json>> JsonAssetRepository::update_asset(const std::string&, const AssetUpdatePatch&) {
  return core::fail(std::string(kJsonRefusesUpdates));
}

core::Result<JsonList> JsonAssetRepository::update_assets_batch(const std::vector<AssetBatchUpdate>&) {
  return core::fail(std::string(kJsonRefusesBatchUpdates));
}

core::Result<bool> JsonAssetRepository::delete_asset(const std::string&) {
  return core::fail(std::string(kJsonRefusesDeletes));
}

core::Result<std::uint64_t> JsonAssetRepository::delete_assets_batch(const std::vector<std::string>&) {
  return core::fail(std::string(kJsonRefusesBatchDeletes));
}

core::Result<std::uint64_t> JsonAssetRepository::move_assets_from_folders(const std::vector<std::string>&,
                                                                          const std::optional<std::string>&) {
  return core::fail(std::string(kJsonRefusesFolderAssetMoves));
}

core::Result<ItemList> JsonAssetRepository::get_assets_by_ids(const std::vector<std::string>& ids) {
  auto items = read_legacy_items_file(env_);
  VELMORA_TRY(items);
  // The set borrows the caller's strings, which outlive it. Results follow file order, not the
  // order of `ids`, and unknown ids are simply absent.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  ItemList found;
  for (const core::Json& item : *items) {
    const auto id = string_field(item, "id");
    if (id && wanted.contains(*id)) found.append(item);
  }
  return found;
}

core::Result<ItemList> JsonAssetRepository::get_assets_in_viewport(const ViewportOptions&) { return ItemList{}; }

core::Result<core::Json> JsonAssetRepository::debug_get_all_canvas_nodes(const DebugCanvasNodesOptions& options) {
  auto canvas = read_legacy_canvas_file(env_);
  VELMORA_TRY(canvas);
  const core::Json* items = core::json_find(*canvas, "items");
  // A missing or non-array "items" gives 0, which also keeps the loop below from using a null
  // pointer.
  const std::size_t count = items && items->is_array() ? items->size() : 0;
  // Clamped as an unsigned 64-bit value before the cast: 0 becomes 1, 500 becomes 200, and no
  // limit means 20. The dump's "count" still reports the full number of nodes.
  const auto limit = options.limit ? static_cast<std::size_t>(std::clamp<std::uint64_t>(*options.limit, 1, 200)) : 20;
  core::Json nodes = core::Json::array();
  for (std::size_t i = 0; i < std::min(count, limit); ++i) nodes.push_back((*items)[i]);
  core::Json dump = core::Json::object();
  dump["mode"] = "json";
  // The id is echoed back and does not select anything, as there is one canvas file.
  dump["canvasId"] = options.canvas_id.value_or("default");
  dump["count"] = count;
  dump["nodes"] = std::move(nodes);
  return dump;
}

core::Result<std::uint64_t> JsonAssetRepository::upsert_canvas_nodes(const std::string&, const JsonList&) {
  return core::fail(std::string(kJsonRefusesCanvasNodeUpserts));
}

core::Result<JsonList> JsonAssetRepository::list_folders(const std::optional<std::string>&) {
  return read_legacy_folders_file(env_);
}

core::Result<JsonList> JsonAssetRepository::replace_folders(const std::optional<std::string>&,
                                                            const JsonList& folders) {
  // Needed although nothing is read here: a move running at the same time could otherwise write
  // back the list it had loaded earlier and undo this replacement.
  auto turn = folder_file_mutex().lock();
  VELMORA_TRY(turn);
  VELMORA_TRY(write_folder_file(env_, folders));
  return retain_live_folder_values(folders);
}

core::Result<JsonList> JsonAssetRepository::move_folders(const MoveFoldersOptions& options) {
  MoveCheck move;
  move.moved_ids = normalize_id_list(options.folder_ids);
  if (move.moved_ids.empty()) return core::fail("folder_ids cannot be empty");
  move.library_id = library_id_or_default(options.library_id);
  move.target = normalize_optional_folder_id(options.new_parent_id);

  // Held until the function returns, so the list that was read and checked is the one that gets
  // changed and written.
  auto turn = folder_file_mutex().lock();
  VELMORA_TRY(turn);
  auto folders = read_legacy_folders_file(env_);
  if (!folders) return folders;
  VELMORA_TRY(check_move(*folders, move));
  // Computed before the loop, because the edits below change the parents and orders it looks at.
  const std::int64_t first = first_sort_order(*folders, move, options);
  const std::int64_t now = env_.now_millis();
  // The moved folders are found by id; a later folder with the same id is
  // the one the look-ups above used.
  for (std::size_t i = 0; i < move.moved_ids.size(); ++i) {
    // The scan runs to the end so that the last duplicate wins, as in `check_move`, which has also
    // ensured there is a match. With `first` 5, the ids x and y receive orders 5 and 6.
    core::Json* moved = nullptr;
    for (core::Json& folder : *folders) {
      if (trimmed_string_field(folder, "id") == move.moved_ids[i]) moved = &folder;
    }
    (*moved)["libraryId"] = move.library_id;
    (*moved)["sortOrder"] = first + static_cast<std::int64_t>(i);
    (*moved)["updatedAt"] = now;
    if (move.target) {
      (*moved)["parentId"] = *move.target;
    } else {
      moved->erase("parentId");
    }
  }
  // A stable sort keeps folders with equal order and name in their former sequence.
  std::stable_sort(folders->begin(), folders->end(), folder_value_order);
  VELMORA_TRY(write_folder_file(env_, *folders));
  return retain_live_folder_values(*folders);
}

core::Result<JsonList> JsonAssetRepository::list_tags(const std::optional<std::string>&) { return JsonList{}; }

core::Result<JsonList> JsonAssetRepository::get_folder_asset_counts(const std::optional<std::string>&) {
  auto items = read_legacy_items_file(env_);
  if (!items) return items;
  // A vector keeps first-seen order, and items without a folder form a group of their own: folders
  // a, none, a give a with 2 and null with 1.
  std::vector<std::pair<std::optional<std::string>, std::int64_t>> counts;
  for (const core::Json& item : *items) {
    const std::optional<std::string> folder = trimmed_string_field(item, "folderId");
    auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == folder; });
    if (found == counts.end()) {
      counts.emplace_back(folder, 1);
    } else {
      ++found->second;
    }
  }
  JsonList result;
  for (const auto& [folder, count] : counts) {
    core::Json entry = core::Json::object();
    entry["folderId"] = folder ? core::Json(*folder) : core::Json(nullptr);
    entry["count"] = count;
    result.push_back(std::move(entry));
  }
  return result;
}

core::Result<JsonList> JsonAssetRepository::get_tag_asset_counts(const std::optional<std::string>&) {
  auto items = read_legacy_items_file(env_);
  if (!items) return items;
  std::vector<std::pair<std::string, std::int64_t>> counts;
  std::unordered_map<std::string, std::size_t> index;
  for (const core::Json& item : *items) {
    // The set makes an item that names the same tag twice count once for it.
    std::unordered_set<std::string> tag_ids;
    for (const std::string& name : remark_tag_names(item)) tag_ids.insert(tag_id_for_name(name));
    for (const std::string& tag_id : tag_ids) {
      // `index` stores positions, not pointers, because `counts` may reallocate as it grows. A new
      // tag gets the position that the next line fills; a known tag keeps its own.
      auto [slot, fresh] = index.try_emplace(tag_id, counts.size());
      if (fresh) counts.emplace_back(tag_id, 0);
      ++counts[slot->second].second;
    }
  }
  JsonList result;
  for (const auto& [tag_id, count] : counts) {
    core::Json entry = core::Json::object();
    entry["tagId"] = tag_id;
    entry["count"] = count;
    result.push_back(std::move(entry));
  }
  return result;
}

core::Result<InspirationAnalysisCounts> JsonAssetRepository::get_inspiration_analysis_counts(
    const std::optional<std::string>&) {
  auto items = read_legacy_items_file(env_);
  VELMORA_TRY(items);
  InspirationAnalysisCounts counts;
  for (const core::Json& item : *items) {
    if (string_field(item, "type") != "image") continue;
    ++counts.total;
    // A finished analysis outranks a recorded failure. Images with neither are counted in the
    // total alone.
    if (legacy_item_analysis_state(item)) {
      ++counts.analyzed;
      continue;
    }
    const core::Json* failure = core::json_find(item, "inspirationAnalysisFailure");
    if (!failure) continue;
    // Three or more attempts count as skipped, the same limit the list filter applies; a missing
    // or non-integer count reads as 0 and waits for a retry.
    if (integer_field(*failure, "attempts").value_or(0) > 2) {
      ++counts.skipped;
    } else {
      ++counts.waiting_retry;
    }
  }
  return counts;
}

core::Result<JsonList> JsonAssetRepository::get_asset_thumbnails(const std::string& asset_id) {
  auto items = read_legacy_items_file(env_);
  VELMORA_TRY(items);
  const core::Json* found = find_item(*items, asset_id);
  // An unknown asset and one without a thumbnail both give an empty list, not an error.
  if (!found) return JsonList{};
  const auto thumbnail = string_field(*found, "thumbnail");
  if (!thumbnail) return JsonList{};
  core::Json entry = core::Json::object();
  entry["asset_id"] = asset_id;
  // A fixed number, not measured from the image.
  entry["size"] = 512;
  entry["path"] = *thumbnail;
  return JsonList{std::move(entry)};
}

}  // namespace velmora::library
