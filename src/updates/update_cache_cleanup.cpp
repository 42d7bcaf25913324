/*
 * Deletes leftovers of updates in the cache and in the system temporary folder. clean_update_cache
 * runs three passes that share one set of counts: two follow the entries recorded in the state,
 * the third lists the folders for stale temporary files. Only then is the state written, so that
 * it reflects the entries dropped on the way. The legacy cleanup works without the cache,
 * recognising folders by name and content and keeping the newest. In both, deletions go through
 * the guards' remove functions, which check the path on disk again.
 */
#include "updates/update_cache_cleanup.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/update_staging.hpp"
#include "updates/update_cache_guards.hpp"

namespace velmora::updates {
namespace fs = std::filesystem;
namespace {


// Plain range tests, so the result does not depend on the locale and a negative char value is
// simply no match.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::vector<std::string> sorted_unique(std::vector<std::string> list) {
  std::ranges::sort(list);
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

void drop_entries(std::vector<std::string>& list, const std::set<std::string>& dropped) {
  std::erase_if(list, [&](const std::string& entry) { return dropped.contains(entry); });
}

void clean_packages(UpdateCache& cache, CleanupCounts& counts, std::ostream& log) {
  std::vector<std::string> entries = cache.state.managed_packages;
  entries.insert(entries.end(), cache.state.pending_cleanup.begin(), cache.state.pending_cleanup.end());
  std::set<std::string> dropped;
  // An entry may stand in both lists. Merging and de-duplicating them first means it is handled
  // and counted once.
  for (const std::string& entry : sorted_unique(std::move(entries))) {
    // With no active package the comparison is false for every entry. The active one stays in
    // whichever lists hold it.
    if (entry == cache.state.active_package) {
      ++counts.skipped;
      continue;
    }
    auto path = resolve_managed_package_path(cache.root, entry);
    if (!path) {
      ++counts.skipped;
      // A refused entry is forgotten without anything on disk being touched; if it stayed, each
      // later cleanup would refuse and log it again.
      dropped.insert(entry);
      log << "[update-cache] rejected unsafe state path " << entry << ": " << path.error() << "\n";
      continue;
    }
    // Success includes a file that was already gone, so removed counts settled entries rather than
    // actual deletions. An entry whose deletion fails is not dropped, and the next cleanup tries
    // it again.
    if (auto removed = remove_managed_file(cache.root, *path); removed) {
      ++counts.removed;
      dropped.insert(entry);
    } else {
      ++counts.failed;
      log << "[update-cache] cleanup failed for " << path->string() << ": " << removed.error() << "\n";
    }
  }
  drop_entries(cache.state.managed_packages, dropped);
  drop_entries(cache.state.pending_cleanup, dropped);
}

void clean_installer_dirs(UpdateCache& cache, CleanupCounts& counts, std::ostream& log) {
  std::set<std::string> dropped;
  for (const std::string& entry : sorted_unique(cache.state.pending_installer_dirs)) {
    // The folder of the active installer keeps both its contents and its entry. Otherwise entries
    // fare as in clean_packages: refused and removed ones are dropped, failed ones stay.
    if (entry == cache.state.active_installer_dir) {
      ++counts.skipped;
      continue;
    }
    auto path = resolve_installer_directory(cache.root, entry);
    if (!path) {
      ++counts.skipped;
      dropped.insert(entry);
      log << "[update-cache] rejected unsafe installer directory state " << entry << ": " << path.error() << "\n";
      continue;
    }
    if (auto removed = remove_managed_directory(cache.root, *path); removed) {
      ++counts.removed;
      dropped.insert(entry);
    } else {
      ++counts.failed;
      log << "[update-cache] installer directory cleanup failed for " << path->string() << ": " << removed.error()
          << "\n";
    }
  }
  drop_entries(cache.state.pending_installer_dirs, dropped);
}

bool is_temporary_name(std::string_view name) {
  // Lower-casing first lets "A.TMP" match as well as "a.tmp".
  const std::string lower = core::ascii_lower(name);
  return lower.ends_with(".tmp") || lower.ends_with(".partial");
}

void clean_stale_temporary_files(UpdateCache& cache, CleanupCounts& counts, std::ostream& log) {
  const auto now = fs::file_time_type::clock::now();
  const std::optional<std::string> active = cache.state.active_package;
  for (const std::string_view folder : {kDownloadedFolder, kPendingFolder}) {
    const fs::path dir = cache.root / folder;
    std::error_code ec;
    // This pass reads the folders themselves, so it also finds temporary files that no state entry
    // names. A folder that cannot be listed counts as one failure and the other is still cleaned.
    fs::directory_iterator entries(dir, ec);
    if (ec) {
      ++counts.failed;
      log << "[update-cache] read stale-file directory " << dir.string() << " failed: " << platform::os_error_text(ec) << "\n";
      continue;
    }
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
      if (ec) break;
      const fs::path& path = entries->path();
      if (!is_temporary_name(path.filename().string())) continue;
      // On success this gives the path in the form of a state entry, such as
      // "downloaded/a.update.partial", which is what makes the comparison with the active package
      // below possible.
      auto entry = reject_path_traversal(cache.root, path);
      if (!entry) {
        ++counts.skipped;
        log << "[update-cache] rejected unsafe temporary path " << path.string() << ": " << entry.error() << "\n";
        continue;
      }
      // With "downloaded/a.update" active, both that entry and "downloaded/a.update.partial" are
      // kept, whatever their age.
      if (active && (*entry == *active || *entry == *active + ".partial")) {
        ++counts.skipped;
        continue;
      }
      std::error_code time_error;
      const auto written = entries->last_write_time(time_error);
      // Files with an unreadable time, a time in the future or an age below 604800 seconds stay
      // and are not counted. A file 8 days old, 691200 seconds, goes on to removal, and so does
      // one of exactly seven days.
      if (time_error || written > now || now - written < kStaleTemporaryFileAge) continue;
      // A directory with a temporary name is refused by remove_managed_file and so counted as
      // failed.
      if (auto removed = remove_managed_file(cache.root, path); removed) {
        ++counts.removed;
      } else {
        ++counts.failed;
        log << "[update-cache] stale temporary cleanup failed for " << path.string() << ": " << removed.error() << "\n";
      }
    }
  }
}

// A legacy folder that qualified for cleanup. The time decides which one is newest, and the name
// settles ties.
struct LegacyCandidate {
  std::string name;
  fs::file_time_type written;
  fs::path path;
};

// The folder's one entry must be a plain installer file.
bool holds_only_an_installer(const fs::path& folder, std::string_view version) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return false;
  int count = 0;
  bool installer = false;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return false;
    // The second entry already decides the answer, so a large folder is not listed to its end.
    if (++count > 1) return false;
    // The status is that of the entry itself, so a link to an installer does not count as a
    // regular file.
    const fs::file_status status = entries->symlink_status(ec);
    installer = !ec && fs::is_regular_file(status) &&
                is_legacy_installer_name(entries->path().filename().string(), version);
  }
  // An empty folder leaves count at 0 and is refused. A listing that breaks off ends the loop with
  // ec still set, so a partly read folder is refused too.
  return !ec && count == 1 && installer;
}

}  // namespace

