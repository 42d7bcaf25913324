/*
 * Turns the reference entries of a generation request into text the service accepts, and vets a
 * mask before it is sent. An entry that already is a stored key passes through trimmed; anything
 * else goes to the local resolver, whose result must be an http(s) address or an image data URL.
 * The mask check expects an already normalised text and resolves nothing itself.
 */
#include "cloud/reference_sources.hpp"

#include <algorithm>

#include "cloud/s3_signing.hpp"
#include "core/text.hpp"
#include "imaging/image_codec.hpp"
#include "imaging/image_utils.hpp"
#include "storage/data_url.hpp"

namespace velmora::cloud {

namespace {

constexpr std::string_view kReferenceKeyPrefix = "reference-images/";
// The 17-byte prefix plus at least one byte of name.
constexpr std::size_t kMinReferenceKeyBytes = 18;
constexpr std::size_t kMaxReferenceKeyBytes = 1024;
// resolve_local_image_source's reason for a text of no supported kind.
constexpr std::string_view kUnsupportedReferenceReason = "reference source is not a supported image reference";

std::string unsupported_reference_text(std::size_t number) {
  return "invalid_request: reference image " + std::to_string(number) +
         " is not a readable local image, HTTP URL, or data URL";
}

bool is_control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

core::Result<std::string> normalise_reference(std::string_view source, std::size_t number,
                                              const platform::KeptFromChildren& kept) {
  const std::string_view trimmed = core::trim_unicode(source);
  if (is_stored_reference_key(trimmed)) return std::string(trimmed);
  auto resolved = imaging::resolve_local_image_source(trimmed, kept);
  if (!resolved) {
    // The reason is matched by its exact wording; if the resolver's text and this constant differ,
    // the user gets the "could not be read" message instead.
    if (resolved.error() == kUnsupportedReferenceReason) return core::fail(unsupported_reference_text(number));
    return core::fail("invalid_request: reference image " + std::to_string(number) +
                      " could not be read: " + resolved.error());
  }
  if (!resolved->starts_with("http://") && !resolved->starts_with("https://") &&
      !resolved->starts_with("data:image/")) {
    return core::fail(unsupported_reference_text(number));
  }
  return resolved;
}

}  // namespace

bool is_stored_reference_key(std::string_view text) {
  if (text.size() < kMinReferenceKeyBytes || text.size() > kMaxReferenceKeyBytes) return false;
  if (!text.starts_with(kReferenceKeyPrefix)) return false;
  if (text.find_first_of("\\?#") != std::string_view::npos) return false;
  if (std::ranges::any_of(text, is_control_byte)) return false;
  return object_key_segments(text).has_value();
}

core::Result<std::vector<std::string>> check_generation_reference_source(std::vector<std::string> sources,
                                                                         const platform::KeptFromChildren& kept) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto normalised = normalise_reference(sources[i], i + 1, kept);
    VELMORA_TRY(normalised);
    // Entries are replaced in place; on a failure the partly normalised list is dropped and only
    // the error returned, so no caller sees a mix.
    sources[i] = std::move(*normalised);
  }
  return sources;
}

core::Result<void> check_mask_image(std::string_view normalised_mask) {
  if (!normalised_mask.starts_with(kPngDataUrlPrefix)) return core::fail("invalid_request: Mask 必须是 PNG 图片");
  // The cap counts the characters of the whole data URL, not the decoded picture: 12,000,000
  // characters hold roughly 9,000,000 bytes of PNG.
  if (normalised_mask.size() > kMaxReferenceImageBytes) return core::fail("invalid_request: Mask 图片数据过大");
  const auto payload = normalised_mask.substr(normalised_mask.find(',') + 1);
  auto bytes = storage::decode_strict_base64(payload);
  if (!bytes) return core::fail("invalid_request: Mask PNG Base64 无效");
  // The format test alone does not show that the picture is complete, and the decode alone does
  // not show that it is a PNG, so both must hold.
  if (imaging::detect_image_format(*bytes) != imaging::ImageFormat::Png || !imaging::decode_image(*bytes)) {
    return core::fail("invalid_request: Mask PNG 图片损坏");
  }
  return {};
}

}  // namespace velmora::cloud
