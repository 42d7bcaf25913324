/*
 * Assembles the viewport query around a caller's column list and leaves the values to numbered
 * parameters.
 */
#include "library/viewport_query.hpp"

namespace velmora::library {

// columns is pasted in as SQL, so it must be fixed text. LEFT JOIN keeps nodes without an asset.
// With left bound 100 and a widest node of 40, the search starts at x = 60.
std::string viewport_nodes_sql(std::string_view columns) {
  return "SELECT " + std::string(columns) +
         " FROM canvas_nodes LEFT JOIN assets ON assets.id = canvas_nodes.asset_id "
         "WHERE canvas_nodes.canvas_id = ?1 AND canvas_nodes.deleted_at IS NULL "
         "AND canvas_nodes.x >= ?2 - (SELECT MAX(width) FROM canvas_nodes WHERE canvas_id = ?1) "
         "AND canvas_nodes.x <= ?3 AND canvas_nodes.x + canvas_nodes.width >= ?2 "
         "AND canvas_nodes.y + canvas_nodes.height >= ?4 AND canvas_nodes.y <= ?5 "
         "ORDER BY canvas_nodes.z_index ASC, canvas_nodes.created_at ASC LIMIT ?6";
}

}  // namespace velmora::library
