#pragma once
// Rhino draws chat model previews: the headless program of Rhino 8, then 9
// (or 9 alone when the model needs it) renders "snapshot.3dm" of a render
// folder and answers the PNG as standard Base64; when Rhino 9's fails, a
// registered background Rhino 9's plug-in draws it instead. This is the
// renderer the attachments' preview job is lent by the application.
#include <chrono>
#include <filesystem>
#include <memory>

#include "attachments/rhino_preview.hpp"
#include "core/json/json.hpp"
#include "core/random.hpp"
#include "platform/file_registry.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::rhino {

// The PNG bytes of a preview answer: "Rhino 预览结果无效" when it is not a
// string, "Rhino 预览图像编码无效" when it is not standard Base64.
core::Result<std::vector<std::uint8_t>> decode_rhino_preview_data(const core::Json& value);

// The instance that draws previews for the background route: among the
// descriptors of background Rhino 9 with a process id, the last
// background-only one, else the last one.
std::optional<std::string> choose_preview_instance(const std::vector<core::Json>& descriptors);

struct PreviewPlaces {
  platform::FileRegistry registry;
  std::filesystem::path resource_dir;
  std::filesystem::path beta_folder;
  std::filesystem::path generated_chat_root;  // where plug-in instances keep their workspaces
  core::Random& random;                       // names the render folders; the app's source
  platform::ProcessTree& tree;                // the app's: the headless programs are started on it
  std::chrono::milliseconds archive_preview_limit{30'000};
};

std::shared_ptr<attachments::RhinoPreviewRenderer> headless_preview_renderer(PreviewPlaces places);

// The source the application registers: the registry's stand-in, the
// headless programs of the resources and the RhinoBeta folder of the app.
attachments::RhinoPreviewSource rhino_preview_source();

}  // namespace velmora::rhino
