/*
 * Installs plug-in payloads into folders named by their content, recognises such folders later and
 * moves superseded ones to a backup. Staging reuses a matching folder if there is one; otherwise
 * it writes a sibling folder, reads it back and renames it into place. Cleanup trusts no name
 * alone: it recomputes each folder's identifier from the files, writes a journal of the planned
 * moves, then renames folder by folder. Both paths repeat their link and content checks right
 * around the renames, because other processes can change the disk in between.
 */
#include "rhino/payload_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/json/write.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "storage/local_paths.hpp"
#include "rhino/json_fields.hpp"
#include "rhino/update_store.hpp"

namespace velmora::rhino {

namespace {

// Reaching this limit ends the search for a reusable repair folder during staging, but makes
// cleanup fail.
constexpr std::size_t kMaxVersionFolderEntries = 512;
constexpr std::size_t kMaxPayloadFolderEntries = 200;
constexpr std::uintmax_t kMaxPayloadFileBytes = 33'554'432;
constexpr std::uintmax_t kMaxPayloadFolderBytes = 67'108'864;

bool is_registration_record(std::string_view name) {
  if (!name.starts_with("previous-registration-") || !name.ends_with(".json")) return false;
  // 22 is the length of the prefix and 5 that of ".json". "previous-registration-17.json" has 29
  // characters, which leaves the 2 of "17". Prefix and suffix can't overlap, so the subtraction
  // doesn't go below zero.
  const auto digits = name.substr(22, name.size() - 22 - 5);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::vector<std::uint8_t>> read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string major_text(int major) { return std::to_string(major); }

}  // namespace

bool carries_plugin_attribute(std::span<const std::uint8_t> assembly) {
  // The explicit length is needed because the second byte is zero; without it the string would end
  // after one byte.
  std::string attribute("\x01\x00\x24", 3);
  attribute += "b55c8d32-2c2f-4da2-84ca-b7c88c1a8de5";
  attribute += std::string(2, '\0');
  const std::string_view text(reinterpret_cast<const char*>(assembly.data()), assembly.size());
  return text.starts_with("MZ") && text.find(attribute) != std::string_view::npos;
}

// Names and bytes go into the digest in payload order, so the same files in another order give
// another identifier. is_managed_payload_folder recomputes it in kPayloadFileNames order, and a
// payload has to use that order to be recognised again. A change to this scheme would leave
// existing folders unrecognised.
std::string payload_identifier(const Payload& payload) {
  core::Sha256 digest;
  for (const auto& file : payload) {
    digest.update(core::byte_span(file.name));
    digest.update(file.bytes);
  }
  return core::to_hex_lower(digest.finish()).substr(0, 20);
}

bool is_unlinked_directory_path(const std::filesystem::path& path) {
  // Walks upwards: "/a/b/c" is tested as c, b, a and "/". Parts that lstat can't find are skipped,
  // so a path can be checked before its folder is created. The walk ends at the root, which is its
  // own parent, or at the empty path for a relative one.
  for (auto part = path;; part = part.parent_path()) {
    struct stat info {};
    if (::lstat(part.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode)) {
        // A dangling link resolves to nothing and is skipped like a missing part.
        struct stat target {};
        if (::stat(part.c_str(), &target) == 0) return false;
      } else if (!S_ISDIR(info.st_mode)) {
        return false;
      }
    }
    if (part == part.parent_path() || part.empty()) return true;
  }
}

std::optional<std::string> payload_folder_identifier(std::string_view name) {
  const auto separator = name.find("-repair-");
  const auto head = name.substr(0, separator);
  if (!is_hex_text(head, 20)) return std::nullopt;
  // 8 is the length of "-repair-". Without a separator, `head` is the whole name and this test is
  // skipped.
  if (separator != std::string_view::npos && !is_hex_text(name.substr(separator + 8), 16)) return std::nullopt;
  return std::string(head);
}

bool payload_directory_matches(const std::filesystem::path& folder, const Payload& payload) {
  if (!is_unlinked_directory_path(folder)) return false;
  for (const auto& file : payload) {
    const auto path = folder / file.name;
    struct stat info {};
    // lstat makes a link fail even if its target has the right bytes, and the size test spares
    // reading files that can't match. Files beyond the payload's own are not looked for.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) != file.bytes.size()) {
      return false;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stored != file.bytes) return false;
  }
  return true;
}

