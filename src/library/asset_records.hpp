#pragma once
// The argument records of the asset commands and the JSON forms of their
// results. Argument records read strictly (core/json): unknown keys ignored,
// a repeated key refused, integers only as whole numbers, and each record
// also accepted as an array of its values in field order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace velmora::library {

// Filter, order and paging of listing and counting; snake_case keys. The
// values are kept as sent: trimming, defaults and clamps belong to the
// repositories.
struct AssetListOptions {
  std::optional<std::string> library_id;
  std::optional<std::string> folder_id;
  std::optional<std::vector<std::string>> folder_ids;
  std::optional<std::string> keyword;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> file_type;
  std::optional<std::int64_t> rating;
  std::optional<bool> quick_access;
  std::optional<std::string> inspiration_status;
  std::optional<std::string> sort;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> limit;
};

// A partial update of one asset's item; snake_case keys, null as absent
// except for the clearing flag, which must be a boolean when present.
struct AssetUpdatePatch {
  std::optional<std::string> name;
  std::optional<std::string> content;
  std::optional<std::string> folder_id;
  std::optional<std::string> note;
  std::optional<std::int64_t> rating;
  std::optional<core::Json> metadata;
  bool clear_inspiration_analysis_failure = false;
};

struct AssetBatchUpdate {
  std::vector<std::string> ids;
  AssetUpdatePatch patch;
};

// A folder move; camelCase keys, each also accepted in snake_case.
struct MoveFoldersOptions {
  std::vector<std::string> folder_ids;
  std::optional<std::string> new_parent_id;
  std::optional<std::string> library_id;
  std::optional<std::int64_t> insert_position;
  std::optional<std::int64_t> sort_order;
};

// The viewport query of a canvas (snake_case keys).
struct ViewportOptions {
  std::string canvas_id;
  double viewport_x = 0;
  double viewport_y = 0;
  double viewport_width = 0;
  double viewport_height = 0;
  std::optional<double> buffer;
};

// The diagnostic dump of a canvas's nodes.
struct DebugCanvasNodesOptions {
  std::optional<std::string> canvas_id;
  std::optional<std::uint64_t> limit;  // negative values are refused when read
};

struct InspirationAnalysisCounts {
  std::int64_t total = 0;
  std::int64_t analyzed = 0;
  std::int64_t waiting_retry = 0;
  std::int64_t skipped = 0;
};

// What the migration commands answer; every key is always written.
struct MigrationStatus {
  std::string mode;
  std::string database_path;
  bool database_exists = false;
  bool json_mode_forced = false;
  std::string status;
  std::int64_t total_count = 0;
  std::int64_t processed_count = 0;
  std::int64_t success_count = 0;
  std::int64_t failed_count = 0;
  std::optional<std::string> current_file;
  std::optional<std::string> error;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> finished_at;
};

}  // namespace velmora::library

