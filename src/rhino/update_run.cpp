/*
 * Runs component updates and rollbacks on the update store and locates the active runtime. An
 * update fetches and verifies the catalogs, merges them, stores the newer components and only then
 * writes the state that refers to them; the plug-in sync and the status follow. A rollback swaps
 * the previous references back in after loading each of them. Both hold one process-wide lock from
 * start to end, since they read the state, work on it and write it back.
 */
#include "rhino/update_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <set>
#include <thread>

#include "core/hex.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "rhino/json_fields.hpp"
#include "rhino/update_download.hpp"
#include "rhino/update_store.hpp"

namespace velmora::rhino {

namespace {

core::PoisonableMutex& updater_lock() {
  // A function-local static is built on first use and shared by all callers in the process; it
  // does not hold back another process.
  static core::PoisonableMutex lock;
  return lock;
}

// The caller must keep the returned guard alive for the whole operation, because dropping it
// releases the lock.
core::Result<core::PoisonableMutex::Guard> take_updater_lock() {
  auto guard = updater_lock().lock();
  if (!guard) return core::fail(std::string("Rhino updater is busy"));
  return guard;
}

// The separator goes only between texts: "a" and "b" give "a; b", and an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : "; ") + text;
  return out;
}

using Fetched = core::Result<std::optional<std::vector<std::uint8_t>>>;

// One thread per endpoint; an abnormal end counts as that endpoint's error.
std::vector<Fetched> fetch_catalogs(const RhinoUpdateChannel& channel) {
  std::vector<std::future<Fetched>> pending;
  for (const auto& endpoint : channel.endpoints) {
    // The endpoint is copied because the loop variable ends with each pass. The channel may be
    // captured by reference, as every future is waited for before this function returns.
    pending.push_back(std::async(std::launch::async, [&channel, endpoint] {
      return download_rhino_update_file(channel, endpoint, "latest.json", kMaxEnvelopeBytes);
    }));
  }
  std::vector<Fetched> results;
  // Results are collected in endpoint order, not in order of arrival. merge_catalogs depends on
  // this when it prefers the earlier mirror among equals.
  for (auto& future : pending) {
    try {
      results.push_back(future.get());
    } catch (...) {
      results.push_back(core::fail(std::string("Rhino mirror check interrupted")));
    }
  }
  return results;
}

// The first URL that gives a bundle which verifies; else every URL's error.
core::Result<std::vector<std::uint8_t>> fetch_bundle(const RhinoUpdateChannel& channel, const Component& component) {
  std::vector<std::string> urls = component.urls;
  // The listed mirrors are tried first and the main URL last, unless it is already among them, so
  // it is not fetched twice.
  if (std::find(urls.begin(), urls.end(), component.url) == urls.end()) urls.push_back(component.url);
  std::vector<std::string> errors;
  for (const auto& url : urls) {
    // The size from the signed catalog is also the download limit, so a longer answer is cut off
    // before it is hashed.
    auto bytes = download_rhino_update_file(channel, url, bundle_file_name(component), component.size);
    if (!bytes) {
      errors.push_back(std::move(bytes.error()));
    } else if (!*bytes) {
      // A missing file on one mirror is only noted, and the next URL still gets its turn.
      errors.emplace_back("Rhino component release asset was not found");
    } else if (auto files = verify_rhino_update_bundle(**bytes, component); !files) {
      errors.push_back(std::move(files.error()));
    } else {
      return std::move(**bytes);
    }
  }
  return core::fail(joined(errors));
}

// The bundle's files in root/components/<sha256>, through a staging folder
// renamed into place; an existing folder must match.
core::Result<void> extract_component(const std::filesystem::path& root, const Component& component,
                                     const std::map<std::string, std::vector<std::uint8_t>>& files, core::Random& random) {
  const auto components = root / "components";
  VELMORA_TRY(check_update_directory_chain(components));
  if (const auto error = platform::create_private_directories(components)) {
    return core::fail(platform::os_error_text(error));
  }
  const auto folder = components / component.sha256;
  struct stat info {};
  // lstat does not follow a symbolic link, so a link under this name counts as an existing entry
  // and goes to the verification instead of being taken as absent.
  if (::lstat(folder.c_str(), &info) == 0) return verify_extracted_component(folder, files);
  if (errno != ENOENT) return core::fail(platform::os_error_text(errno));
  const auto stage = components / random_store_name(".stage-", random);
  // The stage lies beside the final folder, which keeps the later rename within one directory.
  // Mode 0700 leaves access to the owner only.
  if (::mkdir(stage.c_str(), 0700) != 0) return core::fail(platform::os_error_text(errno));
  for (const auto& [name, bytes] : files) VELMORA_TRY(write_rhino_update_file(stage / name, bytes, true, random));
  // Verified before the rename, so a folder appears under its hash name only once its content is
  // complete.
  VELMORA_TRY(verify_extracted_component(stage, files));
  if (const auto error = platform::rename_no_replace(stage, folder)) return core::fail(platform::os_error_text(error));
  return {};
}

// Fills in the restart flags once the state is settled. A failing sync becomes installation_error
// instead of failing the call, because the new components are already recorded by then.
void finish_outcome(RhinoUpdateOutcome& outcome, const State& state, const PluginSync& sync, bool run_sync) {
  const bool has_plugin = std::any_of(state.current.begin(), state.current.end(),
                                      [](const auto& entry) { return is_plugin_component(entry.first); });
  if (run_sync && has_plugin) {
    auto restart = sync();
    if (restart) {
      outcome.plugin_restart_required = *restart;
    } else {
      outcome.installation_error = std::move(restart.error());
    }
  }
  // Depends on outcome.updated being complete when this function is called.
  outcome.desktop_restart_required =
      std::find(outcome.updated.begin(), outcome.updated.end(), "runtime") != outcome.updated.end();
}

}  // namespace

