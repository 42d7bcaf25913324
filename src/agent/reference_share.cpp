/*
 * Turns up to 13 sources, in their given order, into upload items and stops at the first one that
 * cannot be loaded or is not an image.
 */
#include "agent/reference_share.hpp"

#include "cloud_uploads/reference_media.hpp"
#include "core/base64.hpp"

namespace velmora::agent {

std::expected<std::vector<ReferenceShareItem>, ReferenceShareFailure> build_reference_share_items(
    const std::vector<std::string>& sources, const platform::KeptFromChildren& kept) {
  std::vector<ReferenceShareItem> items;
  const std::size_t used = std::min(sources.size(), kMaxReferenceShareSources);
  for (std::size_t position = 0; position < used; ++position) {
    auto media = cloud_uploads::load_reference_media_bytes(sources[position], kept);
    if (!media) return std::unexpected(ReferenceShareFailure{position, ReferenceShareFailureReason::load_failed});
    if (!media->mime_type.starts_with("image/"))
      return std::unexpected(ReferenceShareFailure{position, ReferenceShareFailureReason::not_an_image});
    ReferenceShareItem item;
    item.filename = "reference-" + std::to_string(position) + "." + media->extension;
    // Moving the type out leaves the loaded media without it, so the image check has to come
    // first.
    item.mime = std::move(media->mime_type);
    // Counts the raw bytes, not the Base64 text: 3 bytes give a length of 3 but 4 characters of
    // data.
    item.byte_length = media->bytes.size();
    item.data = core::base64_encode(media->bytes);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace velmora::agent
