#pragma once
// The files a Blender run reported: accepted only when they lie in the
// conversation's folders, were written while the run lasted and hold the
// image their extension names; then copied, named by their content, into the
// preview cache.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::harness {

inline constexpr std::uint64_t kMaxRenderFileBytes = 32'000'000;
inline constexpr std::uint64_t kMaxRenderPixels = 40'000'000;
inline constexpr std::uint64_t kRenderTimeSlackMs = 2'500;

// The roots that canonicalise (in order); the others are left out.
std::vector<std::filesystem::path> canonical_preview_roots(const std::filesystem::path& working_directory,
                                                           const std::optional<std::filesystem::path>& second_root);

// Whether `path` lies under one of `roots`, comparing whole components.
bool path_under_preview_root(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

struct RenderFile {
  std::filesystem::path canonical;
  std::vector<std::uint8_t> bytes;
};

// The reported file when every check passes: accepted extension, canonical
// path under a root, a regular file of at most 32,000,000 bytes, last written
// between created_at - 2.5 s and completed_at + 2.5 s, content of the format
// its extension names and at most 40,000,000 pixels.
std::optional<RenderFile> check_render_file(const std::filesystem::path& reported,
                                            const platform::KeptFromChildren& kept,
                                            const std::vector<std::filesystem::path>& canonical_roots,
                                            std::int64_t created_at_ms, std::int64_t completed_at_ms);

// The cached copy "<sha-256 hex>.<extension>" in `cache_dir`, written only
// when no file of that name exists yet, never among the secrets `kept`
// holds (a link a child planted for the cache folder); the system's error
// text on failure.
core::Result<std::filesystem::path> cache_render_copy(const std::filesystem::path& cache_dir, const RenderFile& file,
                                                      const platform::KeptFromChildren& kept, core::Random& random);

}  // namespace velmora::harness
