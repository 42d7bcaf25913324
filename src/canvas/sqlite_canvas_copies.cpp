// Duplicates and snapshots: a new canvas row at the end of the source's
// scope with every live node of the source copied under a new id. References
// between copied nodes (`inputs`) follow them to their new ids, so the copy
// is a canvas of its own.
#include <unordered_map>

#include "canvas/canvas_ids.hpp"
#include "canvas/canvas_rows.hpp"
#include "canvas/sqlite_canvas_repository.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::canvas {

namespace {

using sqlite::Row;
using sqlite::Transaction;

constexpr std::string_view kIdNotPreparedText = "copied canvas node id was not prepared";

// What a copy takes over from a node's row. The row's timestamps are not read, because the copy
// gets its own.
struct SourceNode {
  std::string id;
  std::optional<std::string> asset_id;
  double x = 0, y = 0, width = 0, height = 0, rotation = 0;
  std::int64_t z_index = 0;
  std::string metadata;
};

// A NULL column counts as 0.0, while a failed read is passed on as an error.
core::Result<double> number_or_zero(const Row& row, int column) {
  auto value = row.optional_real(column);
  VELMORA_TRY(value);
  return value->value_or(0.0);
}

// The column numbers 0 to 8 follow the SELECT list in copy_canvas_nodes, so the two must change
// together.
core::Result<SourceNode> source_node_from_row(const Row& row) {
  SourceNode node;
  auto id = row.text(0);
  VELMORA_TRY(id);
  node.id = std::string(*id);
  auto asset_id = row.optional_text(1);
  VELMORA_TRY(asset_id);
  if (*asset_id) node.asset_id = std::string(**asset_id);
  // Columns 2 to 6 fill these fields in this order: i = 3 reads column 5 into height.
  double* geometry[] = {&node.x, &node.y, &node.width, &node.height, &node.rotation};
  for (int i = 0; i < 5; ++i) {
    auto value = number_or_zero(row, 2 + i);
    VELMORA_TRY(value);
    *geometry[i] = *value;
  }
  auto z_index = row.optional_integer(7);
  VELMORA_TRY(z_index);
  node.z_index = z_index->value_or(0);
  auto metadata = row.optional_text(8);
  VELMORA_TRY(metadata);
  // NULL becomes an empty object, so that copied_metadata has somewhere to put the ids.
  node.metadata = *metadata ? std::string(**metadata) : std::string("{}");
  return node;
}

// The source's item JSON as the copy stores it: its own id, the id it was
// copied from, and `inputs` naming copied nodes by their new ids.
std::string copied_metadata(const SourceNode& node, const std::string& copied_id,
                            const std::unordered_map<std::string, std::string>& id_map) {
  // Text that does not parse is replaced by an empty object, and the copy then holds just the two
  // ids set below. JSON that parses to something other than an object is written back without ids.
  auto parsed = core::parse_json(node.metadata);
  core::Json metadata = parsed ? std::move(*parsed) : core::Json::object();
  if (metadata.is_object()) {
    // list_canvas_node_items returns this JSON alone, so it has to carry the same id as the new
    // row.
    metadata["id"] = copied_id;
    metadata["sourceCanvasNodeId"] = node.id;
    if (auto inputs = metadata.find("inputs"); inputs != metadata.end() && inputs->is_array()) {
      for (core::Json& input : *inputs) {
        if (!input.is_string()) continue;
        // An input that names no copied node, such as a deleted one, stays as it is: with a mapped
        // to a2, ["a", "z"] becomes ["a2", "z"].
        if (auto mapped = id_map.find(input.get_ref<const std::string&>()); mapped != id_map.end())
          input = mapped->second;
      }
    }
  }
  return core::write_json(metadata, core::JsonStyle::Compact, core::KeyOrder::Ascending);
}

// Copies the live nodes of `source_id` into `new_id` at `copy_time`; all rows
// are read before the first one is written.
core::Result<std::uint64_t> copy_canvas_nodes(const Connection& db, const std::string& source_id,
                                              const std::string& new_id, std::int64_t copy_time) {
  auto read = db.prepare(
      "SELECT id, asset_id, x, y, width, height, rotation, z_index, metadata_json FROM canvas_nodes "
      "WHERE canvas_id = ?1 AND deleted_at IS NULL ORDER BY z_index ASC, created_at ASC");
  VELMORA_TRY(read);
  VELMORA_TRY(read->bind_all(source_id));
  auto nodes = read->collect_rows(source_node_from_row);
  VELMORA_TRY(nodes);
  // A source without live nodes is no error: the caller still commits the new, empty canvas.
  if (nodes->empty()) return 0;

  // The map is complete before the first insert, since a node's inputs may name a node that comes
  // later in the list.
  std::unordered_map<std::string, std::string> id_map;
  for (std::size_t i = 0; i < nodes->size(); ++i)
    id_map.emplace((*nodes)[i].id, copied_node_id((*nodes)[i].id, new_id, copy_time, i));

  // ?10 fills both created_at and updated_at, so a copied node starts with equal times.
  auto insert = db.prepare(
      "INSERT INTO canvas_nodes (id, canvas_id, asset_id, x, y, width, height, rotation, z_index, created_at, "
      "updated_at, deleted_at, metadata_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, NULL, ?11)");
  VELMORA_TRY(insert);
  for (const SourceNode& node : *nodes) {
    const auto mapped = id_map.find(node.id);
    // The map was built from these same rows, so this guards against a later change to how it is
    // filled.
    if (mapped == id_map.end()) return core::fail(std::string(kIdNotPreparedText));
    VELMORA_TRY(insert->bind_all(mapped->second, new_id, node.asset_id, node.x, node.y, node.width, node.height,
                                 node.rotation, node.z_index, copy_time,
                                 copied_metadata(node, mapped->second, id_map)));
    VELMORA_TRY(insert->execute());
    // SQLite refuses new bindings on a statement that has run and was not reset, so the next node
    // depends on this.
    VELMORA_TRY(insert->reset());
  }
  return static_cast<std::uint64_t>(nodes->size());
}

}  // namespace

