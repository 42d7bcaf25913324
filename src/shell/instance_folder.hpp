#pragma once
// The folder where this user's instances keep their sockets and address
// files: "<identifier>" in $XDG_RUNTIME_DIR, or without one
// "<identifier>-<uid>" in $TMPDIR (or /tmp), never the bare shared folder.
// It is the user's own and owner-only (checked at every use: another user
// who made it first, or a link in its place, is refused), and every confined
// child sees it covered (kept_from_children), so no child reads an address's key
// or reaches an instance's socket, whichever instance of the user made it.
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::shell {

// This process's instance folder, by its session's variables.
std::filesystem::path instance_folder(std::string_view identifier);

// Makes `folder` owner-only when missing; fails when it is not a folder of
// this user's own (a link, a file, another user's) or cannot be made so,
// with "the instance folder DIR cannot be used: WHY" ("it is a link", "it
// is not a folder", "it is another user's", "it cannot be created: ...").
// Called by the process that listens there, before it does: a later launch
// that only hands over makes nothing.
core::Result<void> make_instance_folder(const std::filesystem::path& folder);

// Every place an instance of this user may have its folder, whatever its
// session's variables: the runtime folder's (the variable's and
// /run/user/<uid>'s) and the temporary folder's ($TMPDIR's and /tmp's).
std::vector<std::filesystem::path> instance_folders_of_user(std::string_view identifier);

}  // namespace velmora::shell
