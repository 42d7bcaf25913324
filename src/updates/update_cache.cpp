/*
 * Opens the update cache on disk, loads and saves its state file, and decides which state entries
 * are acceptable. resolve_update_cache_dir comes first: it fills in the canonical root, the state
 * path and the random and kept pointers that write_update_cache_state later dereferences. An
 * unreadable state is replaced by an empty one, while a failed write is returned to the caller.
 * The entry checks build on each other: both ownership checks start with check_managed_state_path,
 * and managed_entry_path turns an accepted entry into a relative path.
 */
#include "updates/update_cache.hpp"

#include "storage/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/json/record.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"

namespace velmora::updates {
namespace fs = std::filesystem;
namespace {

// The entry split into its components; backslashes count as separators and
// empty components (doubled or trailing separators) are dropped.
std::vector<std::string_view> entry_components(std::string_view entry) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the final component is pushed too. For
  // "pending\x", i = 7 pushes "pending" and sets start to 8, then i = 9, the size, pushes "x". The
  // views point into the entry's own text, which must outlive them.
  for (std::size_t i = 0; i <= entry.size(); ++i) {
    if (i == entry.size() || entry[i] == '/' || entry[i] == '\\') {
      if (i > start) parts.push_back(entry.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Catches forms such as "C:name", which hold a drive but no leading separator and so pass the
// front-character tests in check_managed_state_path.
bool has_drive_prefix(std::string_view entry) {
  return entry.size() >= 2 && entry[1] == ':' &&
         ((entry[0] >= 'A' && entry[0] <= 'Z') || (entry[0] >= 'a' && entry[0] <= 'z'));
}

void sort_unique(std::vector<std::string>& list) {
  // std::unique drops only neighbouring duplicates, so the list has to be sorted first.
  std::ranges::sort(list);
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// back() needs at least one component. The callers run check_managed_state_path first, which
// guarantees exactly two.
std::string_view last_component(std::string_view entry) { return entry_components(entry).back(); }

}  // namespace

core::Result<void> check_real_directory(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the path itself rather than at a link's target, so a link to a
  // directory is refused here. A missing path is refused as well.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return core::fail("inspect directory " + path.string() + " failed: " + platform::os_error_text(ec));
  if (!fs::is_directory(status)) return core::fail("managed update cache directory is not a real directory: " + path.string());
  return {};
}

core::Result<void> check_real_state_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // Absence is accepted, since a new cache has no state file yet. It is tested before ec because a
  // missing file may also set the error code.
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) return core::fail("inspect file " + path.string() + " failed: " + platform::os_error_text(ec));
  if (fs::is_directory(status) || fs::is_symlink(status)) {
    return core::fail("managed update cache state is not a real file: " + path.string());
  }
  return {};
}

core::Result<UpdateCache> resolve_update_cache_dir(const core::Result<fs::path>& local_data_folder, std::ostream& log,
                                                   const platform::KeptFromChildren& kept, core::Random& random) {
  if (!local_data_folder) {
    return core::fail("resolve application update cache directory failed: " + local_data_folder.error());
  }
  const fs::path root = *local_data_folder / kUpdateCacheFolder;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return core::fail("create update cache directory failed: " + platform::os_error_text(ec));
  // The link check has to come before fs::canonical, which would replace a link by its target and
  // hide it.
  if (auto real = check_real_directory(root); !real) return std::unexpected(real.error());
  UpdateCache cache;
  // The cache keeps only the addresses of random and kept, so both objects must outlive it.
  cache.random = &random;
  cache.kept = &kept;
  // The guards compare paths component by component against this root, and the paths they compare
  // are canonical. A root still holding links or dots would not match them.
  cache.root = fs::canonical(root, ec);
  if (ec) return core::fail("resolve update cache directory failed: " + platform::os_error_text(ec));
  for (const std::string_view folder : {kDownloadedFolder, kPendingFolder}) {
    const fs::path managed = cache.root / folder;
    // Folders that already exist are no error here, so opening a cache a second time takes the
    // same path as the first.
    fs::create_directories(managed, ec);
    if (ec) return core::fail("create managed update cache directory failed: " + platform::os_error_text(ec));
    if (auto real = check_real_directory(managed); !real) return std::unexpected(real.error());
  }
  cache.state_path = cache.root / kStateFileName;
  // Checked before reading, because open in read_update_cache_state would follow a link.
  if (auto real = check_real_state_file(cache.state_path); !real) return std::unexpected(real.error());
  cache.state = read_update_cache_state(cache.state_path, log);
  return cache;
}

UpdateCacheState read_update_cache_state(const fs::path& state_path, std::ostream& log) {
  platform::UniqueFd fd(::open(state_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing file is the normal first start and stays silent; any other failure to open gets a
    // line in the log.
    if (errno != ENOENT) {
      log << "[update-cache] read state failed; starting safely with empty state: " << platform::os_error_text(errno)
          << "\n";
    }
    return {};
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal has delivered nothing, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      log << "[update-cache] read state failed; starting safely with empty state: " << platform::os_error_text(errno)
          << "\n";
      // Text read before the failure is thrown away, so a partly read state is never decoded.
      return {};
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  auto state = core::decode_json_text<UpdateCacheState>(text);
  if (!state) {
    log << "[update-cache] state is corrupt; starting safely with empty state: " << state.error() << "\n";
    return {};
  }
  return std::move(*state);
}

std::string update_cache_state_text(const UpdateCacheState& state) {
  return core::write_json(core::encode_json(state), core::JsonStyle::Pretty);
}

core::Result<void> write_update_cache_state(UpdateCache& cache) {
  // Sorting happens in the cache's own lists before the text is made, so the file has a stable
  // order. The lists stay sorted in memory even when the write below fails.
  sort_unique(cache.state.managed_packages);
  sort_unique(cache.state.pending_cleanup);
  sort_unique(cache.state.pending_installer_dirs);
  // A missing file passes this check, so the first write can create it.
  if (auto real = check_real_state_file(cache.state_path); !real) return real;
  const std::string text = update_cache_state_text(cache.state);
  // Replaced as a whole: a flushed twin renamed over the file, so a crash
  // leaves the old state or the new one, never a torn file.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto replaced = storage::replace_file_durably(cache.state_path, {bytes, text.size()},
                                                    "update cache state has no file name", *cache.random, *cache.kept);
      !replaced) {
    return core::fail("write update cache state failed: " + replaced.error());
  }
  return {};
}

core::Result<void> check_managed_state_path(std::string_view entry) {
  // The empty test comes first because front() on an empty view is undefined.
  if (entry.empty() || entry.front() == '/' || entry.front() == '\\' || has_drive_prefix(entry)) {
    return core::fail("managed state path must be a non-empty relative path");
  }
  const auto parts = entry_components(entry);
  for (const std::string_view part : parts) {
    // Tested before the component count, so "../x", which does have two components, is still
    // refused.
    if (part == "." || part == "..") return core::fail("managed state path is unsafe: " + std::string(entry));
  }
  // "pending/a/b" has three components and "pending/" has one, so both fail. "pending/a/" passes,
  // because the empty part after the last separator is dropped.
  if (parts.size() != 2) {
    return core::fail("managed state path must point directly inside a package directory: " + std::string(entry));
  }
  if (parts[0] != kPendingFolder && parts[0] != kDownloadedFolder) {
    return core::fail("managed state path uses an unknown directory: " + std::string(entry));
  }
  return {};
}

core::Result<void> check_updater_owned_package_name(std::string_view entry) {
  // The path check must come first, as last_component relies on it. A package may lie in either
  // folder: "downloaded/velmora-1.2.3-ab.update" and the same name under "pending" both pass,
  // while "downloaded/other.update" fails on its prefix.
  if (auto safe = check_managed_state_path(entry); !safe) return safe;
  const std::string_view name = last_component(entry);
  if (!core::is_valid_utf8(name)) return core::fail("managed package file name is not valid UTF-8");
  if (!name.starts_with("velmora-") || !name.ends_with(".update")) {
    return core::fail("managed package file name is not updater-owned: " + std::string(entry));
  }
  return {};
}

core::Result<void> check_updater_owned_installer_dir_name(std::string_view entry) {
  if (auto safe = check_managed_state_path(entry); !safe) return safe;
  // Stricter than for packages: the folder must be pending, so "downloaded/velmora-installer-1" is
  // refused despite its matching name. Indexing is valid because the check above guarantees two
  // components.
  if (entry_components(entry)[0] != kPendingFolder) {
    return core::fail("managed installer directory must be inside pending: " + std::string(entry));
  }
  const std::string_view name = last_component(entry);
  if (!core::is_valid_utf8(name)) return core::fail("managed installer directory name is not valid UTF-8");
  if (!name.starts_with(kInstallerDirPrefix)) {
    return core::fail("managed installer directory name is not updater-owned: " + std::string(entry));
  }
  return {};
}

fs::path managed_entry_path(std::string_view entry) {
  fs::path path;
  // Joining the components again turns backslashes into real separators:
  // "pending\velmora-installer-1" becomes pending/velmora-installer-1. On a POSIX system the
  // unsplit text would be a single file name.
  for (const std::string_view part : entry_components(entry)) path /= fs::path(std::string(part));
  return path;
}

}  // namespace velmora::updates
