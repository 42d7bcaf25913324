/*
 * Keeps the update cache's state and the files of one update run in step. A run first reserves a
 * package path, which enters the state, and only then stores bytes at it; later the package is
 * marked for the installer and a working folder is made. Paths pass the traversal and
 * ownership-name checks before they are entered. All operations share the caller's UpdateCache,
 * changing its state in memory and then writing it out.
 */
#include "updates/update_package.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/durable_files.hpp"
#include "updates/update_cache_guards.hpp"

namespace velmora::updates {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMaxLogFieldChars = 64;

// Sixteen digits and the terminating zero fill the 17 bytes. Padding keeps the width fixed: the
// value 255 gives "00000000000000ff".
std::string random_suffix(core::Random& random) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random.next_u64()));
  return digits;
}

void add_once(std::vector<std::string>& list, const std::string& entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

// The text returned here is the form in which the state stores and compares a package, so every
// package operation goes through it.
core::Result<std::string> owned_package_entry(const UpdateCache& cache, const fs::path& path) {
  auto entry = reject_path_traversal(cache.root, path);
  VELMORA_TRY(entry);
  if (auto owned = check_updater_owned_package_name(*entry); !owned) return std::unexpected(owned.error());
  return entry;
}

// The target is replaced only after the new bytes are completely written and flushed to the
// partial file. On failure the partial file may remain; the caller removes it.
core::Result<void> write_partial(const fs::path& partial, std::span<const std::uint8_t> bytes, const fs::path& root,
                                 const fs::path& target) {
  // O_EXCL refuses a name that already exists, including a symbolic link, and mode 0600 keeps the
  // file to its owner.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail("create update cache package failed: " + std::string(std::strerror(errno)));
  if (auto written = platform::write_all(fd, bytes); !written) {
    ::close(fd);
    return core::fail("write update cache package failed: " + written.error());
  }
  if (::fsync(fd) != 0) {
    // The reason is read before close, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return core::fail("flush update cache package failed: " + reason);
  }
  ::close(fd);
  if (auto removed = remove_managed_file(root, target); !removed) return std::unexpected(removed.error());
  std::error_code error;
  fs::rename(partial, target, error);
  if (error) return core::fail("finalize update cache package failed: " + error.message());
  return {};
}

}  // namespace

std::string sanitize_update_log_field(std::string_view text) {
  if (text.empty()) return "unknown";
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < kMaxLogFieldChars) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool kept = std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
    // std::isalnum depends on the locale and may accept bytes above 0x7F, hence the extra ASCII
    // test.
    out += kept && c < 0x80 ? static_cast<char>(c) : '_';
    // A multi-byte character counts as one.
    std::size_t length = 1;
    // The lead byte tells how many bytes to skip: "1.2版" gives "1.2_", one underscore for three
    // bytes.
    if (c >= 0xF0) length = 4;
    else if (c >= 0xE0) length = 3;
    else if (c >= 0xC0) length = 2;
    // A character cut off at the end of the text must not carry the index past it.
    i += std::min(length, text.size() - i);
  }
  return out;
}

// Only the active mark goes; the entry stays in managed_packages.
core::Result<void> clear_active_package(UpdateCache& cache) {
  cache.state.active_package.reset();
  return write_update_cache_state(cache);
}

core::Result<void> clear_active_installer_dir(UpdateCache& cache) {
  cache.state.active_installer_dir.reset();
  return write_update_cache_state(cache);
}

core::Result<void> clear_installer_temp_environment(UpdateCache& cache) {
  cache.state.installer_temp_environment.reset();
  return write_update_cache_state(cache);
}

