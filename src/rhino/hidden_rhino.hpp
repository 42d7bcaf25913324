#pragma once
// The hidden Rhino 9 for background modelling: started by the application
// (no window, "/nosplash" "/notemplate", VELMORA_RHINO_BACKGROUND_PARENT set
// to our process id) once the plug-in is registered to load without asking,
// then waited for until its plug-in registers a background-only descriptor
// with the started process's id. One start at a time in the process; a
// started Rhino is reused while it lives.
//
// Linux form: the installation's Rhino.exe is started directly (there is no
// PowerShell to start it for us), in its own process group, and it ends with
// this process like every child.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/file_registry.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::rhino {

// The folder holding Rhino.exe of an installation folder: the folder itself
// or its "System" folder.
std::filesystem::path rhino_program_folder(const std::filesystem::path& install_folder);

// The started process's id, or the failure text. Reads the registry only.
core::Result<std::uint64_t> launch_hidden_rhino9(platform::ProcessTree& tree, const platform::FileRegistry& registry,
                                                 const std::filesystem::path& program_folder);

// A descriptor of the hidden Rhino `pid`: background-only, major 9, its id text.
bool is_hidden_rhino_descriptor(const core::Json& descriptor, std::uint64_t pid);

struct BackgroundStartTiming {
  std::chrono::milliseconds limit{35'000};
  std::chrono::milliseconds poll{300};
};

// The instance id of the hidden Rhino 9's plug-in, or the failure text.
// Rhino is started on `tree`.
core::Result<std::string> start_background_rhino(platform::ProcessTree& tree, const platform::FileRegistry& registry,
                                                 const std::filesystem::path& beta_folder,
                                                 const std::filesystem::path& install_folder,
                                                 BackgroundStartTiming timing = {});

}  // namespace velmora::rhino
