#pragma once
// The installed skills on disk, under the skills folder:
//   records/<id>.json      the install record (<id>.pending while written,
//                          <id>.backup while a save replaces it)
//   packages/<id>/<commit>/manifest.json and files/<path>
//   staging/<name>/        a version being installed
// Every read is verified (record identity, manifest, sizes, SHA-256, UTF-8)
// and no path on the way may be a symbolic link.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "skills/github_source.hpp"
#include "skills/skill_records.hpp"

namespace velmora::skills {

inline constexpr std::uint64_t kMaxStoredFileBytes = 2 * 1024 * 1024;

core::Result<std::filesystem::path> skill_record_path(const std::filesystem::path& root, std::string_view id);
core::Result<std::filesystem::path> skill_version_dir(const std::filesystem::path& root, std::string_view id,
                                                      std::string_view commit);
// Every file of the store is read and written checked against `kept`, the
// process tree's record (platform/secret_guard.hpp): a record, manifest or
// file a link planted among the secrets is refused.
core::Result<Installed> load_installed_skill(const std::filesystem::path& root, std::string_view id,
                                             const platform::KeptFromChildren& kept);
// `random` names the flushed twin the record is written through.
core::Result<void> save_installed_skill(const std::filesystem::path& root, const Installed& record,
                                        const platform::KeptFromChildren& kept, core::Random& random);
core::Result<std::vector<Installed>> list_installed_skills(const std::filesystem::path& root,
                                                           const platform::KeptFromChildren& kept);
core::Result<std::string> read_installed_skill_file(const std::filesystem::path& root, std::string_view id,
                                                    std::string_view version, std::string_view path,
                                                    const platform::KeptFromChildren& kept);
// A version's manifest.json read whole; `corrupt_text` when it is not a Package.
core::Result<Package> read_version_manifest(const std::filesystem::path& version_dir, std::string_view corrupt_text,
                                            const platform::KeptFromChildren& kept);

struct StagedVersion {
  Package package;  // from the preview; sha256 and installedAt are filled in here
  std::string id;
  std::filesystem::path root;
  std::filesystem::path staging;  // staging/<name>, whose files/ exists
  std::optional<Installed> current;
  const std::map<std::string, std::string>* inspected_texts = nullptr;
  const CancelFlag* cancelled = nullptr;
  SkillSource* source = nullptr;
  const core::Clock* clock = nullptr;
};

// Downloads every file into the staging folder, checks SKILL.md against what
// the user inspected, moves the version into place (or verifies the one
// already there) and saves the new install record; `random` names the
// twins its files are written through.
core::Result<Installed> commit_skill_version(StagedVersion staged, const platform::KeptFromChildren& kept,
                                             core::Random& random);

std::string sha256_hex(std::string_view bytes);

}  // namespace velmora::skills
