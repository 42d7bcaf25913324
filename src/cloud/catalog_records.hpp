/*
 * Holds the model catalog's data and its JSON mapping. The structs store what was received, and
 * the JsonRecord specializations below them name the keys and say which may be missing. Two ways
 * of treating absence run through the file: capabilities and model flags drop an empty optional
 * when written, while the optionals of the channels carry no such option. Limits and flags are
 * stored as they are, without being checked against one another.
 */
#pragma once
// The records of the service's model catalog: catalog entries, what a model
// accepts and produces, and the image and video channels. Read strictly (a
// wrong type, a repeated key or a missing required key fails the whole
// catalog), kept as they came, and written back for the front end with
// absent values left out (capabilities) or null (channels).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/last_wins_map.hpp"
#include "core/json/record.hpp"

namespace velmora::cloud {

using TextList = std::vector<std::string>;

// Decoding requires both bounds but does not compare them, so code that uses the range cannot
// assume that min is at most max. An absent step stays distinct from a step of 0.
struct CloudVideoDurationRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::optional<std::uint32_t> step;
};

// Every member is optional so that "not stated" stays distinct from false, 0 or an empty list.
// Code that reads a flag must decide for itself what absence means; treating it as false would
// lose that difference.
struct CloudAiModelCapabilities {
  std::optional<TextList> resolutions;
  std::optional<TextList> supported_qualities;
  std::optional<bool> supports_image_edit;
  std::optional<bool> supports_mask;
  std::optional<std::string> quality_parameter;
  std::optional<std::string> output_mode;
  // Separate from max_outputs further down: the two have their own JSON keys, and neither is
  // filled from the other.
  std::optional<std::uint32_t> max_output_images;
  std::optional<std::string> billing_mode;
  std::optional<std::string> default_resolution;
  std::optional<TextList> aspect_ratios;
  std::optional<std::string> aspect_ratio_mode;
  std::optional<std::string> default_aspect_ratio;
  // Maps a text key to a list of ratios, next to the single list in aspect_ratios. Both may be
  // present, and nothing here reconciles them.
  std::optional<LastWinsMap<TextList>> aspect_ratios_by_resolution;
  // Floating point, so fractional durations are kept, whereas the default duration and the range
  // take unsigned whole numbers.
  std::optional<std::vector<double>> durations;
  std::optional<std::string> duration_mode;
  std::optional<CloudVideoDurationRange> duration_range;
  std::optional<std::uint32_t> default_duration_seconds;
  // The upper and lower limits for references are independent optionals, so a minimum can be
  // present without a maximum, and the other way round.
  std::optional<std::uint32_t> max_reference_images;
  std::optional<std::uint32_t> max_reference_videos;
  std::optional<std::uint32_t> max_reference_audios;
  std::optional<std::uint32_t> min_reference_images;
  std::optional<std::uint32_t> min_reference_videos;
  std::optional<std::uint32_t> min_reference_audios;
  std::optional<bool> supports_reference_images;
  std::optional<bool> supports_reference_video;
  std::optional<bool> supports_reference_audio;
  // Not a duplicate of supports_reference_audio: the keys are supportsAudioReference and
  // supportsReferenceAudio, and a catalog may send either, both or neither.
  std::optional<bool> supports_audio_reference;
  std::optional<bool> supports_first_frame;
  std::optional<bool> supports_last_frame;
  std::optional<bool> supports_first_last_frame;
  std::optional<bool> supports_text_prompt;
  std::optional<TextList> supported_input_modes;
  std::optional<TextList> supported_output_formats;
  std::optional<bool> supports_transparent_background;
  std::optional<std::uint32_t> max_outputs;
};

using CapabilitiesMap = LastWinsMap<CloudAiModelCapabilities>;

// The id, display name and modality are required. The aliases fall back to an empty list when the
// key is missing, so an absent list and an empty one look the same here, unlike the optional
// members.
struct CloudAiCatalogModel {
  std::string id;
  std::string display_name;
  std::string modality;
  TextList aliases;
  std::optional<CloudAiModelCapabilities> capabilities;
  // These three stay optional rather than defaulting to a value, so an entry that omits them is
  // written back without them.
  std::optional<bool> enabled;
  std::optional<bool> visible;
  std::optional<bool> is_default;
};

// The image and video channels differ only in whether `models` is required.
struct CloudImageModelChannel {
  std::string id;
  std::string name;
  std::string provider;
  // Empty when no default is named; nothing here checks that a given one also appears in `models`.
  std::optional<std::string> default_model;
  TextList models;
  TextList capabilities;
  // Holds capabilities by text key, beside the channel-wide list in `capabilities`; a missing key
  // in the JSON gives an empty map.
  CapabilitiesMap model_capabilities;
  std::optional<std::string> error;
};

// Adds no members. It is a type of its own so that JsonRecord can be specialized separately and
// give `models` a different rule.
struct CloudVideoModelChannel : CloudImageModelChannel {};

}  // namespace velmora::cloud

