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

// Moves the entry at `former` into the secrets folder when it is of the
// entry's type (lstat: a link is no secret of ours to move), only where the
// folder has none of that name: whatever lies at a former place may have
// been written by a child that writes as the user, so it never replaces the
// user's own. A file that finds its name taken is set aside in the secrets
// folder (kSetAsideSuffix), out of every child's sight and never read.
void move_from_former_place(const fs::path& app_data_dir, const SecretFileEntry& entry, const fs::path& former) {
  struct stat info {};
  if (::lstat(former.c_str(), &info) != 0) return;
  if (entry.folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return;
  fs::path target = secret_file_path(app_data_dir, entry.file);
  // One rename (within one file system): the entry is at one place or the
  // other at every instant, and a taken name is refused, never replaced.
  if (platform::rename_no_replace(former, target)) {
    if (entry.folder) return;
    target += std::string(kSetAsideSuffix);
    if (platform::rename_no_replace(former, target)) return;
  }
  (void)::chmod(target.c_str(), info.st_mode & 0700);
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

core::Result<void> gather_secret_files(const fs::path& app_data_dir, const fs::path& local_data_dir) {
  if (auto made = make_secrets_folder(app_data_dir); !made) return made;
  for (const auto& entry : kSecretFiles) {
    if (const auto former = former_place(app_data_dir, local_data_dir, entry); !former.empty()) {
      move_from_former_place(app_data_dir, entry, former);
    }
  }
  return {};
}

}  // namespace velmora::storage
