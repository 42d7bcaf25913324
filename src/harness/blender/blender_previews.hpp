#pragma once
// Preview entries for the images Blender runs of one assistant message
// reported as saved: read from the message's finished `local_project` calls,
// checked, and copied into the content-addressed preview cache.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "sqlite/connection.hpp"

namespace velmora::harness {

inline constexpr std::string_view kPreviewCacheFolder = "blender-preview-cache";
inline constexpr std::size_t kMaxPreviews = 8;
inline constexpr std::size_t kMaxReviewPreviews = 2;

struct PreviewRequest {
  std::string conversation_id;
  std::string message_id;
  std::optional<std::vector<std::string>> review_names;  // review mode when present
  std::vector<std::filesystem::path> canonical_roots;
  std::filesystem::path cache_dir;
  const platform::KeptFromChildren& kept;  // Blender names the renders: none of these is read
};

// The entries {"id","type":"image","path","name"} (and "imageData" in review
// mode), newest run first; the database's text when a row cannot be read,
// the system's when a copy cannot be cached.
core::Result<core::Json> collect_blender_previews(const sqlite::Connection& db, const PreviewRequest& request,
                                                  core::Random& random);

}  // namespace velmora::harness