std::optional<fs::path> register_active_update_package(UpdateCache* cache, std::string_view version,
                                                       core::Random& random, std::ostream& log) {
  if (!cache) return std::nullopt;
  const fs::path path = cache->root / kDownloadedFolder /
                        ("velmora-" + sanitize_update_log_field(version) + "-" + random_suffix(random) + ".update");
  // The steps run in a lambda so that VELMORA_TRY returns into this result, which is then logged,
  // rather than out of the outer function.
  auto registered = [&]() -> core::Result<void> {
    auto entry = owned_package_entry(*cache, path);
    VELMORA_TRY(entry);
    add_once(cache->state.managed_packages, *entry);
    cache->state.active_package = *entry;
    return write_update_cache_state(*cache);
  }();
  if (!registered) {
    log << "[update-cache] register active update package failed: " << registered.error() << '\n';
    return std::nullopt;
  }
  log << "[update-cache] reserved managed update package " << path.string() << '\n';
  return path;
}

core::Result<void> store_update_package(UpdateCache& cache, const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto entry = owned_package_entry(cache, path);
  VELMORA_TRY(entry);
  const auto& managed = cache.state.managed_packages;
  // Bytes may go only to a path that register_active_update_package has entered, so no package
  // file exists without a record.
  if (std::find(managed.begin(), managed.end(), *entry) == managed.end()) {
    return core::fail("update package was not registered in the managed cache");
  }
  std::error_code error;
  // Symbolic links in the parent are resolved before the containment test. The parent must already
  // exist, or this fails.
  const fs::path parent = fs::canonical(path.parent_path(), error);
  if (error) return core::fail("resolve write target parent failed: " + error.message());
  if (!is_inside(cache.root, parent)) return core::fail("write target escaped update cache: " + path.string());
  // The status is that of the name itself, not of a link's target, so a link here is refused as no
  // regular file. A missing file is the normal case and passes.
  const auto status = fs::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return core::fail("inspect write target failed: " + error.message());
  }
  if (!error && fs::exists(status) && !fs::is_regular_file(status)) {
    return core::fail("write target is not a regular file: " + path.string());
  }
  fs::path partial = path;
  partial += ".partial";
  // A partial file left by an interrupted run would make the exclusive create fail.
  if (auto cleared = remove_managed_file(cache.root, partial); !cleared) return std::unexpected(cleared.error());
  auto written = write_partial(partial, bytes, cache.root, path);
  // The write error is the one reported, so the result of this removal is ignored.
  if (!written) (void)remove_managed_file(cache.root, partial);
  return written;
}

// Adds the package to both lists at most once, so marking it again doesn't lengthen them.
core::Result<void> mark_package_install_ready(UpdateCache& cache, const fs::path& path, std::string_view version) {
  auto entry = owned_package_entry(cache, path);
  VELMORA_TRY(entry);
  add_once(cache.state.managed_packages, *entry);
  add_once(cache.state.pending_cleanup, *entry);
  cache.state.last_installed_version = std::string(version);
  return write_update_cache_state(cache);
}

core::Result<fs::path> prepare_installer_directory(UpdateCache& cache, std::string_view version, core::Random& random) {
  const fs::path folder = cache.root / kPendingFolder /
                          (std::string(kInstallerDirPrefix) + sanitize_update_log_field(version) + "-" +
                           random_suffix(random));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return core::fail("create managed installer temp directory failed: " + error.message());
  // The folder must prove to be a real directory before its name goes into the state.
  if (auto real = check_real_directory(folder); !real) return std::unexpected(real.error());
  auto entry = reject_path_traversal(cache.root, folder);
  VELMORA_TRY(entry);
  if (auto owned = check_updater_owned_installer_dir_name(*entry); !owned) return std::unexpected(owned.error());
  cache.state.pending_installer_dirs.push_back(*entry);
  cache.state.active_installer_dir = *entry;
  if (auto written = write_update_cache_state(cache); !written) {
    // Without a saved state the clean-up wouldn't know the folder, so it is taken away again while
    // still empty.
    fs::remove(folder, error);
    return std::unexpected(written.error());
  }
  return folder;
}

// Has to run while the variables still hold their original values; they are saved together as one
// record.
core::Result<void> record_installer_temp_environment(UpdateCache& cache, const Environment& environment) {
  cache.state.installer_temp_environment =
      InstallerTempEnvironment{environment.get("TEMP"), environment.get("TMP"), environment.get("TMPDIR")};
  return write_update_cache_state(cache);
}

}  // namespace velmora::updates
