/*
 * Converts a canvas selection between its variant and a flat JSON object tagged by "kind".
 * Decoding reads the tag first, then hands the same object to the record codec of the matching
 * shape.
 */
#include "cloud/canvas_layer_records.hpp"

#include <array>
#include <string_view>

#include "core/json/messages.hpp"

namespace velmora::cloud {
namespace {

// decode_selection relies on this order, point then rect. encode spells the same words itself, so
// a change must be made in both.
constexpr std::array<std::string_view, 2> kSelectionKinds{"point", "rect"};

}  // namespace
}  // namespace velmora::cloud

namespace velmora::core {

using cloud::kSelectionKinds;

Json JsonCodec<cloud::CanvasLayerSelection>::encode(const cloud::CanvasLayerSelection& value) {
  return std::visit(
      [](const auto& shape) {
        using Shape = std::remove_cvref_t<decltype(shape)>;
        // The tag and the shape's fields share one level: a point at 1, 2 becomes
        // {"kind":"point","x":1,"y":2}.
        Json out = Json::object();
        out["kind"] = std::is_same_v<Shape, cloud::CanvasLayerPoint> ? "point" : "rect";
        const Json coordinates = encode_json(shape);
        for (const auto& [key, item] : coordinates.items()) out[key] = item;
        return out;
      },
      value.shape);
}

Result<cloud::CanvasLayerSelection> JsonCodec<cloud::CanvasLayerSelection>::decode_selection(const Json& value) {
  if (!value.is_object()) {
    return fail("invalid type: " + json_type_text(value) + ", expected internally tagged enum CanvasLayerSelection");
  }
  const Json* kind = json_find(value, "kind");
  if (kind == nullptr) return fail(json_detail::missing_field("kind"));
  if (!kind->is_string()) {
    return fail("invalid type: " + json_type_text(*kind) + ", expected variant identifier");
  }
  const auto& name = kind->get_ref<const std::string&>();
  if (name == kSelectionKinds[0]) {
    // The whole object is passed on, "kind" included, which works because keys foreign to the
    // shape are ignored.
    auto point = decode_json<cloud::CanvasLayerPoint>(value);
    VELMORA_TRY(point);
    return cloud::CanvasLayerSelection{*point};
  }
  if (name == kSelectionKinds[1]) {
    auto rect = decode_json<cloud::CanvasLayerRect>(value);
    VELMORA_TRY(rect);
    return cloud::CanvasLayerSelection{*rect};
  }
  return fail(json_detail::unknown_variant(name, kSelectionKinds));
}

}  // namespace velmora::core
