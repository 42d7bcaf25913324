#pragma once
// The service's catalog of generation models (GET /v1/ai/images/models): the
// answer record, how it is read and tidied, and the fetch behind
// get_cloud_image_models. Nothing is cached: every call asks the service.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/catalog_records.hpp"
#include "cloud/pricing_records.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud {

inline constexpr std::string_view kImageModelsPath = "/v1/ai/images/models";
inline constexpr std::chrono::seconds kImageModelsLimit{30};
inline constexpr std::string_view kInvalidImageModelsText = "cloud_invalid_response: 生图模型列表格式无效";
inline constexpr std::string_view kUnreadableImageModelsPrefix = "cloud_invalid_response: 无法读取生图模型：";
inline constexpr std::string_view kImageModelsFailedMessage = "读取生图模型失败";

struct CloudImageModelsResponse {
  std::string provider;
  std::optional<std::string> default_model;
  std::optional<std::string> default_image_model;
  std::optional<std::string> default_video_model;
  std::vector<std::string> models;
  std::optional<std::vector<CloudAiCatalogModel>> catalog;
  CapabilitiesMap capabilities;
  std::vector<CloudImageModelChannel> channels;
  std::vector<CloudVideoModelChannel> video_channels;
  std::optional<CloudAiPricing> pricing;
};

// Model ids trimmed of Unicode white space, blanks dropped, the rest sorted
// by their bytes without repeats.
std::vector<std::string> tidy_model_ids(const std::vector<std::string>& ids);

// A 2xx answer body read strictly and its model ids tidied; any fault gives
// the fixed invalid-list text (the reader's detail is not shown).
core::Result<CloudImageModelsResponse> read_image_models_answer(std::string_view body);

// The catalog for the signed-in user, or one error text.
core::Result<CloudImageModelsResponse> fetch_cloud_image_models(const shell::AppHandle& app);

}  // namespace velmora::cloud

namespace velmora::core {

template <>
struct JsonRecord<cloud::CloudImageModelsResponse> {
  using T = cloud::CloudImageModelsResponse;
  static constexpr std::string_view name = "CloudImageModelsResponse";
  static constexpr auto fields = std::tuple{
      field("provider", &T::provider),
      field("defaultModel", &T::default_model),
      field("defaultImageModel", &T::default_image_model),
      field("defaultVideoModel", &T::default_video_model),
      field("models", &T::models),
      field("catalog", &T::catalog, default_if_missing | skip_if_absent),
      field("capabilities", &T::capabilities, default_if_missing),
      field("channels", &T::channels, default_if_missing),
      field("videoChannels", &T::video_channels, default_if_missing),
      field("pricing", &T::pricing, default_if_missing),
  };
};

}  // namespace velmora::core