void remove_staging_directory(const std::filesystem::path& staging, const std::filesystem::path& payload_folder,
                              const Payload& payload) {
  // The three conditions limit deletion to a staging folder beside the payload folder; anything
  // else returns with nothing touched.
  if (staging.parent_path() != payload_folder.parent_path() || !staging.filename().string().starts_with(".staging-") ||
      !is_unlinked_directory_path(staging)) {
    return;
  }
  // Errors are ignored because a staging run that stopped early has written only some of the
  // files. rmdir then fails on a folder that still holds something else, which keeps unexpected
  // files.
  for (const auto& file : payload) ::unlink((staging / file.name).c_str());
  ::rmdir(staging.c_str());
}

core::Result<std::filesystem::path> stage_rhino_plugin_payload(int major, const Payload& payload,
                                                               const std::filesystem::path& managed_root,
                                                               core::Random& random) {
  const std::string identifier = payload_identifier(payload);
  const auto version_folder = managed_root / major_text(major);
  // Checked before the folders are created, since creating them would otherwise follow a link to
  // another place.
  if (!is_unlinked_directory_path(version_folder)) {
    return core::fail("Rhino " + major_text(major) + " payload directory is linked or unsafe: " + version_folder.string());
  }
  if (const auto error = platform::create_private_directories(version_folder)) {
    return core::fail("Could not create Rhino " + major_text(major) + " payload directory " + version_folder.string() +
                      ": " + platform::os_error_text(error));
  }
  const auto plugin_in = [](const std::filesystem::path& folder) { return folder / kPayloadFileNames[0]; };
  auto target = version_folder / identifier;
  // Installing the same payload again ends here without writing.
  if (payload_directory_matches(target, payload)) return plugin_in(target);
  struct stat info {};
  // The name is taken but the contents differ. An earlier run may have left a good repair copy, so
  // those are searched first to avoid adding a new one each time.
  if (::lstat(target.c_str(), &info) == 0) {
    std::error_code error;
    std::filesystem::directory_iterator entries(version_folder, error);
    if (error) return core::fail(platform::os_error_text(error));
    std::size_t seen = 0;
    for (const auto& entry : entries) {
      if (++seen > kMaxVersionFolderEntries) break;
      if (payload_folder_identifier(entry.path().filename().string()) == identifier &&
          payload_directory_matches(entry.path(), payload)) {
        return plugin_in(entry.path());
      }
    }
    // payload_folder_identifier has to accept this name later, so the random part must be 16 hex
    // digits.
    target = version_folder / random_store_name(identifier + "-repair-", random);
  }
  // A sibling of the target, so the later rename stays within one folder and
  // remove_staging_directory accepts it.
  const auto staging = version_folder / random_store_name(".staging-" + std::to_string(::getpid()) + "-", random);
  if (::mkdir(staging.c_str(), 0700) != 0) {
    return core::fail("Could not create temporary Rhino " + major_text(major) + " payload directory " + staging.string() +
                      ": " + platform::os_error_text(errno));
  }
  for (const auto& file : payload) {
    // The lambda gathers open, write and sync failures into one result and closes the file before
    // any cleanup. Syncing each file before the rename keeps a crash from leaving a committed
    // folder with unwritten contents.
    auto written = [&]() -> core::Result<void> {
      // O_EXCL refuses a name that already exists, so the bytes go into a file created here.
      platform::UniqueFd out(::open((staging / file.name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out) return core::fail(platform::os_error_text(errno));
      VELMORA_TRY(platform::write_all(out.get(), file.bytes));
      return platform::sync_file(out.get());
    }();
    if (!written) {
      remove_staging_directory(staging, target, payload);
      return core::fail("Could not stage Rhino " + major_text(major) + " payload file " + file.name + ": " + written.error());
    }
  }
  // Reads the files back from disk while they still have the staging name, so a copy altered after
  // writing isn't committed.
  if (!payload_directory_matches(staging, payload)) {
    remove_staging_directory(staging, target, payload);
    return core::fail("Rhino " + major_text(major) +
                      " payload verification failed before registration; check antivirus or file permissions.");
  }
  // Another process may have committed the same payload first. The rename then fails instead of
  // replacing it, the staging copy is dropped, and a matching target counts as success.
  if (const auto error = platform::rename_no_replace(staging, target)) {
    remove_staging_directory(staging, target, payload);
    if (!payload_directory_matches(target, payload)) {
      return core::fail("Could not commit Rhino plugin payload to " + target.string() + ": " + platform::os_error_text(error));
    }
  }
  if (!payload_directory_matches(target, payload)) {
    return core::fail("Rhino " + major_text(major) + " payload integrity check failed at " + target.string() +
                      "; no registration was changed.");
  }
  return plugin_in(target);
}

// Works in two passes: the first judges names, types and sizes from metadata, the second reads
// contents. Oversized or foreign folders are thus refused before any file is loaded.
bool is_managed_payload_folder(const std::filesystem::path& folder) {
  const auto identifier = payload_folder_identifier(folder.filename().string());
  struct stat info {};
  if (!identifier || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return false;
  std::size_t count = 0;
  std::uintmax_t total = 0;
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    struct stat file {};
    // lstat reports a link as a link, so links and subfolders both disqualify the folder.
    if (++count > kMaxPayloadFolderEntries || ::lstat(entry.path().c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
      return false;
    }
    const auto size = static_cast<std::uintmax_t>(file.st_size);
    total += size;
    const bool known = std::find(kPayloadFileNames.begin(), kPayloadFileNames.end(), name) != kPayloadFileNames.end();
    if (size > kMaxPayloadFileBytes || total > kMaxPayloadFolderBytes || (!known && !is_registration_record(name))) {
      return false;
    }
  }
  // Collected in kPayloadFileNames order to repeat the digest made at staging. Registration
  // records are allowed in the folder but stay out of the digest.
  Payload present;
  for (const auto name : kPayloadFileNames) {
    struct stat file {};
    const auto path = folder / name;
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    auto bytes = read_all(path);
    if (!bytes) return false;
    present.push_back({std::string(name), std::move(*bytes)});
  }
  // For a repair folder `identifier` is just the 20 digits before "-repair-", so it passes like
  // the original. Index 0 is the assembly, the same file whose path staging returns.
  return payload_identifier(present) == *identifier && carries_plugin_attribute(present[0].bytes);
}

core::Json payload_backup_entry_json(const PayloadBackupEntry& entry) {
  return core::Json{{"originalPath", entry.original_path}, {"backupPath", entry.backup_path}};
}

std::string backup_journal_text(const std::vector<PayloadBackupEntry>& entries) {
  core::Json journal = core::Json::array();
  for (const auto& entry : entries) journal.push_back(payload_backup_entry_json(entry));
  return core::write_json(journal, core::JsonStyle::Pretty);
}

core::Result<std::vector<PayloadBackupEntry>> clean_managed_rhino_payloads(
    const std::filesystem::path& version_folder, const std::filesystem::path& registered_plugin,
    const std::filesystem::path& backup_folder, const platform::KeptFromChildren& kept, core::Random& random) {
  struct stat info {};
  // The backup folder may still be missing at this point; its existing parents are what gets
  // checked.
  if (::lstat(version_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !is_unlinked_directory_path(version_folder) ||
      !is_unlinked_directory_path(backup_folder)) {
    return core::fail(std::string("Managed plugin or backup directory is linked/unsafe; old versions were left untouched."));
  }
  std::error_code error;
  // Later comparisons of parent folders are plain path comparisons, so both sides are brought to
  // canonical form first.
  const auto root = std::filesystem::canonical(version_folder, error);
  if (error) return core::fail(platform::os_error_text(error));
  if (::lstat(registered_plugin.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return core::fail(std::string("The current registered plugin is missing; no cleanup was attempted."));
  }
  const auto plugin = std::filesystem::canonical(registered_plugin, error);
  if (error) return core::fail(platform::os_error_text(error));
  const auto current = plugin.parent_path();
  if (current.empty() || current == plugin) return core::fail(std::string("Current plugin has no parent"));
  // The folder in use must be a verified direct child of the root. Otherwise the `canonical ==
  // current` test below might match nothing and the plug-in in use could be moved away.
  if (current.parent_path() != root || !is_managed_payload_folder(current)) {
    return core::fail(std::string("Current registration is outside the verified managed payload root; cleanup skipped."));
  }
  std::vector<std::filesystem::path> superseded;
  std::filesystem::directory_iterator entries(root, error);
  if (error) return core::fail(platform::os_error_text(error));
  std::size_t seen = 0;
  for (const auto& entry : entries) {
    // Refuses before anything has been moved, as the moves start after the whole listing is done.
    if (++seen > kMaxVersionFolderEntries) {
      return core::fail(std::string("Too many managed plugin directories; automatic cleanup skipped."));
    }
    // Staging folders, damaged payloads and unrelated entries fail this test and stay where they
    // are.
    if (!is_managed_payload_folder(entry.path())) continue;
    auto canonical = std::filesystem::canonical(entry.path(), error);
    if (error) return core::fail(platform::os_error_text(error));
    if (canonical == current) continue;
    if (canonical.parent_path() != root) return core::fail(std::string("Old payload escaped its managed root."));
    superseded.push_back(std::move(canonical));
  }
  // With nothing to move, no backup folder or journal is created.
  if (superseded.empty()) return std::vector<PayloadBackupEntry>{};
  // Directory order is unspecified; sorting gives the journal and the moves a fixed order.
  std::sort(superseded.begin(), superseded.end());

  if (const auto made = platform::create_private_directories(backup_folder)) return core::fail(platform::os_error_text(made));
  // Checked again because the folder may have been created just now, or changed since the first
  // check.
  if (!is_unlinked_directory_path(backup_folder)) return core::fail(std::string("Backup directory changed; cleanup skipped."));
  const auto backups = std::filesystem::canonical(backup_folder, error);
  if (error) return core::fail(platform::os_error_text(error));
  // Tested in both directions: neither may the backups lie among the version folders, nor the
  // version folders inside the backups.
  if (storage::path_is_within(backups, root) || storage::path_is_within(root, backups)) {
    return core::fail(std::string("Backup directory must be outside the managed version root."));
  }
  const auto obsolete = backups / ("obsolete-" + std::to_string(::getpid()) + "-" + core::format_hex_u64(random.next_u64()));
  if (::mkdir(obsolete.c_str(), 0700) != 0) return core::fail(platform::os_error_text(errno));
  std::vector<PayloadBackupEntry> plan;
  for (const auto& folder : superseded) plan.push_back({folder.string(), (obsolete / folder.filename()).string()});
  const std::string journal_text = backup_journal_text(plan);
  // The journal must be in place before the first move, so an interrupted run still leaves a
  // record of where each folder belongs. It lists the plan, so some entries may not have been
  // moved.
  VELMORA_TRY(storage::replace_file_durably(obsolete / "RESTORE.json", core::byte_span(journal_text), "RESTORE.json",
                                            random, kept));

  const std::string recovery = " Recovery journal: " + obsolete.string();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const std::filesystem::path original(plan[i].original_path);
    struct stat taken {};
    // Time has passed since the scan, so each folder is verified again just before its own move,
    // along with a free destination. Stopping here leaves earlier moves in place, and the message
    // points to their journal.
    if (!is_unlinked_directory_path(original) || !is_managed_payload_folder(original) || original.parent_path() != root ||
        ::lstat(plan[i].backup_path.c_str(), &taken) == 0 || !is_unlinked_directory_path(obsolete)) {
      return core::fail("Payload changed during cleanup; stopped." + recovery);
    }
    if (const auto moved = platform::rename_no_replace(original, plan[i].backup_path)) {
      // Undoes the completed moves, newest first: a failure at i = 2 restores entries 1 and 0.
      // Entry 2 was not moved.
      for (std::size_t back = i; back-- > 0;) {
        // Restores a folder if its old name is free. The outcome of the rename is ignored, so the
        // error names the journal in either case.
        if (::lstat(plan[back].original_path.c_str(), &taken) != 0) {
          (void)platform::rename_no_replace(plan[back].backup_path, plan[back].original_path);
        }
      }
      return core::fail("Old plugin could not be moved: " + platform::os_error_text(moved) + ". Close Rhino and retry." +
                        recovery);
    }
  }
  // Reached when every planned move has succeeded, so the returned list is also what was done.
  return plan;
}

}  // namespace velmora::rhino
