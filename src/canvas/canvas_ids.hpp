#pragma once
// How new canvases and copied nodes are named. Ids embed a time in
// milliseconds and a stable hash of a seed text, so they sort roughly by age
// and the same seed hashes alike on every machine. Nothing parses them.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::canvas {

inline constexpr std::string_view kCanvasIdPrefix = "canvas";
inline constexpr std::string_view kDefaultCanvasIdPrefix = "canvas-default";
inline constexpr std::string_view kSnapshotIdPrefix = "canvas-snapshot";

// prefix "-" t "-" hash(prefix ":" t ":" seed), t in decimal milliseconds.
std::string make_canvas_id(std::string_view prefix, std::string_view seed, std::int64_t t);

// The seed of a scope's default canvas: project ":" library.
std::string default_canvas_seed(std::string_view project_id, std::string_view library_id);

// old "-copy-" copy_time "-" hash(old ":" new_canvas_id ":" position).
std::string copied_node_id(std::string_view old_node_id, std::string_view new_canvas_id, std::int64_t copy_time,
                           std::size_t position);

}  // namespace velmora::canvas
