/*
 * Translates between state entries and real paths and deletes only what lies inside a given root.
 * The two resolvers turn an entry into a path, reject_path_traversal turns a path back into an
 * entry, and the remove functions inspect the path on disk once more before deleting. Links are
 * looked at, never followed, at the final component. The root passed in has to be canonical
 * already, because is_inside compares components without resolving anything.
 */
#include "updates/update_cache_guards.hpp"

#include <algorithm>
#include <system_error>

#include "platform/os_error.hpp"
#include "updates/update_cache.hpp"

namespace velmora::updates {
namespace fs = std::filesystem;
namespace {

std::string error_text(const std::error_code& error) { return platform::os_error_text(error); }

// Tells an item that disappeared during the removal from a real failure, since its absence is the
// wanted result.
bool vanished(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

// The shared steps of the two resolvers; `texts` carries each one's wording.
struct ResolveTexts {
  // The texts are views and are used only during the call. resolve_failed ends in ": " because the
  // system's error text is appended to it.
  std::string_view no_parent;
  std::string_view resolve_failed;
  std::string_view escaped;
  std::string_view no_file_name;
};

core::Result<fs::path> resolve_entry(const fs::path& root, std::string_view entry, const ResolveTexts& texts) {
  const fs::path joined = root / managed_entry_path(entry);
  if (!joined.has_parent_path()) return core::fail(std::string(texts.no_parent));
  std::error_code ec;
  // Only the parent is resolved. The last component may be missing or a link, and the remove
  // functions must see it as it is; resolving it here would hand them the link's target.
  const fs::path parent = fs::canonical(joined.parent_path(), ec);
  if (ec) return core::fail(std::string(texts.resolve_failed) + error_text(ec));
  // Catches a sub-folder that has become a link to somewhere outside the root.
  if (!is_inside(root, parent)) return core::fail(std::string(texts.escaped));
  if (!joined.has_filename()) return core::fail(std::string(texts.no_file_name));
  return parent / joined.filename();
}

}  // namespace

bool is_inside(const fs::path& root, const fs::path& path) {
  // Compares whole components, not characters: with root /a/cache, /a/cache/x is inside, but
  // /a/cache2/x is not, as "cache" and "cache2" differ. The root counts as inside itself, so
  // callers that must exclude it need a test of their own.
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

core::Result<std::string> reject_path_traversal(const fs::path& root, const fs::path& path) {
  const std::string shown = path.string();
  if (!path.is_absolute()) return core::fail("path is not absolute: " + shown);
  for (const fs::path& part : path) {
    // Has to look at the path as given, because fs::canonical below would resolve the dots away.
    if (part == "." || part == "..") return core::fail("path contains traversal components: " + shown);
  }
  // The file system's root is its own parent, which the second test catches.
  if (!path.has_parent_path() || path.parent_path() == path) return core::fail("path has no parent: " + shown);
  if (!path.has_filename()) return core::fail("path has no file name: " + shown);
  std::error_code ec;
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec) return core::fail("resolve path parent failed: " + error_text(ec));
  if (!is_inside(root, parent)) return core::fail("path is outside update cache: " + shown);
  // With root /c/update-cache, the path /c/update-cache/pending/x.tmp gives "pending/x.tmp".
  const fs::path remainder = (parent / path.filename()).lexically_relative(root);
  if (remainder.empty() || *remainder.begin() == "..") return core::fail("path is outside update cache: " + shown);
  const std::string entry = remainder.string();
  // Also limits the depth: a file directly in the root or two folders down does not make a
  // two-component entry and is refused.
  if (auto safe = check_managed_state_path(entry); !safe) return std::unexpected(safe.error());
  return entry;
}

core::Result<fs::path> resolve_managed_package_path(const fs::path& root, std::string_view entry) {
  // The name check comes first, so resolve_entry gets only entries of two plain components.
  if (auto owned = check_updater_owned_package_name(entry); !owned) return std::unexpected(owned.error());
  return resolve_entry(root, entry,
                       {"managed path has no parent", "resolve managed path parent failed: ",
                        "managed path parent escaped update cache", "managed path has no file name"});
}

core::Result<fs::path> resolve_installer_directory(const fs::path& root, std::string_view entry) {
  // The stricter installer check applies here, so only folders in pending with the installer
  // prefix are resolved.
  if (auto owned = check_updater_owned_installer_dir_name(entry); !owned) return std::unexpected(owned.error());
  return resolve_entry(root, entry,
                       {"installer directory has no parent", "resolve installer directory parent failed: ",
                        "installer directory parent escaped update cache", "installer directory has no file name"});
}

core::Result<Removal> remove_managed_file(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // Absence is success, which lets a caller drop the entry. It is tested before ec, as a missing
  // file may set that too.
  if (status.type() == fs::file_type::not_found) return Removal::AlreadyAbsent;
  if (ec) return core::fail("inspect managed file failed: " + error_text(ec));
  // This must precede fs::canonical, after which a link could no longer be told from its target.
  if (fs::is_directory(status) || fs::is_symlink(status)) {
    return core::fail("refused to delete a symlink, junction, or non-file entry");
  }
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return core::fail("resolve managed file failed: " + error_text(ec));
  if (!canonical.has_parent_path()) return core::fail("managed file has no parent");
  // The parent is tested too because is_inside accepts the root itself.
  if (!is_inside(root, canonical) || !is_inside(root, canonical.parent_path())) {
    return core::fail("managed file escaped update cache");
  }
  if (!fs::remove(canonical, ec)) {
    // fs::remove returns false without an error when there was nothing to delete, so a file that
    // went away since the inspection counts as absent.
    if (!ec || vanished(ec)) return Removal::AlreadyAbsent;
    return core::fail("remove managed file failed: " + error_text(ec));
  }
  return Removal::Removed;
}

core::Result<void> check_managed_directory_tree(const fs::path& root, const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return core::fail("read managed directory failed: " + error_text(ec));
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return core::fail("read managed directory entry failed: " + error_text(ec));
    const fs::path& path = entries->path();
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) return core::fail("inspect managed directory entry failed: " + error_text(ec));
    // A single link anywhere in the tree fails the whole check. The caller has deleted nothing by
    // then, so the folder stays complete.
    if (fs::is_symlink(status)) return core::fail("managed directory contains a symlink or junction: " + path.string());
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return core::fail("resolve managed directory entry failed: " + error_text(ec));
    if (!is_inside(root, canonical)) return core::fail("managed directory entry escaped update cache: " + path.string());
    if (fs::is_directory(status)) {
      // Goes down only into real directories, as links have already been refused above.
      if (auto inner = check_managed_directory_tree(root, path); !inner) return inner;
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops. Without
  // this test a partly read folder would pass as fully checked.
  if (ec) return core::fail("read managed directory entry failed: " + error_text(ec));
  return {};
}

core::Result<Removal> remove_managed_directory(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return Removal::AlreadyAbsent;
  if (ec) return core::fail("inspect managed directory failed: " + error_text(ec));
  if (!fs::is_directory(status)) return core::fail("refused to delete a symlink, junction, or non-directory entry");
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return core::fail("resolve managed directory failed: " + error_text(ec));
  // is_inside holds for the root itself, so the second comparison is what keeps the whole root
  // from being deleted.
  if (!is_inside(root, canonical) || canonical == root) return core::fail("managed directory escaped update cache");
  // The whole tree is checked before the first deletion, so a refusal leaves the folder untouched.
  if (auto tree = check_managed_directory_tree(root, canonical); !tree) return std::unexpected(tree.error());
  const auto removed = fs::remove_all(canonical, ec);
  // Tested before the count, because remove_all reports an error with the largest possible value,
  // which would otherwise read as a successful removal.
  if (ec) {
    if (vanished(ec)) return Removal::AlreadyAbsent;
    return core::fail("remove managed directory failed: " + error_text(ec));
  }
  return removed == 0 ? Removal::AlreadyAbsent : Removal::Removed;
}

}  // namespace velmora::updates
