#include "rhino/installer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "rhino/json_fields.hpp"

namespace velmora::rhino {

namespace {

using Payload = std::map<std::string, std::vector<std::uint8_t>>;

core::PoisonableMutex& installer_lock() {
  static core::PoisonableMutex lock;
  return lock;
}

core::Result<core::PoisonableMutex::Guard> take_installer_lock() {
  auto guard = installer_lock().lock();
  if (!guard) return core::fail(std::string("Rhino installer is busy"));
  return guard;
}

std::string payload_digest(const Payload& payload) {
  core::Sha256 digest;
  for (const auto& [name, bytes] : payload) {
    const std::string head = name + '\0' + std::to_string(bytes.size()) + '\0';
    digest.update(core::byte_span(head));
    digest.update(bytes);
  }
  return core::to_hex_lower(digest.finish());
}

core::Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto twin = platform::create_temp_file(path.parent_path(), core::os_random());
  VELMORA_TRY(twin);
  auto written = platform::write_all(twin->fd.get(), bytes);
  if (written) written = platform::sync_file(twin->fd.get());
  if (written) {
    if (const auto error = platform::rename_no_replace(twin->path, path)) written = core::fail(platform::os_error_text(error));
  }
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(twin->path, ignored);
  }
  return written;
}

bool is_plain_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// <managed>/<major>.0/<digest>/ holding the payload; an existing folder of
// that digest is reused when its files are the payload's.
core::Result<std::filesystem::path> stage_payload(const std::filesystem::path& managed, int major,
                                                  const Payload& payload) {
  const auto parent = managed / (std::to_string(major) + ".0");
  if (const auto error = platform::create_private_directories(parent)) return core::fail(platform::os_error_text(error));
  for (auto part = parent; part != managed.parent_path(); part = part.parent_path()) {
    if (!is_plain_folder(part)) return core::fail("Refusing linked Rhino plug-in folder: " + part.string());
  }
  const auto folder = parent / payload_digest(payload);
  if (is_plain_folder(folder)) return folder;
  const auto stage = parent / (".stage-" + core::os_random().hex(8));
  if (::mkdir(stage.c_str(), 0700) != 0) return core::fail(platform::os_error_text(errno));
  for (const auto& [name, bytes] : payload) {
    if (auto written = write_file(stage / name, bytes); !written) {
      std::error_code ignored;
      std::filesystem::remove_all(stage, ignored);
      return core::fail(written.error());
    }
  }
  if (const auto error = platform::rename_no_replace(stage, folder)) {
    std::error_code ignored;
    std::filesystem::remove_all(stage, ignored);
    if (error != std::errc::file_exists && error != std::errc::directory_not_empty) {
      return core::fail(platform::os_error_text(error));
    }
  }
  return folder;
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

}  // namespace

core::Json install_result_json(const RhinoPluginInstallResult& result) {
  return core::Json{{"installed", installations_json(result.installed)},
                    {"restartRequired", result.restart_required},
                    {"repairedConflicts", result.repaired_conflicts},
                    {"conflictBackups", result.conflict_backups},
                    {"cleanedVersions", result.cleaned_versions},
                    {"cleanupBackups", result.cleanup_backups},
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
  const auto& registry = *context.detection.registry;
  std::vector<platform::RegistryChange> changes;
  RhinoPluginInstallResult result;
  for (const auto& target : targets) {
    auto payload = context.detection.payload ? context.detection.payload(target.major) : std::nullopt;
    if (!payload) {
      return core::fail("No Rhino plug-in payload is available for Rhino " + std::to_string(target.major) +
                        "; check for Rhino updates first");
    }
    auto folder = stage_payload(context.managed_folder, target.major, *payload);
    VELMORA_TRY(folder);
    auto version_changes = registration(registry, target.major, *folder / kPluginFileName, enable);
    changes.insert(changes.end(), version_changes.begin(), version_changes.end());
    result.restart_required = result.restart_required || target.running;
  }
  VELMORA_RHINO_CHECK(register_transactionally(registry, changes));
  auto detected = read_rhino_installation(context.detection);
  if (!detected) return core::fail("Rhino registration verification failed after writing payloads. " + detected.error());
  std::vector<RhinoInstallation> touched;
  for (const auto& item : *detected) {
    if (std::any_of(targets.begin(), targets.end(), [&](const RhinoInstallation& t) { return t.major == item.major; })) {
      touched.push_back(item);
    }
  }
  if (touched.size() != targets.size() || any_installation_incomplete(touched, enable)) {
    return core::fail(std::string("Rhino registration verification failed after writing payloads. ") +
                      "An installation did not read back as registered and complete.");
  }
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
    const auto relative = folder.lexically_relative(managed);
    const bool is_managed = !error && !canonical_error && registered.filename() == kPluginFileName &&
                            !relative.empty() && *relative.begin() != "..";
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
