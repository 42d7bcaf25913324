#pragma once
// From a pinned commit's tree to the skills the user is offered: every
// directory holding a SKILL.md (or only the one asked for), the files each
// would install with their blob ids and sizes, every clash, link, special
// entry and oversized package refused, each SKILL.md read and classified,
// and the preview registered for fifteen minutes.
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "skills/github_source.hpp"
#include "skills/skill_service.hpp"

namespace velmora::skills {

inline constexpr std::string_view kUnknownLicenceText = "未知（仓库未声明可识别许可证；安装不代表获授使用许可）";

struct PreviewInputs {
  const core::Json& repository_record;
  std::string repository;
  std::string ref;
  std::string directory;
  std::string commit;
  const core::Json::array_t& tree;
};

core::Result<SkillPreview> build_skill_preview(Service& service, const PreviewInputs& inputs, SkillSource& source,
                                               const CancelFlag& cancelled);

}  // namespace velmora::skills
