#pragma once
// The places of a Rhino tool call below a test's folder: a registry file of
// its own, the resources, the beta plug-in's folder, and one chat folder for
// both the workspaces and the filed exports; started on the tests' tree.
#include <filesystem>

#include "core/random.hpp"
#include "rhino/headless_tool_call.hpp"
#include "support/process_tree.hpp"

namespace velmora::rhino {

inline ToolCallPlaces tool_call_places_in(const std::filesystem::path& dir, core::Random& random,
                                          BackgroundStartTiming timing = {}) {
  const auto chat = dir / "roaming" / "generated" / "chat";
  return ToolCallPlaces{platform::FileRegistry(dir / "registry.json", velmora::test::kept(), random),
                        dir / "resources",
                        dir / "RhinoBeta",
                        chat,
                        chat,
                        random,
                        ::velmora::test::process_tree(),
                        timing};
}

}  // namespace velmora::rhino
