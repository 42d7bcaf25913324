#include "canvas/canvas_record.hpp"

namespace velmora::canvas {

namespace {

using sqlite::Row;

// Reads an optional column into `field`, keeping the field's default for NULL.
core::Result<void> read_text(const Row& row, int column, std::string& field) {
  auto value = row.optional_text(column);
  if (!value) return core::fail(std::move(value.error()));
  if (*value) field = std::string(**value);
  return {};
}

core::Result<void> read_text(const Row& row, int column, std::optional<std::string>& field) {
  auto value = row.optional_text(column);
  if (!value) return core::fail(std::move(value.error()));
  if (*value) field = std::string(**value);
  return {};
}

core::Result<void> read_integer(const Row& row, int column, std::int64_t& field) {
  auto value = row.optional_integer(column);
  if (!value) return core::fail(std::move(value.error()));
  if (*value) field = **value;
  return {};
}

core::Result<void> read_integer(const Row& row, int column, std::optional<std::int64_t>& field) {
  auto value = row.optional_integer(column);
  if (!value) return core::fail(std::move(value.error()));
  field = *value;
  return {};
}

core::Result<void> read_flag(const Row& row, int column, bool& field) {
  auto value = row.optional_integer(column);
  if (!value) return core::fail(std::move(value.error()));
  field = value->value_or(0) != 0;
  return {};
}

}  // namespace

core::Result<CanvasRecord> canvas_record_from_row(const Row& row) {
  CanvasRecord record;
  auto id = row.text(0);
  if (!id) return core::fail(std::move(id.error()));
  record.id = std::string(*id);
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
    if (!read) return core::fail(read.error());
  }
  return record;
}

}  // namespace velmora::canvas
