#pragma once
// The checks of what the engine leaves behind: a binary glTF 2.0 scene that
// is whole, self-contained and holds triangle geometry reachable from its
// default scene, and a complete 512 x 512 PNG preview. Pure: bytes in, a
// verdict out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::vuzer {

inline constexpr std::string_view kGlbIncompleteText = "Vuzer GLB 场景或几何数据不完整";
inline constexpr std::string_view kPngIncompleteText = "Vuzer PNG 预览不完整";
inline constexpr std::uint32_t kPreviewSide = 512;

// With part names (a build), every name must be the name of a reachable
// mesh node; reads and exports pass none.
core::Result<void> check_vuzer_glb(std::span<const std::uint8_t> bytes,
                                   const std::optional<std::vector<std::string>>& part_names = std::nullopt);

core::Result<void> check_vuzer_preview_png(std::span<const std::uint8_t> bytes);

}  // namespace velmora::vuzer
