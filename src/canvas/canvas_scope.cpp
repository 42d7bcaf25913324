/*
 * Reduces the scope ids a caller sends to the one form that is stored and compared.
 */
#include "canvas/canvas_scope.hpp"

#include "core/text.hpp"

namespace velmora::canvas {

std::string normalize_scope_id(const std::optional<std::string>& id) {
  if (!id) return std::string(kDefaultScopeId);
  const std::string_view trimmed = core::trim_unicode(*id);
  // A blank "  " and an absent id both land in the scope of a literal "default"; normalising twice
  // changes nothing.
  return trimmed.empty() ? std::string(kDefaultScopeId) : std::string(trimmed);
}

CanvasScope normalize_scope(const std::optional<std::string>& project_id, const std::optional<std::string>& library_id) {
  return CanvasScope{normalize_scope_id(project_id), normalize_scope_id(library_id)};
}

}  // namespace velmora::canvas
