/*
 * Turns the export's JSON text into SketchParts by parsing it once and then moving strings and
 * subtrees out of the parsed tree. One helper finds the values of all three record kinds in either
 * written form, and the list readers apply it to each entry. The two predicates at the end stand
 * apart from the reading and only compare ids.
 */
#include "presentation/graphics/sketch_parts.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/json/parse.hpp"

namespace velmora::presentation::graphics {
namespace {

using namespace std::string_view_literals;

// The order matters twice: it is the order of values in the array form, and
// deserialize_sketch_parts picks fields by these positions, such as 3 for pages.
constexpr std::array kPartsKeys = {"document"sv, "meta"sv, "user"sv, "pages"sv, "images"sv, "warnings"sv};
constexpr std::array kPageKeys = {"id"sv, "content"sv};
constexpr std::array kImageKeys = {"name"sv, "data"sv};

// The record's values in field order, from the object or the array form.
template <std::size_t N>
core::Result<std::array<core::Json*, N>> record_values(core::Json& value, const std::array<std::string_view, N>& keys) {
  // The pointers lead into the caller's value, so they hold only while that value lives and keeps
  // its elements in place.
  std::array<core::Json*, N> values{};
  if (value.is_array()) {
    if (value.size() != N) return core::fail("expected an array of " + std::to_string(N) + " values");
    for (std::size_t i = 0; i < N; ++i) values[i] = &value[i];
    return values;
  }
  if (!value.is_object()) return core::fail("expected an object or an array");
  // The count together with the lookups below proves that the keys match exactly. For a page,
  // {"id","content","x"} fails here with three keys, while {"id","x"} passes the count and fails
  // on the missing "content".
  if (value.size() != N) return core::fail("unknown or missing field");
  for (std::size_t i = 0; i < N; ++i) {
    const auto found = value.find(keys[i]);
    if (found == value.end()) return core::fail("missing field `" + std::string(keys[i]) + "`");
    values[i] = &*found;
  }
  return values;
}

core::Result<std::string> take_string(core::Json& value, std::string_view what) {
  if (!value.is_string()) return core::fail(std::string(what) + " must be a string");
  // Moves the text out of the parsed tree, so each string can be taken only once.
  return std::move(value.get_ref<std::string&>());
}

core::Result<std::vector<SketchPage>> read_sketch_pages(core::Json& list) {
  if (!list.is_array()) return core::fail("pages must be an array");
  std::vector<SketchPage> pages;
  for (core::Json& entry : list) {
    auto values = record_values(entry, kPageKeys);
    VELMORA_TRY(values);
    auto id = take_string(*(*values)[0], "id");
    VELMORA_TRY(id);
    pages.push_back({std::move(*id), std::move(*(*values)[1])});
  }
  return pages;
}

core::Result<std::vector<SketchImage>> read_sketch_images(core::Json& list) {
  if (!list.is_array()) return core::fail("images must be an array");
  std::vector<SketchImage> images;
  for (core::Json& entry : list) {
    auto values = record_values(entry, kImageKeys);
    VELMORA_TRY(values);
    auto name = take_string(*(*values)[0], "name");
    VELMORA_TRY(name);
    auto data = take_string(*(*values)[1], "data");
    VELMORA_TRY(data);
    images.push_back({std::move(*name), std::move(*data)});
  }
  return images;
}

core::Result<std::vector<std::string>> read_sketch_warnings(core::Json& list) {
  if (!list.is_array()) return core::fail("warnings must be an array");
  std::vector<std::string> warnings;
  for (core::Json& entry : list) {
    auto text = take_string(entry, "a warning");
    VELMORA_TRY(text);
    warnings.push_back(std::move(*text));
  }
  return warnings;
}

}  // namespace

core::Result<SketchParts> deserialize_sketch_parts(std::string_view text) {
  auto root = core::parse_json(text);
  VELMORA_TRY(root);
  auto values = record_values(*root, kPartsKeys);
  VELMORA_TRY(values);
  // These point into root, which therefore has to outlive every read and move below.
  auto& fields = *values;
  auto pages = read_sketch_pages(*fields[3]);
  VELMORA_TRY(pages);
  auto images = read_sketch_images(*fields[4]);
  VELMORA_TRY(images);
  auto warnings = read_sketch_warnings(*fields[5]);
  VELMORA_TRY(warnings);
  return SketchParts{std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2]),
                     std::move(*pages),     std::move(*images),    std::move(*warnings)};
}

bool start_screen_is_valid(const core::Json& prototype, const core::Json& screens) {
  // Stands in for a missing key on either side, so a prototype without startScreenId matches a
  // screen without id.
  static const core::Json null_value;
  const core::Json* start = core::json_find(prototype, "startScreenId");
  if (!start) start = &null_value;
  if (!screens.is_array()) return false;
  return std::ranges::any_of(screens, [&](const core::Json& screen) {
    const core::Json* id = core::json_find(screen, "id");
    // Compares JSON values, so a start of 1 does not match the id "1". A false here only moves on
    // to the next screen.
    if (*(id ? id : &null_value) != *start) return false;
    const core::Json* overlay = core::json_find(screen, "overlay");
    // Only the boolean true rules a screen out; an overlay of "true" or 1 does not.
    return !(overlay && overlay->is_boolean() && overlay->get<bool>());
  });
}

bool has_dangling_flow_target(std::span<const std::string> targets,
                              const std::unordered_set<std::string>& artboard_ids) {
  // The two words pass without an artboard of that name; other targets must match an id exactly,
  // including case.
  return std::ranges::any_of(targets, [&](const std::string& target) {
    return target != "back" && target != "automatic" && !artboard_ids.contains(target);
  });
}

}  // namespace velmora::presentation::graphics
