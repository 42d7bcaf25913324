#pragma once
// One canvas as the front end sees it, and the small result objects of the
// canvas operations. Every object the canvas store builds writes its keys in
// ascending byte order, which is why the tables below are in that order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "sqlite/row.hpp"

namespace velmora::canvas {

inline constexpr std::string_view kDefaultCanvasName = "默认画布";

// The fourteen columns of `canvases`, in the order canvas_record_from_row reads them.
inline constexpr std::string_view kCanvasColumns =
    "id, project_id, library_id, name, description, thumbnail_path, sort_order, is_active, is_snapshot, "
    "source_canvas_id, created_at, updated_at, last_opened_at, deleted_at";

struct CanvasRecord {
  std::string id;
  std::string project_id = "default";
  std::string library_id = "default";
  std::string name = std::string(kDefaultCanvasName);
  std::string description;
  std::optional<std::string> thumbnail_path;
  std::int64_t sort_order = 0;
  bool is_active = false;
  bool is_snapshot = false;
  std::optional<std::string> source_canvas_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t last_opened_at = 0;
  std::optional<std::int64_t> deleted_at;  // set while the canvas is in the trash
};

// A row selected with kCanvasColumns. NULL gives the field's default (the id
// excepted); a value of the wrong storage class fails with the column's
// type-conversion text.
core::Result<CanvasRecord> canvas_record_from_row(const sqlite::Row& row);

// What soft_delete_canvas answers: the canvas that took over the active flag
// (none when the deleted canvas was not the active one) and the id passed.
struct SoftDeleteOutcome {
  std::optional<std::string> active_canvas_id;
  std::string deleted_canvas_id;
};

// What permanently_delete_canvas answers.
struct PurgeOutcome {
  std::string deleted_canvas_id;
  std::int64_t deleted_node_count = 0;
};

}  // namespace velmora::canvas

namespace velmora::core {

template <>
struct JsonRecord<canvas::CanvasRecord> {
  using T = canvas::CanvasRecord;
  static constexpr std::string_view name = "CanvasRecord";
  static constexpr auto fields = std::tuple{
      field("createdAt", &T::created_at),
      field("deletedAt", &T::deleted_at),
      field("description", &T::description),
      field("id", &T::id),
      field("isActive", &T::is_active),
      field("isSnapshot", &T::is_snapshot),
      field("lastOpenedAt", &T::last_opened_at),
      field("libraryId", &T::library_id),
      field("name", &T::name),
      field("projectId", &T::project_id),
      field("sortOrder", &T::sort_order),
      field("sourceCanvasId", &T::source_canvas_id),
      field("thumbnailPath", &T::thumbnail_path),
      field("updatedAt", &T::updated_at),
  };
};

template <>
struct JsonRecord<canvas::SoftDeleteOutcome> {
  using T = canvas::SoftDeleteOutcome;
  static constexpr std::string_view name = "SoftDeleteOutcome";
  static constexpr auto fields = std::tuple{
      field("activeCanvasId", &T::active_canvas_id),
      field("deletedCanvasId", &T::deleted_canvas_id),
  };
};

template <>
struct JsonRecord<canvas::PurgeOutcome> {
  using T = canvas::PurgeOutcome;
  static constexpr std::string_view name = "PurgeOutcome";
  static constexpr auto fields = std::tuple{
      field("deletedCanvasId", &T::deleted_canvas_id),
      field("deletedNodeCount", &T::deleted_node_count),
  };
};

}  // namespace velmora::core