core::Json outcome_json(const RhinoUpdateOutcome& outcome) {
  core::Json json{{"updated", outcome.updated},
                    {"status", status_json(outcome.status)},
                    {"published", outcome.published},
                    {"pluginRestartRequired", outcome.plugin_restart_required},
                    {"desktopRestartRequired", outcome.desktop_restart_required},
                    {"installationError",
                     outcome.installation_error ? core::Json(*outcome.installation_error) : core::Json(nullptr)}};
  // This key appears only when there is an error, unlike installationError, which is written as
  // null.
  if (outcome.status_error) json["statusError"] = *outcome.status_error;
  return json;
}

core::Result<RhinoUpdateOutcome> run_rhino_component_update(const std::filesystem::path& root,
                                                            const RhinoUpdateChannel& channel, bool prepare_only,
                                                            const PluginSync& sync, core::Random& random) {
  auto lock = take_updater_lock();
  VELMORA_TRY(lock);
  VELMORA_TRY(check_channel_usable(channel));
  RhinoUpdateOutcome outcome;
  std::vector<std::pair<Catalog, std::vector<std::uint8_t>>> verified;
  std::vector<std::string> errors;
  // A mirror that answers 404 adds neither a catalog nor an error; a mirror that fails is
  // remembered while the others still count.
  for (auto& fetched : fetch_catalogs(channel)) {
    if (!fetched) {
      errors.push_back(std::move(fetched.error()));
    } else if (*fetched) {
      auto catalog = verify_rhino_catalog_envelope(**fetched, channel);
      if (catalog) {
        verified.emplace_back(std::move(*catalog), std::move(**fetched));
      } else {
        errors.push_back(std::move(catalog.error()));
      }
    }
  }
  // One verified catalog is enough to go on, whatever the other mirrors reported. If every mirror
  // answered 404 there are no errors either, and the run continues with published false and
  // nothing to update.
  if (verified.empty() && !errors.empty()) return core::fail(joined(errors));
  outcome.published = !verified.empty();

  auto merged = merge_catalogs(verified);
  VELMORA_TRY(merged);
  auto state = read_rhino_update_state(root);
  VELMORA_TRY(state);
  // Changes gather in next while state keeps the old values, which are needed for the comparisons
  // and for previous.
  State next = *state;
  for (const auto& [component, envelope] : *merged) {
    const auto highest = state->highest.find(component.id);
    // Compared with the highest revision ever recorded, not the current one, so an older or equal
    // revision is not installed. With highest 5, revisions 4 and 5 are skipped and 6 goes ahead;
    // an unknown component counts as 0.
    if (component.revision <= (highest == state->highest.end() ? 0 : highest->second)) continue;
    auto bundle = fetch_bundle(channel, component);
    VELMORA_TRY(bundle);
    // fetch_bundle returns only the bytes, so they are verified again here to obtain the decoded
    // files.
    auto files = verify_rhino_update_bundle(*bundle, component);
    VELMORA_TRY(files);
    VELMORA_TRY(write_rhino_update_file(root / "bundles" / (component.sha256 + ".json"), *bundle, true, random));
    VELMORA_TRY(extract_component(root, component, *files, random));
    // The catalog is stored under the hash of its envelope, and the reference below uses this
    // digest to find it again. Two components from one envelope share a single catalog file name.
    const std::string digest = core::to_hex_lower(core::sha256(envelope));
    VELMORA_TRY(write_rhino_update_file(root / "catalogs" / (digest + ".json"), envelope, true, random));
    next.highest[component.id] = component.revision;
    next.current[component.id] = Reference{digest, component.id};
    outcome.updated.push_back(component.id);
  }
  if (!outcome.updated.empty()) {
    // The whole old reference map is kept, so a rollback returns all components to their state
    // before this run, not just one.
    next.previous = state->current;
    // Written after all files are in place. A failure earlier in the loop leaves the stored state
    // pointing at the old components.
    VELMORA_TRY(write_rhino_update_state(root, next, random));
  }
  if (!prepare_only) {
    // The state is read back, so the sync is decided on what the store really holds. It runs for
    // any current plug-in even when nothing was updated, which gives an earlier failed sync
    // another try.
    auto now = read_rhino_update_state(root);
    VELMORA_TRY(now);
    finish_outcome(outcome, *now, sync, true);
  } else {
    // A prepare-only run skips the sync but still reports whether the desktop needs a restart.
    finish_outcome(outcome, next, sync, false);
  }
  auto status = rhino_component_status(root, channel);
  VELMORA_TRY(status);
  outcome.status = std::move(*status);
  return outcome;
}

