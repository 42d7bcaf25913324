#pragma once
// The scope of a canvas: the project and library it belongs to. Canvases are
// listed, ordered, activated and trashed per scope.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::canvas {

inline constexpr std::string_view kDefaultScopeId = "default";

struct CanvasScope {
  std::string project_id;
  std::string library_id;
};

// Trimmed of Unicode white space; absent or blank becomes "default", so the
// scopes " p1 " and "p1" are one scope.
std::string normalize_scope_id(const std::optional<std::string>& id);
CanvasScope normalize_scope(const std::optional<std::string>& project_id, const std::optional<std::string>& library_id);

}  // namespace velmora::canvas
