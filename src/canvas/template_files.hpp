#pragma once
// Canvas templates and workflows saved as files (.json, .canvas, .workflow):
// read, checked for size and, when asked, for being a workflow, with their
// embedded images moved out into the upload folder. The file itself is never
// changed.
#include <cstdint>
#include <string_view>

#include "canvas/embedded_images.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::canvas {

// The largest template file read (128 MiB).
inline constexpr std::uint64_t kMaxTemplateFileBytes = 134'217'728;

struct TemplateLimits {
  std::uint64_t max_file_bytes = kMaxTemplateFileBytes;
  std::size_t max_image_bytes = kMaxEmbeddedImageBytes;
};

// An object whose `nodes` is a non-empty array of non-empty objects, each
// with a string `id` and a non-empty `item` object with a string `type`.
bool is_workflow_body(const core::Json& value);

// A template collection, a version-1 workflow instance, a bare workflow
// body, or a list of workflows whose first one is a body.
bool is_workflow_template(const core::Json& document);

// The document in the file that `path` names (a path, a file: URL or an
// asset URL). With `workflow_only`, anything that is not a readable
// workflow template of allowed size answers JSON null instead. The path is
// picked: a file `kept` holds is refused.
core::Result<core::Json> read_canvas_template(std::string_view path, bool workflow_only, const ImageStore& store,
                                              const platform::KeptFromChildren& kept,
                                              const TemplateLimits& limits = {});

}  // namespace velmora::canvas
