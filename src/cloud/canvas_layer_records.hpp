/*
 * Defines the canvas-layer and music-generation requests and maps their members to the camel-case
 * JSON keys of the front end. Plain structs hold the data, and JsonRecord specializations list the
 * keys. The selection has a JsonCodec of its own instead, because its shape depends on a tag that
 * a fixed field list cannot express.
 */
#pragma once
// The canvas-layer submission as the front end sends it, with its optional
// selection (a point or a rectangle, tagged by `kind`). Nothing in it is
// checked here: the service judges the operation, the image and the credits.
#include <optional>
#include <string>
#include <variant>

#include "core/json/record.hpp"

namespace velmora::cloud {

struct CanvasLayerPoint {
  double x = 0;
  double y = 0;
};

struct CanvasLayerRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Holds exactly one shape. A default-constructed selection is a point at 0, 0, the variant's first
// alternative, so "no selection" is expressed by the optional around it, not by this type.
struct CanvasLayerSelection {
  std::variant<CanvasLayerPoint, CanvasLayerRect> shape;
};

// The plain strings are required keys, though they may be empty. The two optionals may be missing.
struct CloudCanvasLayerRequest {
  std::string client_request_id;
  std::string operation;
  std::string image;
  std::string prompt;
  std::string expected_credits;  // credits stay text: a number is refused
  std::optional<std::string> expected_credits_per_output_image;
  std::optional<CanvasLayerSelection> selection;
};

// Unlike the canvas request, this one has no optional parts: all three keys must be present.
struct CloudMusicGenerationRequest {
  std::string client_request_id;
  std::string model;
  std::string prompt;
};

}  // namespace velmora::cloud

namespace velmora::core {

template <>
struct JsonRecord<cloud::CanvasLayerPoint> {
  using T = cloud::CanvasLayerPoint;
  static constexpr std::string_view name = "variant CanvasLayerSelection::Point";
  static constexpr auto fields = std::tuple{field("x", &T::x), field("y", &T::y)};
};

template <>
struct JsonRecord<cloud::CanvasLayerRect> {
  using T = cloud::CanvasLayerRect;
  static constexpr std::string_view name = "variant CanvasLayerSelection::Rect";
  static constexpr auto fields =
      std::tuple{field("x", &T::x), field("y", &T::y), field("width", &T::width), field("height", &T::height)};
};

// {"kind":"point","x":..,"y":..} or {"kind":"rect",..,"width":..,"height":..};
// keys other than the variant's are ignored.
template <>
struct JsonCodec<cloud::CanvasLayerSelection> {
  // Reads the complete value before looking at it, since "kind" may come after the coordinates.
  // `out` is assigned only on success, so a failed decode leaves it as it was.
  template <class Reader>
  static JsonDecoded<> decode(Reader& reader, cloud::CanvasLayerSelection& out) {
    Json value;
    if (auto read = reader.read_json(value); !read) return read;
    auto decoded = decode_selection(value);
    if (!decoded) return reader.fail(std::move(decoded.error()));
    out = std::move(*decoded);
    return {};
  }
  static Json encode(const cloud::CanvasLayerSelection& value);
  // Works on a finished Json value and does not depend on the reader type, so its body can live
  // outside this header.
  static Result<cloud::CanvasLayerSelection> decode_selection(const Json& value);
};

template <>
struct JsonRecord<cloud::CloudCanvasLayerRequest> {
  using T = cloud::CloudCanvasLayerRequest;
  static constexpr std::string_view name = "CloudCanvasLayerRequest";
  // A missing optional key decodes to an empty optional, and an empty optional is left out when
  // writing, so absence survives a round trip. A new member of the struct needs an entry here to
  // be read or written.
  static constexpr auto fields = std::tuple{
      field("clientRequestId", &T::client_request_id),
      field("operation", &T::operation),
      field("image", &T::image),
      field("prompt", &T::prompt),
      field("expectedCredits", &T::expected_credits),
      field("expectedCreditsPerOutputImage", &T::expected_credits_per_output_image,
            default_if_missing | skip_if_absent),
      field("selection", &T::selection, default_if_missing | skip_if_absent),
  };
};

template <>
struct JsonRecord<cloud::CloudMusicGenerationRequest> {
  using T = cloud::CloudMusicGenerationRequest;
  static constexpr std::string_view name = "CloudMusicGenerationRequest";
  static constexpr auto fields = std::tuple{
      field("clientRequestId", &T::client_request_id),
      field("model", &T::model),
      field("prompt", &T::prompt),
  };
};

}  // namespace velmora::core