core::Result<CanvasRecord> SqliteCanvasRepository::duplicate_canvas(const std::string& id,
                                                                    const std::string& new_name) {
  return copy_canvas(id, new_name, false);
}

core::Result<CanvasRecord> SqliteCanvasRepository::save_canvas_snapshot(const std::string& id,
                                                                        const std::string& snapshot_name) {
  return copy_canvas(id, snapshot_name, true);
}

// The name and the source are checked before the transaction begins, so a refused name or an
// unknown id writes nothing. The canvas row and its nodes are then committed together.
core::Result<CanvasRecord> SqliteCanvasRepository::copy_canvas(const std::string& id, const std::string& new_name,
                                                               bool snapshot) {
  auto name = trimmed_canvas_name(new_name);
  VELMORA_TRY(name);
  auto source = load_canvas_record(db_, id);
  VELMORA_TRY(source);
  if (!*source) return core::fail(std::string(kCanvasNotFoundText));
  const CanvasScope scope{(*source)->project_id, (*source)->library_id};

  // One reading stamps the canvas row and all its nodes, and also goes into the new node ids.
  const std::int64_t copy_time = now();
  // The id is made from the source id and the trimmed name: c1 and Draft give "c1:Draft".
  const std::string new_id = make_canvas_id(snapshot ? kSnapshotIdPrefix : kCanvasIdPrefix, id + ":" + *name, now());
  auto sort_order = next_canvas_sort_order(db_, scope);
  VELMORA_TRY(sort_order);

  auto tx = Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(tx);
  std::string sql = "INSERT INTO canvases (";
  // The values are matched to kCanvasColumns by position, so a column added or moved there needs
  // the same change here.
  sql.append(kCanvasColumns).append(") VALUES (?1, ?2, ?3, ?4, '', NULL, ?5, 0, ?6, ?7, ?8, ?8, ?8, NULL)");
  if (auto inserted = db_.run(sql, new_id, scope.project_id, scope.library_id, *name, *sort_order,
                              std::int64_t{snapshot ? 1 : 0}, id, copy_time);
      !inserted)
    return core::fail(std::move(inserted.error()));
  // A failure here returns before the commit, so no canvas is left with only some of its nodes.
  VELMORA_TRY(copy_canvas_nodes(db_, id, new_id, copy_time));
  VELMORA_TRY(tx->commit());

  auto created = load_canvas_record(db_, new_id);
  VELMORA_TRY(created);
  if (!*created) return core::fail(std::string(kCreatedCanvasNotFoundText));
  return std::move(**created);
}

}  // namespace velmora::canvas