namespace velmora::core {

template <>
struct JsonRecord<library::AssetListOptions> {
  using T = library::AssetListOptions;
  static constexpr std::string_view name = "AssetListOptions";
  // default_if_missing lets a short array leave the remaining fields absent.
  static constexpr auto fields = std::tuple{
      field("library_id", &T::library_id, default_if_missing),
      field("folder_id", &T::folder_id, default_if_missing),
      field("folder_ids", &T::folder_ids, default_if_missing),
      field("keyword", &T::keyword, default_if_missing),
      field("tags", &T::tags, default_if_missing),
      field("file_type", &T::file_type, default_if_missing),
      field("rating", &T::rating, default_if_missing),
      field("quick_access", &T::quick_access, default_if_missing),
      field("inspiration_status", &T::inspiration_status, default_if_missing),
      field("sort", &T::sort, default_if_missing),
      field("offset", &T::offset, default_if_missing),
      field("limit", &T::limit, default_if_missing),
  };
};

template <>
struct JsonRecord<library::AssetUpdatePatch> {
  using T = library::AssetUpdatePatch;
  static constexpr std::string_view name = "AssetUpdatePatch";
  static constexpr auto fields = std::tuple{
      field("name", &T::name, default_if_missing),
      field("content", &T::content, default_if_missing),
      field("folder_id", &T::folder_id, default_if_missing),
      field("note", &T::note, default_if_missing),
      field("rating", &T::rating, default_if_missing),
      field("metadata", &T::metadata, default_if_missing),
      field("clear_inspiration_analysis_failure", &T::clear_inspiration_analysis_failure, default_if_missing),
  };
};

template <>
struct JsonRecord<library::AssetBatchUpdate> {
  using T = library::AssetBatchUpdate;
  static constexpr std::string_view name = "AssetBatchUpdate";
  static constexpr auto fields = std::tuple{field("ids", &T::ids), field("patch", &T::patch)};
};

template <>
struct JsonRecord<library::ViewportOptions> {
  using T = library::ViewportOptions;
  static constexpr std::string_view name = "ViewportOptions";
  static constexpr auto fields = std::tuple{
      field("canvas_id", &T::canvas_id),
      field("viewport_x", &T::viewport_x),
      field("viewport_y", &T::viewport_y),
      field("viewport_width", &T::viewport_width),
      field("viewport_height", &T::viewport_height),
      field("buffer", &T::buffer, default_if_missing),
  };
};

template <>
struct JsonRecord<library::DebugCanvasNodesOptions> {
  using T = library::DebugCanvasNodesOptions;
  static constexpr std::string_view name = "DebugCanvasNodesOptions";
  static constexpr auto fields = std::tuple{
      field("canvas_id", &T::canvas_id, default_if_missing),
      field("limit", &T::limit, default_if_missing),
  };
};

template <>
struct JsonRecord<library::InspirationAnalysisCounts> {
  using T = library::InspirationAnalysisCounts;
  static constexpr std::string_view name = "InspirationAnalysisCounts";
  static constexpr auto fields = std::tuple{
      field("total", &T::total),
      field("analyzed", &T::analyzed),
      field("waitingRetry", &T::waiting_retry),
      field("skipped", &T::skipped),
  };
};

template <>
struct JsonRecord<library::MigrationStatus> {
  using T = library::MigrationStatus;
  static constexpr std::string_view name = "MigrationStatus";
  static constexpr auto fields = std::tuple{
      field("mode", &T::mode),
      field("databasePath", &T::database_path),
      field("databaseExists", &T::database_exists),
      field("jsonModeForced", &T::json_mode_forced),
      field("status", &T::status),
      field("totalCount", &T::total_count),
      field("processedCount", &T::processed_count),
      field("successCount", &T::success_count),
      field("failedCount", &T::failed_count),
      field("currentFile", &T::current_file),
      field("error", &T::error),
      field("startedAt", &T::started_at),
      field("finishedAt", &T::finished_at),
  };
};

// MoveFoldersOptions takes each key in camelCase or snake_case; the codec
// turns the snake_case keys into camelCase before the record reads them.
template <>
struct JsonCodec<library::MoveFoldersOptions> {
  template <class Reader>
  static JsonDecoded<> decode(Reader& reader, library::MoveFoldersOptions& out);
  static Json encode(const library::MoveFoldersOptions& value);
};

}  // namespace velmora::core

namespace velmora::library {

// The camelCase record behind MoveFoldersOptions' codec.
struct MoveFoldersWire {
  std::optional<std::vector<std::string>> folder_ids;
  std::optional<std::string> new_parent_id;
  std::optional<std::string> library_id;
  std::optional<std::int64_t> insert_position;
  std::optional<std::int64_t> sort_order;
};

// Object keys renamed to camelCase; a key given in both forms is refused.
core::Result<core::Json> move_folders_keys_to_camel_case(core::Json value);
MoveFoldersOptions move_folders_from_wire(MoveFoldersWire wire);

}  // namespace velmora::library

namespace velmora::core {

template <>
struct JsonRecord<library::MoveFoldersWire> {
  using T = library::MoveFoldersWire;
  static constexpr std::string_view name = "MoveFoldersOptions";
  static constexpr auto fields = std::tuple{
      field("folderIds", &T::folder_ids, default_if_missing),
      field("newParentId", &T::new_parent_id, default_if_missing),
      field("libraryId", &T::library_id, default_if_missing),
      field("insertPosition", &T::insert_position, default_if_missing),
      field("sortOrder", &T::sort_order, default_if_missing),
  };
};

template <class Reader>
JsonDecoded<> JsonCodec<library::MoveFoldersOptions>::decode(Reader& reader, library::MoveFoldersOptions& out) {
  Json value;
  if (auto read = reader.read_json(value); !read) return read;
  auto renamed = library::move_folders_keys_to_camel_case(std::move(value));
  if (!renamed) return reader.fail(std::move(renamed.error()));
  auto wire = decode_json<library::MoveFoldersWire>(*renamed);
  if (!wire) return reader.fail(std::move(wire.error()));
  out = library::move_folders_from_wire(std::move(*wire));
  return {};
}

}  // namespace velmora::core
