#pragma once
// The rules by which texts from the front end become local paths, and by
// which a path exists, is a file or a folder, is canonicalised and lies
// inside a folder. Every command that touches a file the front end names
// goes through here.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace velmora::storage {

// The asset protocol under which the web view loads local files: the host
// "asset.localhost" (http://asset.localhost/<path>) or the scheme
// "asset://localhost/<path>".
inline constexpr std::string_view kAssetHost = "asset.localhost";
inline constexpr std::string_view kAssetScheme = "asset";

// A `file:` or asset URL as the local absolute path it names; none for any
// other text (callers then take the text itself as a path).
//   file:   the text after every leading "file://" (and a "localhost" host),
//           percent-decoded;
//   asset:  the text after the asset host (else after "localhost"), cut at
//           "?" or "#", leading "/" skipped (nothing left: none),
//           percent-decoded.
// Both then keep one leading "/" (an encoded or doubled slash collapses), so
// the result is always absolute. Decoded bytes are kept as they are: Linux
// paths are bytes, so names that are not UTF-8 stay reachable.
std::optional<std::filesystem::path> file_or_asset_url_to_path(std::string_view text);

// file_or_asset_url_to_path, or the text itself as a path.
std::filesystem::path local_path_from_text(std::string_view text);

inline constexpr std::string_view kNotALocalFileUrlText = "the selected location is not a local file URL";

// The path a file dialog answered: a plain path, or a "file://" URL as some
// desktops answer; any other URL is refused (kNotALocalFileUrlText).
core::Result<std::filesystem::path> dialog_answer_path(std::string_view answer);

enum class PathKind { Missing, File, Directory, Special };

// By the metadata with links followed: a folder, a regular file, a special
// file (a pipe, socket or device: reading one can block or never end, so no
// command treats it as a file), or missing (including unreadable metadata
// and dangling links).
PathKind path_kind(const std::filesystem::path& path);

// True for a regular file that is not a symbolic link (lstat).
bool is_plain_regular_file(const std::filesystem::path& path);
// True for a folder that is not a symbolic link (lstat).
bool is_plain_directory(const std::filesystem::path& path);

// The canonical path (links resolved), or the path unchanged when it cannot
// be canonicalised.
std::filesystem::path canonical_or_self(const std::filesystem::path& path);

// True when the components of `path` begin with those of `folder`.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Equal component by component; repeated and trailing separators and "."
// components do not count, letter case does.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velmora::storage
