#pragma once
// A pasted GitHub link (repository, tree or blob link) read into the
// repository and the path segments after "tree" or "blob", and its resolution
// into one pinned repository, ref, directory and commit with the commit's
// file tree, through a SkillSource.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "skills/github_hosts.hpp"
#include "skills/github_source.hpp"

namespace velmora::skills {

class Service;
struct SkillPreview;

struct RepositoryLink {
  std::string repository;         // owner/name as the link spells them, ".git" removed
  std::vector<std::string> rest;  // segments after tree/blob (empty ones kept)
};

// What the user asked to inspect.
struct SkillSourceRequest {
  std::string url;
  std::optional<std::string> directory;
  std::optional<std::string> reference;
};

std::string strip_git_suffix(std::string_view name);
core::Result<RepositoryLink> parse_repository_link(std::string_view text, const GithubOrigin& web);

// Claims the busy flag, pins the link to a commit and its tree, and builds
// and registers the preview.
core::Result<SkillPreview> resolve_skill_repository(Service& service, SkillSource& source,
                                                    const SkillSourceRequest& request, const CancelFlag& cancelled);

}  // namespace velmora::skills
