#pragma once
// The smart-HTTP ref advertisement of a repository (pkt-lines of
// "<object> <ref>", the first with capabilities after a NUL): its branches
// and tags, and the default branch that the symref capability names.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "skills/github_source.hpp"

namespace velmora::skills {

struct RefAdvertisement {
  std::string default_branch;
  AdvertisedRefs refs;
};

core::Result<RefAdvertisement> read_ref_advertisement(std::string_view body);

}  // namespace velmora::skills
