#pragma once
// Finding programs the way a shell would, without running one.
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::platform {

// The first regular, executable file called `name` in the directories of
// $PATH (or of `search_path` when given). Names with a slash are not looked up.
std::optional<std::filesystem::path> find_executable_in_path(std::string_view name,
                                                             std::optional<std::string_view> search_path = std::nullopt);

}  // namespace velmora::platform
