#include "harness_turns/observation_images.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "core/base64.hpp"
#include "imaging/image_codec.hpp"

namespace velmora::harness_turns {
namespace {

// Characters of UTF-8 text (continuation bytes are not counted).
std::uint64_t char_count(std::string_view text) {
  std::uint64_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool is_text(const core::Json& object, const char* key, std::string_view expected) {
  const auto* value = core::json_find(object, key);
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

std::optional<std::uint64_t> count_of(const core::Json& object, const char* key) {
  const auto* value = core::json_find(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

// Fails only when the key holds the boolean true.
bool false_or_absent(const core::Json& object, const char* key) {
  const auto* value = core::json_find(object, key);
  return !(value && value->is_boolean() && value->get<bool>());
}

bool fits_descriptor(const PendingCall& pending, const core::Json& output, const std::vector<std::string>& images) {
  if (!output.is_object()) return false;
  const std::uint64_t n = images.size();
  switch (pending.kind) {
    case PendingKind::none:
      return false;
    case PendingKind::viewport_image: {
      const auto* error = core::json_find(output, "error");
      return is_text(output, "source", "rhino") && count_of(output, "documentId") &&
             count_of(output, "viewportImageCount") == n && false_or_absent(output, "reusedCompletedReceipt") &&
             false_or_absent(output, "cancelled") && false_or_absent(output, "isError") &&
             (!error || error->is_null()) && !core::json_find(output, "transientRhinoImages");
    }
    case PendingKind::render_image: {
      const auto* names = core::json_find(output, "names");
      if (!is_text(output, "source", "blender-render") || count_of(output, "imageCount") != n) return false;
      if (!names || !names->is_array() || names->size() != n) return false;
      for (const auto& name : *names) {
        if (!name.is_string()) return false;
      }
      return true;
    }
    case PendingKind::model_build: {
      const auto* model_id = core::json_find(output, "modelId");
      if (!model_id || !model_id->is_string() || model_id->get_ref<const std::string&>().empty()) return false;
      if (pending.model_id && model_id->get_ref<const std::string&>() != *pending.model_id) return false;
      return is_text(output, "source", "vuzer-model") && is_text(output, "operation", "build") &&
             count_of(output, "revision") == pending.next_revision && count_of(output, "imageCount") == 1u &&
             n == 1 && images[0].starts_with("data:image/png;base64,") && false_or_absent(output, "cancelled") &&
             false_or_absent(output, "reusedCompletedReceipt");
    }
    case PendingKind::screenshot:
      return is_text(output, "source", "desktop") && is_text(output, "appId", pending.app_id) &&
             is_text(output, "windowId", pending.window_id) && count_of(output, "screenshotCount") == 1u &&
             !core::json_find(output, "screenshotImage") && n == 1;
  }
  return false;
}

bool ends_properly(imaging::ImageFormat format, const std::vector<std::uint8_t>& bytes) {
  switch (format) {
    case imaging::ImageFormat::Png: {
      static constexpr std::array<std::uint8_t, 12> kIend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
      return bytes.size() >= kIend.size() &&
             std::memcmp(bytes.data() + bytes.size() - kIend.size(), kIend.data(), kIend.size()) == 0;
    }
    case imaging::ImageFormat::Jpeg:
      return bytes.size() >= 2 && bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9;
    case imaging::ImageFormat::Webp: {
      if (bytes.size() <= 7) return false;
      const std::uint64_t riff = std::uint64_t{bytes[4]} | (std::uint64_t{bytes[5]} << 8) |
                                 (std::uint64_t{bytes[6]} << 16) | (std::uint64_t{bytes[7]} << 24);
      return riff + 8 == bytes.size();
    }
    default:
      return false;
  }
}

}  // namespace

bool charge_observation_images(ActiveTurn& turn, const PendingCall& pending, const core::Json& output,
                               bool is_error, const std::vector<std::string>& images) {
  if (!fits_descriptor(pending, output, images)) return false;
  if (images.size() > kMaxImagesPerResult || is_error) return false;
  std::uint64_t chars = 0;
  for (const auto& image : images) {
    const std::uint64_t length = char_count(image);
    if (length > kMaxObservationImageChars) return false;
    chars += length;
  }
  const std::uint64_t n = images.size();
  if (pending.kind == PendingKind::viewport_image && turn.assessment) {
    if (turn.assessment_images + n > kMaxAssessmentImages) return false;
    turn.assessment_images += n;
    return true;
  }
  const bool viewport_or_render =
      pending.kind == PendingKind::viewport_image || pending.kind == PendingKind::render_image;
  const std::uint64_t limit = viewport_or_render ? kMaxViewportOrRenderImages : kMaxBuildOrScreenshotImages;
  if (turn.observation_images + n > limit) return false;
  if (turn.observation_image_chars + chars > kMaxTurnObservationImageChars) return false;
  turn.observation_images += n;
  turn.observation_image_chars += chars;
  return true;
}

bool is_valid_observation_image(std::string_view data_url) {
  const auto comma = data_url.find(',');
  if (comma == std::string_view::npos || char_count(data_url) > kMaxObservationImageChars) return false;
  const std::string_view header = data_url.substr(0, comma);
  imaging::ImageFormat declared;
  if (header == "data:image/png;base64") {
    declared = imaging::ImageFormat::Png;
  } else if (header == "data:image/jpeg;base64") {
    declared = imaging::ImageFormat::Jpeg;
  } else if (header == "data:image/webp;base64") {
    declared = imaging::ImageFormat::Webp;
  } else {
    return false;
  }
  auto bytes = core::base64_decode(data_url.substr(comma + 1));
  if (!bytes || imaging::detect_image_format(*bytes) != declared || !ends_properly(declared, *bytes)) return false;
  // The header's size first, so an oversized picture is never decoded.
  auto size = imaging::read_image_size(declared, *bytes);
  if (!size || size->width > kMaxObservationImageSide || size->height > kMaxObservationImageSide) return false;
  if (std::uint64_t{size->width} * size->height * 4 > kMaxObservationDecodeBytes) return false;
  return imaging::decode_image(*bytes).has_value();
}

}  // namespace velmora::harness_turns
