/*
 * Turns a GitHub link, with optional ref and directory fields, into a skill preview tied to one
 * commit. resolve_skill_repository claims the service, parses the link, has the source confirm a
 * public repository, settles ref and directory, pins the commit and hands the complete file list
 * to build_skill_preview. A link's tail does not say where the ref ends and the directory begins,
 * so without an explicit ref each split is tried and exactly one must name a commit.
 */
#include "skills/repository_link.hpp"

#include "core/control_characters.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "skills/skill_checks.hpp"
#include "skills/skill_preview.hpp"
#include "skills/skill_service.hpp"

namespace velmora::skills {
namespace {

constexpr std::size_t kMaxExplicitRefBytes = 240;
// Each segment of the tail can cost one get_commit call, so this also bounds the requests a single
// link causes.
constexpr std::size_t kMaxLinkDepth = 12;

// Owner and repository names go into request URLs unencoded, so the character set is narrow, and
// "." and ".." are refused because they would act as path steps.
bool valid_repository_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (const char c : part) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b". An empty text gives one empty piece, so the
// result always has a first element.
std::vector<std::string> split_segments(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto slash = text.find('/', start);
    out.emplace_back(text.substr(start, slash == std::string_view::npos ? text.npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// A `from` at the end gives an empty text, which the resolver uses as the repository root when the
// whole tail is the ref.
std::string join_segments(const std::vector<std::string>& segments, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < segments.size(); ++i) {
    if (i > from) out += '/';
    out += segments[i];
  }
  return out;
}

// A directory "SKILL.md" is the root; "x/SKILL.md" is x.
std::string without_skill_file(std::string directory) {
  if (directory == kMainSkillFile) return {};
  // 9 is the length of "/SKILL.md".
  if (directory.ends_with("/SKILL.md")) directory.resize(directory.size() - 9);
  return directory;
}

bool has_ref_control_character(std::string_view ref) { return core::has_control_character(ref); }

struct Resolution {
  std::string ref;
  std::string directory;
  core::Json commit;
};

core::Result<Resolution> resolve_ref_and_directory(SkillSource& source, const RepositoryLink& link,
                                                   const core::Json& repository_record,
                                                   const SkillSourceRequest& request, const CancelFlag& cancelled) {
  std::optional<std::string> reference = request.reference;
  // A field of blanks counts as not filled in. Any other ref is used as typed, without trimming.
  if (reference && core::trim_unicode(*reference).empty()) reference.reset();
  if (reference) {
    if (reference->size() > kMaxExplicitRefBytes || has_ref_control_character(*reference))
      return core::fail(std::string("ref 无效或过长"));
    auto commit = source.get_commit(link.repository, *reference, cancelled);
    VELMORA_TRY(commit);
    std::string directory;
    if (request.directory) {
      // An explicit directory wins, and the link's tail is then not compared with the ref.
      directory = *request.directory;
    } else if (!link.rest.empty()) {
      // With ref "feature/x", the tail feature/x/skills/a/SKILL.md agrees on two segments and
      // leaves "skills/a". Comparing whole segments keeps "feat" from matching "feature".
      const auto ref_segments = split_segments(*reference);
      bool agrees = link.rest.size() >= ref_segments.size();
      for (std::size_t i = 0; agrees && i < ref_segments.size(); ++i) agrees = link.rest[i] == ref_segments[i];
      if (!agrees) return core::fail(std::string("链接 ref 与显式 ref 不一致，请使用仓库根链接指定 ref/目录"));
      directory = without_skill_file(join_segments(link.rest, ref_segments.size()));
    }
    return Resolution{*reference, std::move(directory), std::move(*commit)};
  }
  if (link.rest.empty()) {
    // Relies on the caller having checked that default_branch is present and a string.
    const std::string branch = repository_record["default_branch"].get<std::string>();
    auto commit = source.get_commit(link.repository, branch, cancelled);
    VELMORA_TRY(commit);
    return Resolution{branch, request.directory.value_or(""), std::move(*commit)};
  }
  if (link.rest.size() > kMaxLinkDepth) return core::fail(std::string("链接过深，请使用显式 ref 和目录字段"));
  std::vector<Resolution> found;
  // The tail a/b/c is tried as ref "a" with directory "b/c", then "a/b" with "c", then "a/b/c"
  // with the root. The loop does not stop at the first hit, because a later one would make the
  // link ambiguous.
  for (std::size_t i = 1; i <= link.rest.size(); ++i) {
    std::vector<std::string> ref_segments(link.rest.begin(), link.rest.begin() + static_cast<std::ptrdiff_t>(i));
    const std::string ref = join_segments(ref_segments, 0);
    auto commit = source.get_commit(link.repository, ref, cancelled);
    if (!commit) {
      // Only a missing ref moves on to the next split. Skipping a network or quota failure could
      // hide a second match and make an ambiguous link look settled.
      if (commit.error().find("不存在") != std::string::npos) continue;
      return core::fail(std::move(commit.error()));
    }
    std::string directory = request.directory ? *request.directory : without_skill_file(join_segments(link.rest, i));
    found.push_back(Resolution{ref, std::move(directory), std::move(*commit)});
  }
  // Several hits are possible, for example with a branch "a" and a tag "a/b".
  if (found.size() != 1)
    return core::fail(std::string(
        "链接 ref/目录不存在或存在多种解释。请填写仓库根链接及明确的 ref、技能目录（分支可含斜杠）"));
  return std::move(found.front());
}

}  // namespace

// Removes repeated suffixes as well. The name ".git" becomes empty, which valid_repository_part
// then refuses.
std::string strip_git_suffix(std::string_view name) {
  while (name.ends_with(".git")) name.remove_suffix(4);
  return std::string(name);
}

core::Result<RepositoryLink> parse_repository_link(std::string_view text, const GithubOrigin& web) {
  auto url = core::parse_url(core::trim_unicode(text));
  if (!url) return core::fail(std::string("请输入公开 GitHub 仓库或技能目录链接"));
  if (!web.matches(*url) || url->query || url->fragment)
    return core::fail("仅支持 https://" + web.authority() + " 的公开仓库链接（无凭据、查询或片段）");
  std::string_view path = url->path;
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  auto segments = split_segments(path);
  if (segments.size() < 2) return core::fail(std::string("GitHub 链接缺少仓库名"));
  segments[1] = strip_git_suffix(segments[1]);
  if (!valid_repository_part(segments[0]) || !valid_repository_part(segments[1]))
    return core::fail(std::string("无效 GitHub 仓库名"));
  RepositoryLink link{segments[0] + "/" + segments[1], {}};
  if (segments.size() == 2) return link;
  if ((segments[2] != "tree" && segments[2] != "blob") || segments.size() < 4)
    return core::fail(std::string("请使用仓库、tree 或 SKILL.md 的 blob 链接"));
  // For o/r/tree/main/skills/a the tail is main, skills, a; "tree" or "blob" itself is not kept.
  link.rest.assign(segments.begin() + 3, segments.end());
  for (const std::string& segment : link.rest)
    if (segment.find('%') != std::string::npos)
      return core::fail(std::string("编码链接请改用仓库根链接，并在 ref/目录字段填写未编码的原始值"));
  return link;
}

core::Result<SkillPreview> resolve_skill_repository(Service& service, SkillSource& source,
                                                    const SkillSourceRequest& request, const CancelFlag& cancelled) {
  // Kept in a named local so that the claim lasts until this function returns.
  auto claim = BusyClaim::claim(service);
  VELMORA_TRY(claim);
  VELMORA_TRY(ensure_no_reparse_points(service.skills_root));
  auto link = parse_repository_link(request.url, service.environment.api.hosts.web);
  VELMORA_TRY(link);
  auto repository = source.get_repository(link->repository, cancelled);
  VELMORA_TRY(repository);
  // A missing or non-boolean "private" is treated like a private repository.
  const auto is_private = repository->is_object() ? repository->find("private") : repository->end();
  if (!repository->is_object() || is_private == repository->end() || !is_private->is_boolean() ||
      is_private->get<bool>())
    return core::fail(std::string("只支持公开 GitHub 仓库"));
  const auto branch = repository->find("default_branch");
  if (branch == repository->end() || !branch->is_string()) return core::fail(std::string("GitHub 缺少默认分支"));

  auto resolution = resolve_ref_and_directory(source, *link, *repository, request, cancelled);
  VELMORA_TRY(resolution);
  // An empty directory stands for the repository root and has no path to check.
  if (!resolution->directory.empty()) {
    VELMORA_TRY(check_package_path(resolution->directory));
  }
  const core::Json& commit_record = resolution->commit;
  const auto sha = commit_record.is_object() ? commit_record.find("sha") : commit_record.end();
  if (!commit_record.is_object() || sha == commit_record.end() || !sha->is_string())
    return core::fail(std::string("GitHub 缺少 commit"));
  const std::string commit = sha->get<std::string>();
  VELMORA_TRY(require_pinned_commit(commit));

  auto tree = source.get_tree(link->repository, commit_record, resolution->directory, cancelled);
  VELMORA_TRY(tree);
  const auto truncated = tree->is_object() ? tree->find("truncated") : tree->end();
  // The flag must be present and false, since a partial list would let files go unseen.
  if (!tree->is_object() || truncated == tree->end() || !truncated->is_boolean() || truncated->get<bool>())
    return core::fail(std::string("GitHub 文件树被截断，无法安全检查完整包；请使用较小仓库"));
  const auto entries = tree->find("tree");
  if (entries == tree->end() || !entries->is_array()) return core::fail(std::string("GitHub 文件树无效"));

  // The entries are passed by reference into `tree`, which must therefore stay alive during this
  // call.
  return build_skill_preview(service,
                             PreviewInputs{*repository, link->repository, resolution->ref, resolution->directory,
                                           commit, entries->get_ref<const core::Json::array_t&>()},
                             source, cancelled);
}

}  // namespace velmora::skills