CleanupCounts clean_update_cache(UpdateCache& cache, std::ostream& log) {
  CleanupCounts counts;
  clean_packages(cache, counts, log);
  clean_installer_dirs(cache, counts, log);
  clean_stale_temporary_files(cache, counts, log);
  // Written after all three passes. If this fails, the old file still names entries already
  // deleted; the next cleanup finds them absent and drops them then.
  if (auto written = write_update_cache_state(cache); !written) {
    ++counts.failed;
    log << "[update-cache] persist cleanup state failed: " << written.error() << "\n";
  }
  log << "[update-cache] cleanup: removed " << counts.removed << " files, skipped " << counts.skipped
      << " files, failed " << counts.failed << " files\n";
  return counts;
}

std::optional<std::string_view> legacy_updater_dir_version(std::string_view name) {
  constexpr std::string_view prefix = "Velmora-";
  constexpr std::string_view marker = "-updater-";
  if (!name.starts_with(prefix)) return std::nullopt;
  // In "Velmora-1.2.3-updater-a1B2c3" the search starts at 8 and finds the marker at 13, so the
  // version is the 5 characters "1.2.3" and the suffix starts at 22. Starting behind the prefix
  // means "Velmora-updater-a1B2c3" has no marker at all, as its hyphen belongs to the prefix.
  const std::size_t at = name.find(marker, prefix.size());
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view version = name.substr(prefix.size(), at - prefix.size());
  const std::string_view suffix = name.substr(at + marker.size());
  const bool version_ok = !version.empty() && version.size() <= 64 && std::ranges::all_of(version, [](char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
  });
  // Hyphens are not allowed here, so a second "-updater-" after the first makes the name fail.
  const bool suffix_ok = suffix.size() >= 6 && suffix.size() <= 32 && std::ranges::all_of(suffix, is_ascii_alnum);
  if (!version_ok || !suffix_ok) return std::nullopt;
  // The result is a view into name and is valid only as long as that text.
  return version;
}

