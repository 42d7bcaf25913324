#pragma once
// The only way the update cache maps state entries to paths and deletes
// anything. The state file is untrusted input: every guard refuses paths that
// leave the root, links (the junctions of other systems included) and entries
// of the wrong kind, and says why in a short text. Nothing is deleted unless
// every check passed. Stateless; callable from any thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::updates {

enum class Removal { Removed, AlreadyAbsent };

// Whether `path` lies in `root` (or is the root), compared component by
// component. Both are expected canonical.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// The entry of an absolute path inside the cache ("downloaded/x.update").
// Only the parent must exist; a link in the last component is not followed.
core::Result<std::string> reject_path_traversal(const std::filesystem::path& root, const std::filesystem::path& path);

core::Result<std::filesystem::path> resolve_managed_package_path(const std::filesystem::path& root,
                                                                 std::string_view entry);
core::Result<std::filesystem::path> resolve_installer_directory(const std::filesystem::path& root,
                                                                std::string_view entry);

core::Result<Removal> remove_managed_file(const std::filesystem::path& root, const std::filesystem::path& path);
// Refuses the root itself, and a folder holding a link anywhere inside.
core::Result<Removal> remove_managed_directory(const std::filesystem::path& root, const std::filesystem::path& path);
core::Result<void> check_managed_directory_tree(const std::filesystem::path& root, const std::filesystem::path& folder);

}  // namespace velmora::updates
