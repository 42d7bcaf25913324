#pragma once
// The component updater's runs: the update from the mirrors, the rollback to
// the previous set and the runtime lookup. Runs that change the set hold
// the process-wide updater lock; one that ends abnormally leaves it broken
// ("Rhino updater is busy") until the application restarts.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "rhino/update_records.hpp"

namespace velmora::rhino {

// The plug-in payload sync that follows a change of a plug-in component:
// whether Rhino must restart, or the sync's failure text.
using PluginSync = std::function<core::Result<bool>()>;

struct RhinoUpdateOutcome {
  std::vector<std::string> updated;
  RhinoUpdateStatus status;
  bool published = false;
  bool plugin_restart_required = false;
  bool desktop_restart_required = false;
  std::optional<std::string> installation_error;
  // Only after a committed rollback whose status could not be read back
  // (written as "statusError"; `status` is then empty).
  std::optional<std::string> status_error;
};
core::Json outcome_json(const RhinoUpdateOutcome& outcome);

core::Result<RhinoUpdateOutcome> run_rhino_component_update(const std::filesystem::path& root,
                                                            const RhinoUpdateChannel& channel, bool prepare_only,
                                                            const PluginSync& sync, core::Random& random);
core::Result<RhinoUpdateOutcome> rollback_rhino_components(const std::filesystem::path& root,
                                                           const RhinoUpdateChannel& channel, const PluginSync& sync,
                                                           core::Random& random);

struct RhinoRuntimeLocation {
  std::filesystem::path path;
  std::string version;
  std::string sha256;
};
core::Result<std::optional<RhinoRuntimeLocation>> locate_rhino_runtime(const std::filesystem::path& root,
                                                                       const RhinoUpdateChannel& channel);

}  // namespace velmora::rhino
