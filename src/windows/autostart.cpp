/*
 * Keeps the login-start setting by comparing program paths: an entry counts as on only if it names
 * the running executable. Writing ends with the same read that answers queries, so both share one
 * idea of "on". The two commands supply the application's services and desktop integration to
 * these functions.
 */
#include "windows/autostart.hpp"

#include <filesystem>
#include <system_error>

#include "context/identifier.hpp"
#include "core/result.hpp"
#include "platform/system_services.hpp"

namespace velmora::windows {

std::string normalize_autostart_path(std::string_view path) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(std::filesystem::path(path), error);
  // A path that cannot be resolved, such as a deleted program's, is compared as written. The
  // length test below keeps "/" from becoming empty.
  std::string text = error ? std::string(path) : canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

core::Result<bool> read_autostart_entry(const platform::AutostartEntry& entry, const DesktopIntegration& process) {
  const auto program = entry.program();
  // No entry is a plain "off", not an error.
  if (!program) return false;
  auto executable = process.executable_path();
  VELMORA_TRY(executable);
  return normalize_autostart_path(*program) == normalize_autostart_path(executable->string());
}

core::Result<void> write_autostart_entry(platform::AutostartEntry& entry, const DesktopIntegration& process,
                                         bool enabled) {
  if (enabled) {
    auto executable = process.executable_path();
    VELMORA_TRY(executable);
    if (auto written = entry.enable(*executable); !written) return written;
  } else if (auto removed = entry.disable(); !removed) {
    return removed;
  }
  auto now = read_autostart_entry(entry, process);
  VELMORA_TRY(now);
  if (enabled && !*now) return core::fail("autostart registry value did not match current executable after write");
  if (!enabled && *now) return core::fail("autostart registry value still exists after delete");
  return {};
}

core::Result<void> set_auto_start(const shell::AppHandle& app, bool enabled) {
  if (app.identifier() == context::identifier::rhino_beta) return core::fail(std::string(kBetaAutostartRefusal));
  return write_autostart_entry(*app.services().autostart(), app_shell(app).integration, enabled);
}

// Unlike set_auto_start, this also answers in the beta build.
core::Result<bool> get_auto_start(const shell::AppHandle& app) {
  return read_autostart_entry(*app.services().autostart(), app_shell(app).integration);
}

}  // namespace velmora::windows
