#pragma once
// Writes one canvas item (a legacy canvas entry or a node the front end
// sends) as a `canvas_nodes` row of a canvas: picks a stable node id kept
// apart from other canvases' nodes, finds the asset it shows, and updates
// the node in place or inserts it. Opens no transaction: callers batch.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement_cache.hpp"

namespace velmora::library {

inline constexpr std::string_view kOrphanReasonText = "canvas asset id could not be matched to assets table";

// The node id written; `default_z_index` when the item gives none.
core::Result<std::string> migrate_canvas_items_to_nodes(const sqlite::Connection& db, std::string_view canvas_id,
                                                        const core::Json& item, std::int64_t now,
                                                        std::int64_t default_z_index);
// The same for a loop over many items: the statements are prepared once, on
// the first item, and reused for the others.
core::Result<std::string> migrate_canvas_items_to_nodes(sqlite::StatementCache& statements, std::string_view canvas_id,
                                                        const core::Json& item, std::int64_t now,
                                                        std::int64_t default_z_index);

// The integer of "zIndex", else of "z_index", else nothing.
std::optional<std::int64_t> item_z_index(const core::Json& item);

}  // namespace velmora::library