bool is_legacy_installer_name(std::string_view file_name, std::string_view version) {
  const std::string lower = core::ascii_lower(file_name);
  // For version "1.2.3", "Velmora_1.2.3_x64.exe" matches, while "velmora-1.2.4.msi" does not.
  return (lower.starts_with("velmora-") || lower.starts_with("velmora_")) &&
         (lower.ends_with(".exe") || lower.ends_with(".msi")) && lower.find(core::ascii_lower(version)) != std::string::npos;
}

void clean_legacy_updater_dirs(const fs::path& system_temp_dir, std::ostream& log) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(system_temp_dir, ec);
  if (ec) {
    log << "[update-cache] inspect system temp directory " << system_temp_dir.string() << " failed: " << platform::os_error_text(ec)
        << "\n";
    return;
  }
  // The status does not follow links, so a temporary folder that is itself a link is skipped.
  if (!fs::is_directory(status)) {
    log << "[update-cache] skipped unsafe system temp directory " << system_temp_dir.string() << "\n";
    return;
  }
  // This path later serves as the root for remove_managed_directory, which compares it with
  // canonical paths.
  const fs::path canonical = fs::canonical(system_temp_dir, ec);
  if (ec) {
    log << "[update-cache] resolve system temp directory " << system_temp_dir.string() << " failed: " << platform::os_error_text(ec)
        << "\n";
    return;
  }
  fs::directory_iterator entries(canonical, ec);
  if (ec) {
    log << "[update-cache] read system temp directory " << canonical.string() << " failed: " << platform::os_error_text(ec) << "\n";
    return;
  }
  std::vector<LegacyCandidate> candidates;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    // The repaired name serves for matching, sorting and nothing else; the deletion uses the path
    // from the listing, which keeps the original bytes.
    const std::string name = core::utf8_lossy(entries->path().filename().native());
    const auto version = legacy_updater_dir_version(name);
    if (!version) continue;
    std::error_code entry_error;
    const fs::file_status entry_status = entries->symlink_status(entry_error);
    // A link to a folder is not a directory by this status and is passed over.
    if (entry_error || !fs::is_directory(entry_status)) continue;
    if (!holds_only_an_installer(entries->path(), *version)) continue;
    const auto written = fs::last_write_time(entries->path(), entry_error);
    if (entry_error) continue;
    // Collected first and deleted later, because the newest is known only once the listing is
    // done.
    candidates.push_back({name, written, entries->path()});
  }
  // Newest first. For equal times the greater name comes first, so the folder that is kept does
  // not depend on the listing order.
  std::ranges::sort(candidates, [](const LegacyCandidate& a, const LegacyCandidate& b) {
    if (a.written != b.written) return a.written > b.written;
    return a.name > b.name;
  });
  std::uint64_t removed = 0;
  std::uint64_t failed = 0;
  // Starting at 1 spares the newest. With candidates written at times 30, 20 and 10, the last two
  // are deleted; with one candidate or none, nothing is.
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (auto done = remove_managed_directory(canonical, candidates[i].path); done) {
      ++removed;
    } else {
      ++failed;
      log << "[update-cache] legacy updater directory cleanup failed for " << candidates[i].path.string() << ": "
          << done.error() << "\n";
    }
  }
  log << "[update-cache] legacy updater cleanup: removed " << removed << " directories, kept latest "
      << (candidates.empty() ? 0 : 1) << ", failed " << failed << " directories\n";
}

void clean_interrupted_update_folders(const fs::path& share_dir, std::ostream& log) {
  platform::remove_abandoned_update_staging(share_dir, log);
}

}  // namespace velmora::updates
