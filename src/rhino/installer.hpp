#pragma once
// The per-user plug-in installer: the payload of each major copied into the
// managed folder (content-addressed, through a staging folder), then the
// registration written for every installation in one transaction on the
// registry, read back and verified, and put back as it was when any step
// fails. Runs hold the process-wide installer lock; one that ends
// abnormally leaves it broken ("Rhino installer is busy").
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "rhino/installation.hpp"
#include "rhino/payload_folders.hpp"
#include "rhino/yak_packages.hpp"

namespace velmora::rhino {

struct InstallerContext {
  DetectionContext detection;
  std::filesystem::path managed_folder;  // <local>/Velmora/RhinoPlugin (backups in RhinoPluginBackups beside it)
  BeforePackageMove before_package_move;  // empty outside tests
  core::Random& random;                   // names staging, repair and backup folders; the app's source
};

struct RhinoPluginInstallResult {
  std::vector<RhinoInstallation> installed;
  bool restart_required = false;
  std::uint64_t repaired_conflicts = 0;
  std::vector<std::string> conflict_backups;
  std::uint64_t cleaned_versions = 0;
  std::vector<PayloadBackupEntry> cleanup_backups;
  bool cleanup_deferred = false;
  std::vector<std::string> cleanup_warnings;
};
core::Json install_result_json(const RhinoPluginInstallResult& result);

struct RhinoPluginAutoUpdateResult {
  std::vector<std::uint8_t> updated_versions;
  std::vector<std::uint8_t> skipped_disabled_versions;
  bool restart_required = false;
};
core::Json auto_update_result_json(const RhinoPluginAutoUpdateResult& result);

// Must run under the installer lock.
core::Result<RhinoPluginInstallResult> install_rhino_plugin_payload(const InstallerContext& context,
                                                                    const std::vector<RhinoInstallation>& targets,
                                                                    bool enable);
// install_rhino_plugin: every detected installation, enabling the plug-in.
core::Result<RhinoPluginInstallResult> run_rhino_plugin_install(const InstallerContext& context);
// The managed installations brought up to the current payload.
core::Result<RhinoPluginAutoUpdateResult> sync_managed_rhino_plugins(const InstallerContext& context);

}  // namespace velmora::rhino
