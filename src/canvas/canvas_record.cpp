/*
 * Turns one selected row into a CanvasRecord, starting from the struct's defaults and overwriting
 * them with the columns that hold a value. The small readers are overloaded on the field's type,
 * so the declaration in CanvasRecord decides how a NULL is treated. Columns are read by number,
 * which ties this code to the order of kCanvasColumns.
 */
#include "canvas/canvas_record.hpp"

#include "core/result.hpp"

namespace velmora::canvas {

namespace {

using sqlite::Row;

// Reads an optional column into `field`, keeping the field's default for NULL.
core::Result<void> read_text(const Row& row, int column, std::string& field) {
  auto value = row.optional_text(column);
  VELMORA_TRY(value);
  if (*value) field = std::string(**value);
  return {};
}

core::Result<void> read_text(const Row& row, int column, std::optional<std::string>& field) {
  auto value = row.optional_text(column);
  VELMORA_TRY(value);
  if (*value) field = std::string(**value);
  return {};
}

core::Result<void> read_integer(const Row& row, int column, std::int64_t& field) {
  auto value = row.optional_integer(column);
  VELMORA_TRY(value);
  if (*value) field = **value;
  return {};
}

core::Result<void> read_integer(const Row& row, int column, std::optional<std::int64_t>& field) {
  auto value = row.optional_integer(column);
  VELMORA_TRY(value);
  // Copies the optional as it is, so NULL becomes an empty field; for deleted_at that means the
  // canvas is live.
  field = *value;
  return {};
}

core::Result<void> read_flag(const Row& row, int column, bool& field) {
  auto value = row.optional_integer(column);
  VELMORA_TRY(value);
  // NULL reads as false and any number other than 0 as true, so 2 counts as set.
  field = value->value_or(0) != 0;
  return {};
}

}  // namespace

core::Result<CanvasRecord> canvas_record_from_row(const Row& row) {
  CanvasRecord record;
  // Read as a required column, unlike those below: a record without an id is a failure, not a
  // default.
  auto id = row.text(0);
  VELMORA_TRY(id);
  record.id = std::string(*id);
  // All the columns are read before the first result is checked; the failure answered is that of
  // the lowest column number.
  for (const core::Result<void>& read : {
           read_text(row, 1, record.project_id),
           read_text(row, 2, record.library_id),
           read_text(row, 3, record.name),
           read_text(row, 4, record.description),
           read_text(row, 5, record.thumbnail_path),
           read_integer(row, 6, record.sort_order),
           read_flag(row, 7, record.is_active),
           read_flag(row, 8, record.is_snapshot),
           read_text(row, 9, record.source_canvas_id),
           read_integer(row, 10, record.created_at),
           read_integer(row, 11, record.updated_at),
           read_integer(row, 12, record.last_opened_at),
           read_integer(row, 13, record.deleted_at),
       }) {
    VELMORA_TRY(read);
  }
  return record;
}

}  // namespace velmora::canvas
