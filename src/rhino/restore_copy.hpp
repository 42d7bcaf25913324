#pragma once
// The restore copy: a standalone workspace's working document carried into
// the folder a plug-in instance confirmed for the same workspace, under both
// folders' workspace locks. The copy is written beside its place, checked
// against the source's digest and renamed in without replacing anything; a
// native folder that already holds another document is refused.
#include <filesystem>
#include <vector>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::rhino {

// The held handles (both locks and the source) the caller keeps open until
// the restore ends.
core::Result<std::vector<platform::UniqueFd>> copy_standalone_working_document(const std::filesystem::path& workspace,
                                                                               const std::filesystem::path& native,
                                                                               const platform::KeptFromChildren& kept,
                                                                               core::Random& random);

}  // namespace velmora::rhino
