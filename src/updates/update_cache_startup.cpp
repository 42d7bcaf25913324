/*
 * Runs two passes over one cache state, both ending in a log line rather than an error result when
 * something fails. The first puts TEMP, TMP and TMPDIR back if one of them still names the
 * recorded installer folder, then drops the saved values. The second clears the active package and
 * the active installer folder, then cleans the cache and the system temporary folder. The first
 * pass has to come first: it recognises leftover variables through active_installer_dir, which the
 * second resets.
 */
#include "updates/update_cache_startup.hpp"

#include <iostream>
#include <system_error>

#include "platform/process_info.hpp"
#include "shell/app_data_dir.hpp"
#include "updates/update_cache.hpp"
#include "updates/update_cache_cleanup.hpp"
#include "updates/update_cache_guards.hpp"
#include "platform/process_tree.hpp"

namespace velmora::updates {
namespace fs = std::filesystem;
namespace {

// A stream that drops everything: the first half reads the state quietly, so
// a corrupt state file is reported once, by the second half.
class NullBuffer final : public std::streambuf {
 protected:
  // Returning the character reports success, so the stream stays good while the text is dropped.
  int overflow(int c) override { return c; }
};

// Component by component, so "/a//b/" names "/a/b"; both sides canonical when
// both can be, else as written.
bool names_same_directory(const fs::path& value, const fs::path& directory) {
  std::error_code a_error;
  std::error_code b_error;
  const fs::path a = fs::canonical(value, a_error);
  const fs::path b = fs::canonical(directory, b_error);
  // canonical fails for a path that does not exist. If either side fails, both are compared as
  // written, so a resolved path is not set against an unresolved one.
  const bool canonical = !a_error && !b_error;
  const auto components = [](const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path) {
      // A trailing slash yields an empty last component: "/a/b/" iterates as "/", "a", "b", "".
      if (!part.empty()) parts.push_back(part);
    }
    return parts;
  };
  return canonical ? components(a) == components(b) : components(value) == components(directory);
}

void restore_variable(Environment& environment, std::string_view name, const std::optional<std::string>& saved) {
  if (saved) {
    environment.set(name, *saved);
  } else {
    // No saved value means the variable was unset; setting it to "" would not be the same.
    environment.unset(name);
  }
}

void write_state(UpdateCache& cache, std::string_view failure, std::ostream& log) {
  if (auto written = write_update_cache_state(cache); !written) {
    log << "[update-cache] " << failure << ": " << written.error() << "\n";
  }
}

}  // namespace

void restore_installer_temp_environment(const fs::path& local_data_dir, const platform::KeptFromChildren& kept,
                                        core::Random& random) {
  ProcessEnvironment environment;
  restore_installer_temp_environment(local_data_dir, environment, std::cerr, kept, random);
}

void restore_installer_temp_environment(const fs::path& local_data_dir, Environment& environment, std::ostream& log,
                                        const platform::KeptFromChildren& kept, core::Random& random) {
  NullBuffer discard;
  std::ostream quiet(&discard);
  // A cache that cannot be opened is reported by the second half.
  auto cache = resolve_update_cache_dir(local_data_dir, quiet, kept, random);
  if (!cache || !cache->state.installer_temp_environment) return;
  const InstallerTempEnvironment saved = *cache->state.installer_temp_environment;
  if (const auto& active = cache->state.active_installer_dir) {
    if (auto installer_dir = resolve_installer_directory(cache->root, *active)) {
      for (const std::string_view name : {"TEMP", "TMP", "TMPDIR"}) {
        const auto value = environment.get(name);
        // One match is enough to restore all three, since they were saved together. If none
        // matches, the variables now hold other values and stay untouched.
        if (!value || !names_same_directory(*value, *installer_dir)) continue;
        restore_variable(environment, "TEMP", saved.temp);
        restore_variable(environment, "TMP", saved.tmp);
        restore_variable(environment, "TMPDIR", saved.tmpdir);
        break;
      }
    }
  }
  // Forgotten even when nothing matched or the folder entry was refused, so old values are not
  // applied at a later start.
  cache->state.installer_temp_environment.reset();
  write_state(*cache, "restore installer temp environment failed", log);
}

void run_update_cache_startup(const shell::AppHandle& app) {
  // First, whatever the cache's state: the installed tree is
  // <prefix>/bin/velmora beside <prefix>/share.
  if (auto program = platform::current_executable_path()) {
    // For /opt/v/bin/velmora the two parent steps give /opt/v, so /opt/v/share is cleaned.
    clean_interrupted_update_folders(program->parent_path().parent_path() / "share", std::cerr);
  }
  std::error_code ec;
  fs::path temp_dir = fs::temp_directory_path(ec);
  if (ec) temp_dir = "/tmp";
  run_update_cache_startup(shell::local_data_folder(app), temp_dir, std::cerr, app.process_tree().kept(), app.random());
}

void run_update_cache_startup(const core::Result<fs::path>& local_data_dir, const fs::path& system_temp_dir,
                              std::ostream& log, const platform::KeptFromChildren& kept, core::Random& random) {
  auto cache = resolve_update_cache_dir(local_data_dir, log, kept, random);
  if (!cache) {
    log << "[update-cache] startup initialization failed: " << cache.error() << "\n";
    return;
  }
  // Both entries are cleared before clean_update_cache, which then sees neither as in use. Writing
  // after each reset gives each failure its own log line.
  cache->state.active_package.reset();
  write_state(*cache, "clear stale active package failed", log);
  cache->state.active_installer_dir.reset();
  write_state(*cache, "clear stale active installer directory failed", log);
  (void)clean_update_cache(*cache, log);
  clean_legacy_updater_dirs(system_temp_dir, log);
}

}  // namespace velmora::updates
