#pragma once
// chat_export_vuzer_model: one stored revision saved to the file the user
// picked; its extension chooses the format: the stored GLB, PNG or source
// as they are, a Blender file converted from the GLB, or STEP, STL, OBJ,
// 3MF and SVG written by the engine from the checked source.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/file_scope.hpp"
#include "shell/window.hpp"

namespace velmora::vuzer {

enum class ExportKind { glb, png, vuzer, blend, engine };

struct ExportFormat {
  ExportKind kind;
  std::string_view engine_format;  // "step", "stl", "obj", "3mf", "svg" for the engine kind
};

// The format of a destination by its extension (ASCII case ignored), or none.
std::optional<ExportFormat> export_format_of(std::string_view destination);

core::Result<std::string> export_vuzer_model(const shell::AppHandle& app, const shell::Window& window,
                                             const shell::FileSystemScope& scope, const std::string& conversation_id,
                                             const std::string& model_id, std::uint32_t revision,
                                             const std::string& destination_path);

}  // namespace velmora::vuzer
