/*
 * Models the price list as one CloudAiPricing that owns three vectors of per-model entries, each
 * entry type with its own JsonRecord field table. Amounts that vary by a key, such as duration or
 * resolution, sit in a LastWinsMap. Nothing here computes a price or ranks one price member above
 * another; code that uses the records has to choose.
 */
#pragma once
// The service's price list, sent with the model catalog. Every credit amount
// is text, kept exactly as received and never parsed: a number in its place
// fails the whole catalog.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/last_wins_map.hpp"
#include "core/json/record.hpp"

namespace velmora::cloud {

using CreditMap = LastWinsMap<std::string>;

// Only model is certain to be present: an entry may carry no price at all, so readers must cope
// with every optional being empty.
struct CloudImageModelPricing {
  std::string model;
  std::optional<std::string> billing_type;
  std::optional<std::string> credits_per_request;
  std::optional<std::string> credits_per_image;
  // An empty optional means no map was given, which differs from a map with no entries.
  std::optional<CreditMap> credits_by_resolution;
  // A repeated outer key replaces the whole inner map instead of merging:
  // {"2k":{"a":"1"},"2k":{"b":"2"}} keeps only b under 2k.
  std::optional<LastWinsMap<CreditMap>> credits_by_resolution_quality;
  std::optional<std::string> credits_1k;
  std::optional<std::string> credits_2k;
  std::optional<std::string> credits_4k;
};

struct CloudVideoModelPricing {
  std::string model;
  std::optional<std::string> billing_type;
  // Not optional, so a video entry has at least this amount, unlike an image entry.
  std::string credits;
  std::optional<std::string> credits_per_second;
  std::optional<std::string> credits_per_video;
  std::optional<CreditMap> credits_by_duration;
  std::optional<CreditMap> credits_by_resolution;
  std::optional<CreditMap> credits_by_count;
  // A count, so unlike the amounts it is a JSON number. Absent is distinct from 0, and a negative
  // number does not fit the type.
  std::optional<std::uint32_t> included_reference_images;
  std::optional<std::string> credits_per_extra_reference_image;
  std::optional<std::string> credits_per_reference_video_second;
  std::optional<CreditMap> reference_video_credits_by_resolution;
};

struct CloudMusicModelPricing {
  std::string model;
  std::string billing_type;
  std::string credits_per_request;
};

// The three lists may be missing and then stay empty, but a single entry that fails to decode
// fails the whole record.
struct CloudAiPricing {
  std::string agent_request_credits;
  std::string inspiration_analysis_credits;
  std::optional<std::string> canvas_text_agent_credits;
  std::string image_default_credits;
  std::string video_default_credits;
  std::vector<CloudImageModelPricing> image_models;
  std::vector<CloudVideoModelPricing> video_models;
  std::vector<CloudMusicModelPricing> music_models;
  std::optional<std::string> updated_at;
};

}  // namespace velmora::cloud

namespace velmora::core {

template <>
struct JsonRecord<cloud::CloudImageModelPricing> {
  using T = cloud::CloudImageModelPricing;
  static constexpr std::string_view name = "CloudImageModelPricing";
  // Combines the reading and the writing side: a missing key leaves the member empty, and an empty
  // member writes no key. An entry with just a model is therefore written back with just that key,
  // not with a row of nulls.
  static constexpr FieldOption kOptional = default_if_missing | skip_if_absent;
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("billingType", &T::billing_type, kOptional),
      field("creditsPerRequest", &T::credits_per_request, kOptional),
      field("creditsPerImage", &T::credits_per_image, kOptional),
      field("creditsByResolution", &T::credits_by_resolution, kOptional),
      field("creditsByResolutionQuality", &T::credits_by_resolution_quality, kOptional),
      field("credits1k", &T::credits_1k, kOptional),
      field("credits2k", &T::credits_2k, kOptional),
      field("credits4k", &T::credits_4k, kOptional),
  };
};

template <>
struct JsonRecord<cloud::CloudVideoModelPricing> {
  using T = cloud::CloudVideoModelPricing;
  static constexpr std::string_view name = "CloudVideoModelPricing";
  static constexpr FieldOption kOptional = default_if_missing | skip_if_absent;
  // billingType has skip_if_absent alone, where the image table uses kOptional, so the two tables
  // do not share one rule for it.
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("billingType", &T::billing_type, skip_if_absent),
      field("credits", &T::credits),
      field("creditsPerSecond", &T::credits_per_second, kOptional),
      field("creditsPerVideo", &T::credits_per_video, kOptional),
      field("creditsByDuration", &T::credits_by_duration, kOptional),
      field("creditsByResolution", &T::credits_by_resolution, kOptional),
      field("creditsByCount", &T::credits_by_count, kOptional),
      field("includedReferenceImages", &T::included_reference_images, kOptional),
      field("creditsPerExtraReferenceImage", &T::credits_per_extra_reference_image, kOptional),
      field("creditsPerReferenceVideoSecond", &T::credits_per_reference_video_second, kOptional),
      field("referenceVideoCreditsByResolution", &T::reference_video_credits_by_resolution, kOptional),
  };
};

template <>
struct JsonRecord<cloud::CloudMusicModelPricing> {
  using T = cloud::CloudMusicModelPricing;
  static constexpr std::string_view name = "CloudMusicModelPricing";
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("billingType", &T::billing_type),
      field("creditsPerRequest", &T::credits_per_request),
  };
};

// In the array form all nine values must be there (updatedAt may be null).
template <>
struct JsonRecord<cloud::CloudAiPricing> {
  using T = cloud::CloudAiPricing;
  static constexpr std::string_view name = "CloudAiPricing";
  // updatedAt carries no flag, so its key is written as null when empty, while an empty
  // canvasTextAgentCredits is left out. The order of the entries matters too, since values in an
  // array have no keys and are matched by position.
  static constexpr auto fields = std::tuple{
      field("agentRequestCredits", &T::agent_request_credits),
      field("inspirationAnalysisCredits", &T::inspiration_analysis_credits),
      field("canvasTextAgentCredits", &T::canvas_text_agent_credits, skip_if_absent),
      field("imageDefaultCredits", &T::image_default_credits),
      field("videoDefaultCredits", &T::video_default_credits),
      field("imageModels", &T::image_models, default_if_missing),
      field("videoModels", &T::video_models, default_if_missing),
      field("musicModels", &T::music_models, default_if_missing),
      field("updatedAt", &T::updated_at),
  };
};

}  // namespace velmora::core
