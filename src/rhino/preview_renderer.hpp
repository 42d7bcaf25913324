#pragma once
// Rhino draws chat model previews: the headless program of Rhino 8, then 9
// (or 9 alone when the model needs it) renders "snapshot.3dm" of a render
// folder and answers the PNG as standard Base64. This is the renderer the
// attachments' preview job is lent by the application.
#include <filesystem>
#include <memory>

#include "attachments/rhino_preview.hpp"
#include "core/json/json.hpp"
#include "platform/file_registry.hpp"

namespace velmora::rhino {

// The PNG bytes of a preview answer: "Rhino 预览结果无效" when it is not a
// string, "Rhino 预览图像编码无效" when it is not standard Base64.
core::Result<std::vector<std::uint8_t>> decode_rhino_preview_data(const core::Json& value);

std::shared_ptr<attachments::RhinoPreviewRenderer> headless_preview_renderer(platform::FileRegistry registry,
                                                                             std::filesystem::path resource_dir,
                                                                             std::filesystem::path beta_folder);

// The source the application registers: the registry's stand-in, the
// headless programs of the resources and the RhinoBeta folder of the app.
attachments::RhinoPreviewSource rhino_preview_source();

}  // namespace velmora::rhino
