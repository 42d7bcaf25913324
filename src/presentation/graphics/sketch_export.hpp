#pragma once
// Whether a Sketch export is complete and consistent enough to be packaged:
// the file-format version, pages tied to their references, artboards at the
// top of every page, unique object ids, flows that land on artboards, and
// image references equal to the embedded images, all within fixed bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "presentation/graphics/sketch_parts.hpp"

namespace velmora::presentation::graphics {

inline constexpr std::size_t kMaxSketchPages = 3;
inline constexpr std::size_t kMaxSketchImages = 2000;
inline constexpr std::size_t kMaxSketchTopLayers = 2000;
inline constexpr std::size_t kMaxSketchObjects = 250'000;
// Values at this depth are still walked; any deeper one is refused.
inline constexpr std::size_t kMaxSketchDepth = 64;
inline constexpr std::size_t kMaxSketchImageBytes = 4'000'000;

struct SketchExportImage {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// What the package writer stores.
struct SketchExport {
  core::Json document;
  core::Json meta;
  core::Json user;
  std::vector<SketchPage> pages;
  std::vector<SketchExportImage> images;
  std::vector<std::string> warnings;
};

// 36 characters in the groups 8-4-4-4-12 of digits and upper-case A to F.
bool is_sketch_object_id(std::string_view text);

// The export, or the first check's message.
core::Result<SketchExport> check_sketch_export(std::string_view sketch_json);

}  // namespace velmora::presentation::graphics