core::Result<RhinoUpdateOutcome> rollback_rhino_components(const std::filesystem::path& root,
                                                           const RhinoUpdateChannel& channel, const PluginSync& sync,
                                                           core::Random& random) {
  auto lock = take_updater_lock();
  VELMORA_TRY(lock);
  auto state = read_rhino_update_state(root);
  VELMORA_TRY(state);
  if (!state->previous) return core::fail(std::string("No previous Rhino component update is available"));
  // Every previous component must load before anything is written, so a damaged one stops the
  // rollback with the current state untouched.
  for (const auto& [key, reference] : *state->previous) {
    auto loaded = load_active_rhino_component(root, reference, channel);
    VELMORA_TRY(loaded);
  }
  RhinoUpdateOutcome outcome;
  outcome.published = true;
  // The set removes duplicates and puts the reported ids in ascending order.
  std::set<std::string> changed;
  for (const auto& [key, reference] : state->current) {
    const auto other = state->previous->find(key);
    // A component counts as changed when it is absent from previous or has a different reference
    // there; the next loop adds those that exist only in previous.
    if (other == state->previous->end() || !(other->second == reference)) changed.insert(key);
  }
  for (const auto& [key, _] : *state->previous) {
    if (!state->current.contains(key)) changed.insert(key);
  }
  outcome.updated.assign(changed.begin(), changed.end());
  // Previous is cleared, so a second rollback in a row is refused. Highest is carried over, so
  // going back from revision 5 to 4 does not let the next update reinstall 5; it waits for 6.
  State next{state->schema, *state->previous, std::nullopt, state->highest};
  VELMORA_TRY(write_rhino_update_state(root, next, random));
  const bool plugin_changed = std::any_of(changed.begin(), changed.end(), is_plugin_component);
  // Unlike an update, the sync runs only when a plug-in reference changed, including one that the
  // rollback removes.
  if (plugin_changed) {
    auto restart = sync();
    if (restart) {
      outcome.plugin_restart_required = *restart;
    } else {
      outcome.installation_error = std::move(restart.error());
    }
  }
  outcome.desktop_restart_required = changed.contains("runtime");
  // The rollback is committed once state.json is written: a status that
  // cannot be built now is reported inside the answer, not as a failure.
  if (auto status = rhino_component_status(root, channel)) {
    outcome.status = std::move(*status);
  } else {
    outcome.status = RhinoUpdateStatus{channel.channel, {}, false};
    outcome.status_error = std::move(status.error());
  }
  return outcome;
}

core::Result<std::optional<RhinoRuntimeLocation>> locate_rhino_runtime(const std::filesystem::path& root,
                                                                       const RhinoUpdateChannel& channel) {
  auto state = read_rhino_update_state(root);
  VELMORA_TRY(state);
  const auto entry = state->current.find("runtime");
  // No installed runtime is a normal answer, given as success with an empty optional.
  if (entry == state->current.end()) return std::optional<RhinoRuntimeLocation>();
  auto loaded = load_active_rhino_component(root, entry->second, channel);
  VELMORA_TRY(loaded);
  // The map key and the id inside the reference are stored separately, so the loaded component is
  // checked to really be the runtime before a path to "runtime.js" is built from its hash.
  if (loaded->component.id != "runtime") return core::fail(std::string("Rhino runtime identity mismatch"));
  return std::optional(RhinoRuntimeLocation{root / "components" / loaded->component.sha256 / "runtime.js",
                                            loaded->component.version, loaded->component.sha256});
}

}  // namespace velmora::rhino
