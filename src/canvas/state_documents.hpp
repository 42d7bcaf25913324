#pragma once
// Reading the canvas state and view documents: the keys the native side
// looks at in what is otherwise the front end's JSON.
#include <cstdint>
#include <optional>

#include "core/json/json.hpp"

namespace velmora::canvas {

// An object whose `items` is an array with at least one element.
bool state_has_items(const core::Json& state);

// The value of `key` as a signed 64-bit integer; 0 when it is absent, not an
// integer (a number written with a fraction or exponent included) or beyond
// the signed range.
std::int64_t integer_or_zero(const core::Json& object, std::string_view key);

// The value of `key` when it is a JSON number.
std::optional<double> number_at(const core::Json& object, std::string_view key);

// A view that may be stored and merged: an `activeCanvasId` of 1 to 200
// bytes, a `scale` in (0, 100], a `size` in (0, 1e6] each way, a `scroll`
// that is finite and not negative, a positive integer `updatedAt`, and no
// `items`. Other keys pass.
bool is_valid_canvas_view(const core::Json& view);

// Copies `scale`, `size`, `scroll` and `updatedAt` of a valid view of the
// same canvas into the state, unless the view is older than the state.
// Returns whether it did.
bool merge_canvas_view(core::Json& state, const core::Json& view);

// Puts the keys of a top-level object in ascending byte order, the order of
// every object the canvas store writes.
void sort_top_level_keys(core::Json& object);

}  // namespace velmora::canvas
