/*
 * Turns a pinned commit's tree into a preview of installable skills and registers it with the
 * service. For each skill directory it lists the files, downloads the SKILL.md and fills a Package
 * from the text and the file list. One failing candidate fails the whole preview, so no partial
 * one is stored. The shared previews map is locked only at the end, after the downloads, and keeps
 * the SKILL.md texts beside the preview under their package ids.
 */
#include "skills/skill_preview.hpp"

#include <limits>
#include <map>
#include <set>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "skills/skill_checks.hpp"
#include "skills/tree_files.hpp"

namespace velmora::skills {
namespace {

constexpr std::uint64_t kMaxPreviewSkillBytes = 160'000;

}  // namespace

core::Json preview_json(const SkillPreview& preview) {
  core::Json candidates = core::Json::array();
  for (const Package& package : preview.candidates) candidates.push_back(package_json(package));
  return core::Json{{"previewId", preview.preview_id},   {"repository", preview.repository},
                    {"originalRef", preview.original_ref}, {"commit", preview.commit},
                    {"candidates", std::move(candidates)}, {"expiresAt", preview.expires_at}};
}

core::Result<SkillPreview> build_skill_preview(Service& service, const PreviewInputs& inputs, SkillSource& source,
                                               const CancelFlag& cancelled) {
  const auto directories = skill_directories_in_tree(inputs.tree, inputs.directory);
  if (directories.empty()) return core::fail(std::string("所选目录没有 SKILL.md"));
  if (directories.size() > kMaxSkillCandidates) return core::fail(std::string("候选技能超过 40 个，请指定技能目录"));

  std::optional<std::string> licence;
  if (inputs.repository_record.is_object()) {
    const auto found = inputs.repository_record.find("license");
    if (found != inputs.repository_record.end() && found->is_object()) {
      const auto spdx = found->find("spdx_id");
      if (spdx != found->end() && spdx->is_string()) licence = is_noassertion_spdx(spdx->get<std::string>());
    }
  }

  SkillPreview preview{{}, inputs.repository, inputs.ref, inputs.commit, {}, 0};
  std::map<std::string, std::string> skill_texts;
  for (const std::string& directory : directories) {
    std::uint64_t total = 0;
    auto files = list_candidate_files(inputs.tree, directory, total);
    VELMORA_TRY(files);
    const FileEntry* main_file = find_main_skill_file(*files);
    if (!main_file) return core::fail(std::string("缺少普通文件 SKILL.md"));
    // Uses the size listed in the tree, so an oversized file is refused before its download;
    // exactly 160,000 bytes still passes.
    if (main_file->size > kMaxPreviewSkillBytes)
      return core::fail(std::string("SKILL.md 超过预览上限（160KB）；请选择较小技能包"));
    auto text = source.download_skill_raw_file(inputs.repository, inputs.commit, directory, *main_file, cancelled);
    VELMORA_TRY(text);
    if (!core::is_valid_utf8(*text)) return core::fail(std::string("SKILL.md 必须为 UTF-8"));

    // Both *text and *files are moved away further down, so the front matter and compatibility
    // checks have to come before those moves.
    Package package;
    package.id = skill_package_id(inputs.repository, directory);
    // The last path segment: "tools/pdf" has its slash at 5 and gives "pdf", while "pdf" has none
    // and is taken from 0. A skill at the root falls back to the repository string.
    const std::string fallback =
        directory.empty() ? inputs.repository : directory.substr(directory.rfind('/') == std::string::npos
                                                                     ? 0
                                                                     : directory.rfind('/') + 1);
    auto front = parse_skill_front_matter(*text, fallback);
    package.repository = inputs.repository;
    package.directory = directory;
    package.original_ref = inputs.ref;
    package.commit = inputs.commit;
    package.name = std::move(front.name);
    package.description = std::move(front.description);
    package.source_url = service.environment.api.hosts.web.text() + "/" + inputs.repository + "/tree/" +
                         inputs.commit + (directory.empty() ? "" : "/" + directory);
    package.compatibility = check_skill_compatibility(*text, *files);
    package.files = std::move(*files);
    package.total_bytes = total;
    package.license = licence ? *licence : std::string(kUnknownLicenceText);
    package.installed_at = 0;
    // Has to come before the package is moved into the candidates, because the key is read from
    // it.
    skill_texts[package.id] = std::move(*text);
    preview.candidates.push_back(std::move(package));
  }

  // A request cancelled by this point leaves no preview behind.
  VELMORA_TRY(check_cancelled(cancelled));
  preview.preview_id = fresh_hex_name(service.environment.random);
  const std::int64_t now = service.environment.clock->now_unix_millis();
  preview.expires_at = now + kPreviewLifetimeMillis;
  auto previews = service.previews.lock();
  if (!previews) return core::fail(std::string("技能状态锁不可用"));
  // Expired previews go first so that they don't count towards the limit. With now at 1,000,000 a
  // preview expires at 1,900,000, and a call at exactly that time already drops it.
  std::erase_if(**previews, [&](const auto& item) { return item.second.preview.expires_at <= now; });
  if ((*previews)->size() >= kMaxPendingPreviews) return core::fail(std::string("待确认检查过多，请稍后重试"));
  (*previews)->emplace(preview.preview_id, StoredPreview{preview, std::move(skill_texts)});
  return preview;
}

}  // namespace velmora::skills
