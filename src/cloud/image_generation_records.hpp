/*
 * Pairs two plain structs with JsonRecord specializations whose field tables link each JSON key to
 * a member. The structs check nothing beyond the member types; limits such as the image count are
 * left to the code that uses them. The flag skip_if_absent acts when a record is written,
 * default_if_missing when one is read.
 */
#pragma once
// The image generation request as the front end sends it and the service's
// answer. The request record also writes the request body: the optional
// texts appear only when given.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace velmora::cloud {

struct CloudImageGenerationRequest {
  std::optional<std::string> quality;
  std::string client_request_id;
  std::string model;
  std::string prompt;
  std::optional<std::string> negative_prompt;
  std::vector<std::string> input_images;
  std::optional<std::string> mask_image;
  std::string aspect_ratio;
  std::optional<std::string> resolution;
  std::string output_format;
  std::optional<std::string> background;
  // The type admits 0 to 255 while kMaxImageCount is 4, so a decoded value can still be out of
  // range until it is checked.
  std::uint8_t count = 0;
};

struct CloudImageGenerationResult {
  std::vector<std::string> images;
  std::string provider;
  std::string model;
  std::string charged_credits;  // credits stay text: a number is refused
  // Three states matter: true, false and not said. The optional keeps a silent answer apart from
  // an explicit false.
  std::optional<bool> mask_applied;
};

}  // namespace velmora::cloud

namespace velmora::core {

template <>
struct JsonRecord<cloud::CloudImageGenerationRequest> {
  using T = cloud::CloudImageGenerationRequest;
  static constexpr std::string_view name = "CloudImageGenerationRequest";
  static constexpr auto fields = std::tuple{
      field("quality", &T::quality, skip_if_absent),
      field("clientRequestId", &T::client_request_id),
      field("model", &T::model),
      field("prompt", &T::prompt),
      field("negativePrompt", &T::negative_prompt, skip_if_absent),
      field("inputImages", &T::input_images),
      field("maskImage", &T::mask_image, skip_if_absent),
      field("aspectRatio", &T::aspect_ratio),
      field("resolution", &T::resolution, skip_if_absent),
      field("outputFormat", &T::output_format),
      field("background", &T::background, skip_if_absent),
      field("count", &T::count),
  };
};

template <>
struct JsonRecord<cloud::CloudImageGenerationResult> {
  using T = cloud::CloudImageGenerationResult;
  static constexpr std::string_view name = "CloudImageGenerationResult";
  // Only maskApplied is marked default_if_missing: an answer without that key still decodes and
  // leaves mask_applied empty.
  static constexpr auto fields = std::tuple{
      field("images", &T::images),
      field("provider", &T::provider),
      field("model", &T::model),
      field("chargedCredits", &T::charged_credits),
      field("maskApplied", &T::mask_applied, default_if_missing),
  };
};

}  // namespace velmora::core
