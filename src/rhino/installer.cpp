#include "rhino/installer.hpp"

#include <algorithm>
#include <iterator>

#include "core/poisoned_mutex.hpp"
#include "rhino/json_fields.hpp"
#include "rhino/payload_folders.hpp"
#include "rhino/yak_packages.hpp"

namespace velmora::rhino {

namespace {

core::PoisonableMutex& installer_lock() {
  static core::PoisonableMutex lock;
  return lock;
}

core::Result<core::PoisonableMutex::Guard> take_installer_lock() {
  auto guard = installer_lock().lock();
  if (!guard) return core::fail(std::string("Rhino installer is busy"));
  return guard;
}

std::vector<platform::RegistryChange> registration(const platform::FileRegistry& registry, int major,
                                                   const std::filesystem::path& rhp, bool enable) {
  const std::string key = plugin_key(major);
  std::vector<platform::RegistryChange> changes = {
      {key, "Name", std::string("Velmora.Rhino")},
      {key, "EnglishName", std::string("Velmora.Rhino")},
      {key, "Type", std::uint32_t{16}},
      {key, "IsDotNETPlugIn", std::uint32_t{1}},
      {key + "\\CommandList", "Velmora", std::string("2;Velmora")},
      {key + "\\PlugIn", "FileName", rhp.string()},
  };
  if (enable) {
    changes.push_back({key, "LoadMode", std::uint32_t{1}});
    changes.push_back({load_protection_key(major, "Global Options"), "LoadProtection", std::string("1")});
    const auto older = load_protection_key(major, "Global Settings");
    if (registry.read(older, "LoadProtection")) changes.push_back({older, "LoadProtection", std::string("1")});
  }
  return changes;
}

// Writes every change at once, reads each back, and puts every touched
// value back as it was when a value does not read back as written.
core::Result<void> register_transactionally(const platform::FileRegistry& registry,
                                            const std::vector<platform::RegistryChange>& changes) {
  std::vector<platform::RegistryChange> undo;
  for (const auto& change : changes) undo.push_back({change.key, change.name, registry.read(change.key, change.name)});
  if (auto applied = registry.apply(changes); !applied) {
    return core::fail("Transactional current-user Rhino registration failed: " + applied.error());
  }
  for (const auto& change : changes) {
    if (registry.read(change.key, change.name) != change.value) {
      (void)registry.apply(undo);
      return core::fail("Transactional current-user Rhino registration failed: " + change.key + "\\" + change.name +
                        " did not read back as written");
    }
  }
  return {};
}

constexpr std::string_view kRunningYakConflictText =
    "检测到旧版 YAK 插件与一键安装版使用相同 ID。请先保存工程并完全退出对应 Rhino，再点击一键安装 / 更新。旧包会备份后移出扫描目录，不会删除。";

// Moves the old package's copies of the plug-in out of each major's scan
// folder into <backup root>/<major>; the new backup paths in move order.
core::Result<std::vector<std::string>> migrate_yak_conflicts(const InstallerContext& context,
                                                             const std::vector<RhinoInstallation>& targets) {
  std::vector<std::string> backups;
  for (const auto& target : targets) {
    auto scan_folder = rhino_packages_directory(context.detection.roaming_folder, target.major);
    VELMORA_TRY(scan_folder);
    const auto managed_parent = context.managed_folder.parent_path();
    if (managed_parent.empty() || managed_parent == context.managed_folder) {
      return core::fail(std::string("Missing backup parent"));
    }
    const auto major = std::to_string(target.major);
    const auto failed = [&](const std::string& error) {
      return core::fail("Rhino " + major + " legacy package migration failed at " + scan_folder->string() + ": " + error);
    };
    auto conflicts = find_conflicting_yak_packages(*scan_folder, *context.detection.kept);
    if (!conflicts) return failed(conflicts.error());
    if (conflicts->empty()) continue;
    auto moved = migrate_conflicting_packages(*scan_folder, *conflicts, managed_parent / "RhinoPluginBackups" / major,
                                              *context.detection.kept, context.random, context.before_package_move);
    if (!moved) return failed(moved.error());
    for (const auto& entry : *moved) backups.push_back(entry.backup_path);
  }
  return backups;
}

}  // namespace

core::Json install_result_json(const RhinoPluginInstallResult& result) {
  core::Json cleanup_backups = core::Json::array();
  for (const auto& entry : result.cleanup_backups) cleanup_backups.push_back(payload_backup_entry_json(entry));
  return core::Json{{"installed", installations_json(result.installed)},
                    {"restartRequired", result.restart_required},
                    {"repairedConflicts", result.repaired_conflicts},
                    {"conflictBackups", result.conflict_backups},
                    {"cleanedVersions", result.cleaned_versions},
                    {"cleanupBackups", cleanup_backups},
                    {"cleanupDeferred", result.cleanup_deferred},
                    {"cleanupWarnings", result.cleanup_warnings}};
}

core::Json auto_update_result_json(const RhinoPluginAutoUpdateResult& result) {
  return core::Json{{"updatedVersions", result.updated_versions},
                    {"skippedDisabledVersions", result.skipped_disabled_versions},
                    {"restartRequired", result.restart_required}};
}

core::Result<RhinoPluginInstallResult> install_rhino_plugin_payload(const InstallerContext& context,
                                                                    const std::vector<RhinoInstallation>& targets,
                                                                    bool enable) {
  if (targets.empty()) return core::fail(std::string("No Rhino versions were selected for plugin installation."));
  // An old package loaded in a running Rhino cannot be moved away safely.
  if (std::any_of(targets.begin(), targets.end(),
                  [](const RhinoInstallation& t) { return t.running && !t.conflicting_package_paths.empty(); })) {
    return core::fail(std::string(kRunningYakConflictText));
  }
  const auto& registry = *context.detection.registry;
  std::vector<platform::RegistryChange> changes;
  RhinoPluginInstallResult result;
  for (const auto& target : targets) {
    auto payload = context.detection.payload(target.major);
    if (!payload) {
      return core::fail("Rhino " + std::to_string(target.major) + " payload preparation failed: " + payload.error());
    }
    auto plugin = stage_rhino_plugin_payload(target.major, *payload, context.managed_folder, context.random);
    VELMORA_TRY(plugin);
    auto version_changes = registration(registry, target.major, *plugin, enable);
    changes.insert(changes.end(), version_changes.begin(), version_changes.end());
    result.restart_required = result.restart_required || target.running;
  }
  VELMORA_TRY(register_transactionally(registry, changes));
  auto conflict_backups = migrate_yak_conflicts(context, targets);
  VELMORA_TRY(conflict_backups);
  result.conflict_backups = std::move(*conflict_backups);
  result.repaired_conflicts = result.conflict_backups.size();
  auto detected = read_rhino_installation(context.detection);
  if (!detected) return core::fail("Rhino post-install verification failed: " + detected.error());
  std::vector<RhinoInstallation> touched;
  for (const auto& item : *detected) {
    if (std::any_of(targets.begin(), targets.end(), [&](const RhinoInstallation& t) { return t.major == item.major; })) {
      touched.push_back(item);
    }
  }
  if (touched.size() != targets.size() || any_installation_incomplete(touched, enable)) {
    std::vector<RhinoInstallation> incomplete;
    std::copy_if(touched.begin(), touched.end(), std::back_inserter(incomplete),
                 [enable](const RhinoInstallation& item) { return !installation_complete(item, enable); });
    return core::fail(installation_verification_failure(incomplete));
  }
  // Superseded payload folders of versions that are not running move aside.
  const auto backups = context.managed_folder.parent_path() / "RhinoPluginBackups";
  for (const auto& item : touched) {
    if (item.running || !item.plugin_path) continue;
    const auto major = std::to_string(item.major);
    auto moved =
        clean_managed_rhino_payloads(context.managed_folder / major, *item.plugin_path,
                                     backups / major / "managed-versions", *context.detection.kept, context.random);
    if (!moved) {
      result.cleanup_warnings.push_back("Rhino " + major + ": " + moved.error());
      continue;
    }
    result.cleanup_backups.insert(result.cleanup_backups.end(), moved->begin(), moved->end());
  }
  result.cleaned_versions = result.cleanup_backups.size();
  result.cleanup_deferred = result.restart_required;
  result.installed = std::move(*detected);
  return result;
}

core::Result<RhinoPluginInstallResult> run_rhino_plugin_install(const InstallerContext& context) {
  auto lock = take_installer_lock();
  VELMORA_TRY(lock);
  auto detected = read_rhino_installation(context.detection);
  if (!detected) return core::fail("Rhino installation detection failed: " + detected.error());
  if (detected->empty()) {
    return core::fail(std::string("Rhino 8 or Rhino 9 was not found. Install Rhino first, then refresh."));
  }
  return install_rhino_plugin_payload(context, *detected, true);
}

core::Result<RhinoPluginAutoUpdateResult> sync_managed_rhino_plugins(const InstallerContext& context) {
  auto lock = take_installer_lock();
  VELMORA_TRY(lock);
  auto detected = read_rhino_installation(context.detection);
  if (!detected) {
    return core::fail("Rhino installation detection failed during post-update plugin sync: " + detected.error());
  }
  std::error_code error;
  const auto managed = std::filesystem::weakly_canonical(context.managed_folder, error);
  RhinoPluginAutoUpdateResult result;
  std::vector<RhinoInstallation> targets;
  for (const auto& item : *detected) {
    if (!item.plugin_path || item.installed) continue;
    const std::filesystem::path registered(*item.plugin_path);
    std::error_code canonical_error;
    const auto folder = std::filesystem::weakly_canonical(registered.parent_path(), canonical_error);
    // <managed>/<major>/<payload folder>/Velmora.Rhino.rhp and nothing else.
    const auto relative = (folder / registered.filename()).lexically_relative(managed);
    const std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    const bool is_managed = !error && !canonical_error && is_unlinked_directory_path(context.managed_folder) &&
                            parts.size() == 3 && parts[0] == std::to_string(item.major) &&
                            payload_folder_identifier(parts[1].string()) && parts[2] == kPluginFileName;
    if (!is_managed) continue;
    if (item.load_mode == 0u) {
      result.skipped_disabled_versions.push_back(item.major);
    } else {
      targets.push_back(item);
    }
  }
  if (!targets.empty()) {
    auto installed = install_rhino_plugin_payload(context, targets, false);
    VELMORA_TRY(installed);
    for (const auto& target : targets) result.updated_versions.push_back(target.major);
    result.restart_required = installed->restart_required;
  }
  return result;
}

}  // namespace velmora::rhino
