#pragma once
// The one query for the nodes of a canvas that touch a rectangle, shared by
// the asset repository and the canvas store. A node touches it when its
// left edge is at most the right bound and its right edge (x + width) at
// least the left bound, and the same for y; edges are inclusive and a node
// with a NULL position or size never matches.
//
// x + width cannot be searched in an index, so the query adds a bound that
// can: no node of the canvas is wider than its widest one, so x is at least
// the left bound minus that width (found in idx_canvas_nodes_canvas_width).
// The index on (canvas_id, x, y) then reads only the nodes between both
// edges instead of everything left of the right one.
#include <string>
#include <string_view>

namespace velmora::library {

// "SELECT <columns> FROM canvas_nodes LEFT JOIN assets ..." with ?1 the
// canvas id, ?2..?5 the left, right, top and bottom bounds and ?6 the most
// rows, in stacking order.
std::string viewport_nodes_sql(std::string_view columns);

}  // namespace velmora::library
