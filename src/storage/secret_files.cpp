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
// entry's type (lstat: a link is no secret of ours to move).
void move_from_former_place(const fs::path& app_data_dir, const SecretFileEntry& entry, const fs::path& former) {
  struct stat info {};
  if (::lstat(former.c_str(), &info) != 0) return;
  const fs::path target = secret_file_path(app_data_dir, entry.file);
  if (entry.folder) {
    // A folder never replaces one: the rename refuses a taken name.
    if (!S_ISDIR(info.st_mode) || platform::rename_no_replace(former, target)) return;
  } else {
    // One rename (within one file system): the secret is at one place or
    // the other at every instant.
    if (!S_ISREG(info.st_mode) || platform::rename_replacing(former, target)) return;
  }
  (void)::chmod(target.c_str(), info.st_mode & 0700);
}

fs::path former_place(const fs::path& app_data_dir, const fs::path& local_data_dir, const SecretFileEntry& entry) {
  const fs::path& base = entry.former == FormerPlace::data_folder ? app_data_dir : local_data_dir;
  return base.empty() ? fs::path() : base / std::string(entry.name);
}

const SecretFileEntry& entry_of(SecretFile file) {
  for (const auto& entry : kSecretFiles) {
    if (entry.file == file) return entry;
  }
  return kSecretFiles.front();  // every SecretFile has its entry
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

void gather_secret_file(const fs::path& app_data_dir, SecretFile file) {
  const SecretFileEntry& entry = entry_of(file);
  if (make_secrets_folder(app_data_dir)) move_from_former_place(app_data_dir, entry, former_place(app_data_dir, {}, entry));
}

}  // namespace velmora::storage
