#pragma once
// Pictures of the Rhino models a conversation owns: which model paths belong
// to it, the content-keyed PNG cache ("chat-rhino-preview-v1") with its 128
// slots per key, and the preview job that fills it through a renderer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::attachments {

inline constexpr std::string_view kRhinoPreviewCacheFolder = "chat-rhino-preview-v1";
inline constexpr std::uint64_t kMaxRhinoModelBytes = 128 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPreviewPngBytes = 2'475'000;
inline constexpr std::uint32_t kMaxPreviewPngSide = 2048;
inline constexpr int kPreviewCacheSlots = 128;
inline constexpr std::string_view kRhinoFileSignature = "3D Geometry File Format ";
inline constexpr std::string_view kInvalidRhinoFileText = "无效的 Rhino 3DM 文件。";
inline constexpr std::string_view kNoRhinoImageText = "Rhino 未生成有效的预览图像。";
inline constexpr std::string_view kDamagedCacheText = "模型预览缓存损坏的条目过多。";

// The places whose models a conversation may preview, all normalised.
struct RhinoModelScope {
  std::filesystem::path generated_chat_dir;
  std::vector<std::filesystem::path> output_roots;
  std::filesystem::path harness_working_dir;
  std::optional<std::filesystem::path> project_dir;
};

bool is_rhino_model_path(const RhinoModelScope& scope, std::string_view conversation_key,
                         const std::filesystem::path& path);

// 33 to 2,475,000 bytes of a PNG of at most 2048 × 2048 pixels that decodes.
bool model_preview_cache_entry(std::span<const std::uint8_t> bytes);

struct CacheSlot {
  std::filesystem::path path;
  bool usable = false;
};
// The first slot of `key` holding a usable entry, else the first free one.
core::Result<CacheSlot> check_model_preview_cache(const std::filesystem::path& cache_dir, std::string_view key,
                                                  const platform::KeptFromChildren& kept);

// The Rhino program that renders previews (its own subsystem); the build
// without it answers that Rhino is not installed.
class RhinoPreviewRenderer {
 public:
  virtual ~RhinoPreviewRenderer() = default;
  virtual bool installed(int major) const = 0;
  // PNG bytes of the model at `snapshot`.
  virtual core::Result<std::vector<std::uint8_t>> render(const std::filesystem::path& snapshot, int major) = 0;
};
std::shared_ptr<RhinoPreviewRenderer> missing_rhino_renderer();

// The renderer the Rhino subsystem lends the preview command, as a managed
// state of the application; without it Rhino counts as not installed.
struct RhinoPreviewSource {
  std::function<std::shared_ptr<RhinoPreviewRenderer>(const shell::AppHandle&)> renderer;
};

// The PNG path, nothing when the path is no model of this conversation, or
// the failure text.
core::Result<std::optional<std::filesystem::path>> rhino_preview_job(
    std::string_view conversation_id, std::string_view path, const RhinoModelScope& scope,
    const platform::KeptFromChildren& kept, const std::filesystem::path& cache_dir, RhinoPreviewRenderer& renderer,
    core::Random& random);

}  // namespace velmora::attachments
