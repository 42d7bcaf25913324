#include "storage/secret_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/durable_files.hpp"

namespace velmora::storage {
namespace {

namespace fs = std::filesystem;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Renames `former` into the secrets folder under a set-aside name that is
// free (kSetAsideSuffix, then numbered): out of every child's sight, never
// read, and never over anything.
void set_aside(const fs::path& former, const fs::path& target, mode_t mode) {
  for (int number = 1; number <= kMaxSetAside; ++number) {
    fs::path aside = target;
    aside += std::string(kSetAsideSuffix) + (number == 1 ? "" : "-" + std::to_string(number));
    const std::error_code moved = platform::rename_no_replace(former, aside);
    if (!moved) {
      (void)::chmod(aside.c_str(), mode & 0700);
      return;
    }
    if (moved != std::errc::file_exists) return;
  }
}

// Moves the entry at `former` into the secrets folder when it is of the
// entry's type (lstat: a link is no secret of ours to move), only where the
// folder has none of that name (`take`, at start) or never (`take` false,
// during a run): whatever lies at a former place may have been written by a
// child that writes as the user, so it never replaces the user's own, and
// what appears there during a run is never used. A file that is not taken
// in is set aside in the secrets folder instead.
void move_from_former_place(const fs::path& app_data_dir, const SecretFileEntry& entry, const fs::path& former,
                            bool take) {
  struct stat info {};
  if (::lstat(former.c_str(), &info) != 0) return;
  if (entry.folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return;
  const fs::path target = secret_file_path(app_data_dir, entry.file);
  // One rename (within one file system): the entry is at one place or the
  // other at every instant, and a taken name is refused, never replaced.
  if (take && !platform::rename_no_replace(former, target)) {
    (void)::chmod(target.c_str(), info.st_mode & 0700);
    return;
  }
  // A folder found at start beside one of its name stays: the web views'
  // data of an earlier version, kept as it was.
  if (take && entry.folder) return;
  set_aside(former, target, info.st_mode);
}

fs::path former_place(const fs::path& app_data_dir, const fs::path& local_data_dir, const SecretFileEntry& entry) {
  const fs::path& base = entry.former == FormerPlace::data_folder ? app_data_dir : local_data_dir;
  return base.empty() ? fs::path() : base / std::string(entry.name);
}

core::Result<void> make_secrets_folder(const fs::path& app_data_dir) {
  const fs::path folder = secrets_folder(app_data_dir);
  std::error_code ignored;
  fs::create_directories(app_data_dir, ignored);  // a failure shows in the mkdir below
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return core::fail("cannot make " + folder.string() + ": " + system_text(errno));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return core::fail("cannot read " + folder.string() + ": " + system_text(errno));
  if (!S_ISDIR(info.st_mode)) return core::fail(folder.string() + " is not a folder");
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return core::fail("cannot make " + folder.string() + " owner-only: " + system_text(errno));
  }
  return {};
}

}  // namespace

fs::path secrets_folder(const fs::path& app_data_dir) { return app_data_dir / kSecretsFolderName; }

fs::path secret_file_path(const fs::path& app_data_dir, SecretFile file) {
  return secrets_folder(app_data_dir) / std::string(secret_file_name(file));
}

std::optional<fs::path> newest_set_aside(const fs::path& app_data_dir, SecretFile file) {
  const fs::path target = secret_file_path(app_data_dir, file);
  std::optional<fs::path> newest;
  struct timespec newest_change {};
  for (int number = 1; number <= kMaxSetAside; ++number) {
    fs::path aside = target;
    aside += std::string(kSetAsideSuffix) + (number == 1 ? "" : "-" + std::to_string(number));
    struct stat info {};
    if (::lstat(aside.c_str(), &info) != 0) continue;
    // A rename sets the change time: the newest is the one set aside last.
    const auto& change = info.st_ctim;
    if (!newest || change.tv_sec > newest_change.tv_sec ||
        (change.tv_sec == newest_change.tv_sec && change.tv_nsec > newest_change.tv_nsec)) {
      newest = aside;
      newest_change = change;
    }
  }
  return newest;
}

core::Result<void> gather_secret_files(const fs::path& app_data_dir, const fs::path& local_data_dir) {
  if (auto made = make_secrets_folder(app_data_dir); !made) return made;
  for (const auto& entry : kSecretFiles) {
    if (const auto former = former_place(app_data_dir, local_data_dir, entry); !former.empty()) {
      move_from_former_place(app_data_dir, entry, former, true);
    }
  }
  return {};
}

void set_aside_former_secret(const fs::path& app_data_dir, const fs::path& local_data_dir, std::string_view name) {
  for (const auto& entry : kSecretFiles) {
    if (entry.name != name) continue;
    if (const auto former = former_place(app_data_dir, local_data_dir, entry); !former.empty()) {
      move_from_former_place(app_data_dir, entry, former, false);
    }
  }
}

}  // namespace velmora::storage
