#pragma once
// What the service answers about one image generation asked for by its
// client request id (a look-up or a recovery), read strictly and handed to
// the front end with every key present: absent values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace velmora::cloud {

struct CloudImageFailure {
  std::string code;
  std::string message;
  std::optional<std::uint16_t> http_status;
};

struct CloudImageGenerationLookup {
  std::string status;
  std::optional<std::int64_t> completed_at;
  bool confirmation_required = false;
  std::optional<std::string> recovery_status;
  std::optional<CloudImageFailure> error;
  std::vector<std::string> images;
  std::optional<std::string> provider;
  std::optional<std::string> provider_channel_id;
  std::optional<std::string> provider_channel_name;
  std::optional<std::string> model;
  std::optional<std::string> charged_credits;  // credits stay text: a number is refused
  std::optional<bool> mask_applied;
};

}  // namespace velmora::cloud

namespace velmora::core {

template <>
struct JsonRecord<cloud::CloudImageFailure> {
  using T = cloud::CloudImageFailure;
  static constexpr std::string_view name = "CloudImageFailure";
  static constexpr auto fields = std::tuple{
      field("code", &T::code),
      field("message", &T::message),
      field("httpStatus", &T::http_status, default_if_missing),
  };
};

template <>
struct JsonRecord<cloud::CloudImageGenerationLookup> {
  using T = cloud::CloudImageGenerationLookup;
  static constexpr std::string_view name = "CloudImageGenerationLookup";
  static constexpr auto fields = std::tuple{
      field("status", &T::status),
      field("completedAt", &T::completed_at, default_if_missing),
      field("confirmationRequired", &T::confirmation_required, default_if_missing),
      field("recoveryStatus", &T::recovery_status, default_if_missing),
      field("error", &T::error, default_if_missing),
      field("images", &T::images, default_if_missing),
      field("provider", &T::provider, default_if_missing),
      field("providerChannelId", &T::provider_channel_id, default_if_missing),
      field("providerChannelName", &T::provider_channel_name, default_if_missing),
      field("model", &T::model, default_if_missing),
      field("chargedCredits", &T::charged_credits, default_if_missing),
      field("maskApplied", &T::mask_applied, default_if_missing),
  };
};

}  // namespace velmora::core