namespace velmora::core {

// Only the step may be missing; it is then left out again when written.
template <>
struct JsonRecord<cloud::CloudVideoDurationRange> {
  using T = cloud::CloudVideoDurationRange;
  static constexpr std::string_view name = "CloudVideoDurationRange";
  static constexpr auto fields = std::tuple{
      field("min", &T::min),
      field("max", &T::max),
      field("step", &T::step, default_if_missing | skip_if_absent),
  };
};

template <>
struct JsonRecord<cloud::CloudAiModelCapabilities> {
  using T = cloud::CloudAiModelCapabilities;
  static constexpr std::string_view name = "CloudAiModelCapabilities";
  // Both options are needed for a faithful round trip: the first accepts a missing key, the second
  // keeps an empty optional from being written.
  static constexpr FieldOption kOptional = default_if_missing | skip_if_absent;
  // A member added to the struct must be listed here too, or it is neither read nor written.
  static constexpr auto fields = std::tuple{
      field("resolutions", &T::resolutions, kOptional),
      field("supportedQualities", &T::supported_qualities, kOptional),
      field("supportsImageEdit", &T::supports_image_edit, kOptional),
      field("supportsMask", &T::supports_mask, kOptional),
      field("qualityParameter", &T::quality_parameter, kOptional),
      field("outputMode", &T::output_mode, kOptional),
      field("maxOutputImages", &T::max_output_images, kOptional),
      field("billingMode", &T::billing_mode, kOptional),
      field("defaultResolution", &T::default_resolution, kOptional),
      field("aspectRatios", &T::aspect_ratios, kOptional),
      field("aspectRatioMode", &T::aspect_ratio_mode, kOptional),
      field("defaultAspectRatio", &T::default_aspect_ratio, kOptional),
      field("aspectRatiosByResolution", &T::aspect_ratios_by_resolution, kOptional),
      field("durations", &T::durations, kOptional),
      field("durationMode", &T::duration_mode, kOptional),
      field("durationRange", &T::duration_range, kOptional),
      field("defaultDurationSeconds", &T::default_duration_seconds, kOptional),
      field("maxReferenceImages", &T::max_reference_images, kOptional),
      field("maxReferenceVideos", &T::max_reference_videos, kOptional),
      field("maxReferenceAudios", &T::max_reference_audios, kOptional),
      field("minReferenceImages", &T::min_reference_images, kOptional),
      field("minReferenceVideos", &T::min_reference_videos, kOptional),
      field("minReferenceAudios", &T::min_reference_audios, kOptional),
      field("supportsReferenceImages", &T::supports_reference_images, kOptional),
      field("supportsReferenceVideo", &T::supports_reference_video, kOptional),
      field("supportsReferenceAudio", &T::supports_reference_audio, kOptional),
      field("supportsAudioReference", &T::supports_audio_reference, kOptional),
      field("supportsFirstFrame", &T::supports_first_frame, kOptional),
      field("supportsLastFrame", &T::supports_last_frame, kOptional),
      field("supportsFirstLastFrame", &T::supports_first_last_frame, kOptional),
      field("supportsTextPrompt", &T::supports_text_prompt, kOptional),
      field("supportedInputModes", &T::supported_input_modes, kOptional),
      field("supportedOutputFormats", &T::supported_output_formats, kOptional),
      field("supportsTransparentBackground", &T::supports_transparent_background, kOptional),
      field("maxOutputs", &T::max_outputs, kOptional),
  };
};

// The aliases lack skip_if_absent, so an entry that came without them is written back with an
// empty list, while the optional members disappear again.
template <>
struct JsonRecord<cloud::CloudAiCatalogModel> {
  using T = cloud::CloudAiCatalogModel;
  static constexpr std::string_view name = "CloudAiCatalogModel";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("displayName", &T::display_name),
      field("modality", &T::modality),
      field("aliases", &T::aliases, default_if_missing),
      field("capabilities", &T::capabilities, default_if_missing | skip_if_absent),
      field("enabled", &T::enabled, default_if_missing | skip_if_absent),
      field("visible", &T::visible, default_if_missing | skip_if_absent),
      field("isDefault", &T::is_default, default_if_missing | skip_if_absent),
  };
};

// Here `models` has no option and must be present. The capabilities and their map may be missing
// and are then written back empty. `default_model` and `error` are not skipped when empty, so the
// front end finds their keys with null.
template <>
struct JsonRecord<cloud::CloudImageModelChannel> {
  using T = cloud::CloudImageModelChannel;
  static constexpr std::string_view name = "CloudImageModelChannel";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("provider", &T::provider),
      field("defaultModel", &T::default_model),
      field("models", &T::models),
      field("capabilities", &T::capabilities, default_if_missing),
      field("modelCapabilities", &T::model_capabilities, default_if_missing),
      field("error", &T::error),
  };
};

// Repeats the image channel's list, except that a missing `models` is accepted as an empty list. A
// field added to the shared base has to be entered in both lists.
template <>
struct JsonRecord<cloud::CloudVideoModelChannel> {
  using T = cloud::CloudVideoModelChannel;
  using Base = cloud::CloudImageModelChannel;
  static constexpr std::string_view name = "CloudVideoModelChannel";
  // The template arguments are spelled out because &Base::id is a pointer to a member of the base,
  // from which the derived type T would not be deduced. The pointers convert implicitly, since a
  // pointer to a base member is valid for the derived class.
  static constexpr auto fields = std::tuple{
      field<T, std::string>("id", &Base::id),
      field<T, std::string>("name", &Base::name),
      field<T, std::string>("provider", &Base::provider),
      field<T, std::optional<std::string>>("defaultModel", &Base::default_model),
      field<T, cloud::TextList>("models", &Base::models, default_if_missing),
      field<T, cloud::TextList>("capabilities", &Base::capabilities, default_if_missing),
      field<T, cloud::CapabilitiesMap>("modelCapabilities", &Base::model_capabilities, default_if_missing),
      field<T, std::optional<std::string>>("error", &Base::error),
  };
};

}  // namespace velmora::core
