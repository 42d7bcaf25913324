/*
 * Reads and checks the few members of the canvas state and view documents that native code depends
 * on, and folds a view into its state. The helpers answer a default, an empty optional or false
 * for a missing or wrongly typed member, so callers need no type checks of their own. Merging
 * validates the whole view first, because the copying that follows takes its members for granted.
 */
#include "canvas/state_documents.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora::canvas {

namespace {

constexpr std::size_t kMaxCanvasIdBytes = 200;
constexpr double kMaxScale = 100.0;
constexpr double kMaxSurfaceSide = 1'000'000.0;

// The lower limit is excluded and the upper one included. A NaN fails both comparisons and is
// refused.
bool number_in(const core::Json& object, std::string_view key, double low_exclusive, double high_inclusive) {
  const auto value = number_at(object, key);
  return value && *value > low_exclusive && *value <= high_inclusive;
}

// There is no upper limit here, so infinity has to be ruled out explicitly. Zero passes: a canvas
// may be scrolled to its very start.
bool finite_not_negative(const core::Json& object, std::string_view key) {
  const auto value = number_at(object, key);
  return value && std::isfinite(*value) && *value >= 0.0;
}

bool is_positive_i64(const core::Json* value) {
  if (!value || !value->is_number_integer()) return false;
  // Unsigned values are compared before any conversion to signed. 9223372036854775808, one above
  // the signed maximum, is refused here instead of turning negative.
  if (value->is_number_unsigned())
    return value->get<std::uint64_t>() > 0 &&
           value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return value->get<std::int64_t>() > 0;
}

}  // namespace

bool state_has_items(const core::Json& state) {
  const core::Json* items = core::json_find(state, "items");
  return items && items->is_array() && !items->empty();
}

// A result of 0 does not tell a stored zero from a missing or unusable value. For
// merge_canvas_view this means a state without updatedAt counts as older than any valid view.
std::int64_t integer_or_zero(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_find(object, key);
  if (!value || !value->is_number_integer()) return 0;
  if (value->is_number_unsigned()) {
    const auto raw = value->get<std::uint64_t>();
    return raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                       : static_cast<std::int64_t>(raw);
  }
  return value->get<std::int64_t>();
}

// Integers are converted too, and those beyond 2^53 may be rounded; integer_or_zero keeps them
// exact.
std::optional<double> number_at(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_find(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

bool is_valid_canvas_view(const core::Json& view) {
  if (!view.is_object() || view.empty() || view.contains("items")) return false;
  const core::Json* id = core::json_find(view, "activeCanvasId");
  if (!id || !id->is_string()) return false;
  // The limit counts bytes, not characters: 66 characters of three bytes each make 198 and pass,
  // 67 make 201 and fail.
  const std::size_t id_bytes = id->get_ref<const std::string&>().size();
  if (id_bytes == 0 || id_bytes > kMaxCanvasIdBytes) return false;
  if (!number_in(view, "scale", 0.0, kMaxScale)) return false;
  const core::Json* size = core::json_find(view, "size");
  if (!size || !size->is_object() || !number_in(*size, "width", 0.0, kMaxSurfaceSide) ||
      !number_in(*size, "height", 0.0, kMaxSurfaceSide))
    return false;
  const core::Json* scroll = core::json_find(view, "scroll");
  if (!scroll || !scroll->is_object() || !finite_not_negative(*scroll, "left") || !finite_not_negative(*scroll, "top"))
    return false;
  return is_positive_i64(core::json_find(view, "updatedAt"));
}

// All the tests come before the first assignment, so a refused view leaves the state untouched.
bool merge_canvas_view(core::Json& state, const core::Json& view) {
  if (!is_valid_canvas_view(view)) return false;
  const core::Json* state_id = core::json_find(state, "activeCanvasId");
  if (!state_id || !state_id->is_string() || *state_id != view.at("activeCanvasId")) return false;
  // Equal times still merge: against a state saved at 500, a view from 500 is taken and one from
  // 499 is refused.
  if (integer_or_zero(view, "updatedAt") < integer_or_zero(state, "updatedAt")) return false;
  for (const char* key : {"scale", "size", "scroll", "updatedAt"}) state[key] = view.at(key);
  sort_top_level_keys(state);
  return true;
}

// Rebuilds the object by inserting its members in sorted order. The values are moved, not copied,
// which matters for a long items array; nested objects keep the order they have.
void sort_top_level_keys(core::Json& object) {
  if (!object.is_object()) return;
  std::vector<std::pair<std::string, core::Json>> members;
  members.reserve(object.size());
  for (auto& [key, value] : object.items()) members.emplace_back(key, std::move(value));
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  core::Json sorted = core::Json::object();
  for (auto& [key, value] : members) sorted[key] = std::move(value);
  object = std::move(sorted);
}

}  // namespace velmora::canvas
