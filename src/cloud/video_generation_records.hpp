#pragma once
// The video generation request as the front end sends it and the service's
// answer, which the command hands back as it came.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace velmora::cloud {

struct CloudVideoGenerationRequest {
  std::string client_request_id;
  std::string model;
  std::string prompt;
  std::vector<std::string> input_images;
  std::vector<std::string> input_videos;
  std::vector<std::string> input_audios;
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> resolution;
  std::optional<double> duration;
  std::optional<std::string> input_mode;
  std::uint8_t count = 0;
};

struct CloudVideoGenerationResult {
  std::vector<core::Json> results;
  std::string provider;
  std::string model;
  std::string charged_credits;  // credits stay text: a number is refused
  std::optional<std::string> request_id;
};

}  // namespace velmora::cloud

namespace velmora::core {

// Written as the request body: empty reference lists and absent options are
// left out; duration is a JSON float (5 goes out as 5.0).
template <>
struct JsonRecord<cloud::CloudVideoGenerationRequest> {
  using T = cloud::CloudVideoGenerationRequest;
  static constexpr std::string_view name = "CloudVideoGenerationRequest";
  static constexpr auto fields = std::tuple{
      field("clientRequestId", &T::client_request_id),
      field("model", &T::model),
      field("prompt", &T::prompt),
      field("inputImages", &T::input_images),
      field("inputVideos", &T::input_videos, default_if_missing | skip_if_empty),
      field("inputAudios", &T::input_audios, default_if_missing | skip_if_empty),
      field("aspectRatio", &T::aspect_ratio, default_if_missing | skip_if_absent),
      field("resolution", &T::resolution, default_if_missing | skip_if_absent),
      field("duration", &T::duration, default_if_missing | skip_if_absent),
      field("inputMode", &T::input_mode, default_if_missing | skip_if_absent),
      field("count", &T::count),
  };
};

template <>
struct JsonRecord<cloud::CloudVideoGenerationResult> {
  using T = cloud::CloudVideoGenerationResult;
  static constexpr std::string_view name = "CloudVideoGenerationResult";
  static constexpr auto fields = std::tuple{
      field("results", &T::results),
      field("provider", &T::provider),
      field("model", &T::model),
      field("chargedCredits", &T::charged_credits),
      field("requestId", &T::request_id, default_if_missing),
  };
};

}  // namespace velmora::core
