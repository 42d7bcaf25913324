/*
 * Turns text from dialogs, pages and stored items into file paths, and answers what a path is and
 * where it lies. The URL parser returns none for text it does not recognise, which lets its
 * callers fall back to a plain path or refuse. The kind tests ask the file system, but the
 * comparisons look only at the parts of the path text, so callers resolve links with
 * canonical_or_self first when links matter.
 */
#include "storage/local_paths.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "core/percent.hpp"
#include "core/text.hpp"

namespace velmora::storage {
namespace {

// One leading "/" whatever the text began with.
std::filesystem::path absolute_from_decoded(std::string decoded) {
  // Both "///home/a" and "home/a" become "/home/a", and empty text becomes "/". The text is
  // already decoded, so slashes written as %2F at the start are folded too.
  std::size_t slashes = 0;
  while (slashes < decoded.size() && decoded[slashes] == '/') ++slashes;
  return std::filesystem::path("/" + decoded.substr(slashes));
}

// "/a/./b/" gives "/", "a", "b": the empty part after a trailing slash and each "." are dropped. A
// ".." is kept as it stands, since resolving it needs the disk.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

std::filesystem::file_type file_type_of(const std::filesystem::path& path, bool follow) {
  std::error_code error;
  const auto status = follow ? std::filesystem::status(path, error) : std::filesystem::symlink_status(path, error);
  // An error of any kind, lack of access included, reads as not found.
  return error ? std::filesystem::file_type::not_found : status.type();
}

}  // namespace

std::optional<std::filesystem::path> file_or_asset_url_to_path(std::string_view text) {
  text = core::trim_unicode(text);
  constexpr std::string_view file_prefix = "file://";
  if (text.starts_with(file_prefix)) {
    while (text.starts_with(file_prefix)) text.remove_prefix(file_prefix.size());
    if (text.starts_with("localhost/")) text.remove_prefix(std::string_view("localhost").size());
    return absolute_from_decoded(core::percent_decode(text));
  }
  const std::string scheme_prefix = std::string(kAssetScheme) + "://";
  const std::size_t host_at = text.find(kAssetHost);
  if (host_at == std::string_view::npos && !text.starts_with(scheme_prefix)) return std::nullopt;

  std::string_view rest = text;
  if (host_at != std::string_view::npos) {
    rest = text.substr(host_at + kAssetHost.size());
  } else if (const std::size_t local = text.find("localhost"); local != std::string_view::npos) {
    rest = text.substr(local + std::string_view("localhost").size());
  }
  // Cut before decoding, so that a "?" written as %3F stays in the file name.
  if (const std::size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // With nothing after the host there is no path, and local_path_from_text then takes the whole
  // text literally.
  if (rest.empty()) return std::nullopt;
  return absolute_from_decoded(core::percent_decode(rest));
}

std::filesystem::path local_path_from_text(std::string_view text) {
  if (auto path = file_or_asset_url_to_path(text)) return *path;
  // The plain text is neither trimmed nor decoded: "a%20b" means a file with that very name.
  return std::filesystem::path(std::string(text));
}

core::Result<std::filesystem::path> dialog_answer_path(std::string_view answer) {
  if (answer.find("://") == std::string_view::npos) return std::filesystem::path(std::string(answer));
  auto path = answer.starts_with("file://") ? file_or_asset_url_to_path(answer) : std::nullopt;
  if (!path) return core::fail(std::string(kNotALocalFileUrlText));
  return *path;
}

PathKind path_kind(const std::filesystem::path& path) {
  // Links are followed, so a link to a folder is a Directory and a link to nothing is Missing.
  // is_plain_regular_file and is_plain_directory do not follow them and are false for both.
  switch (file_type_of(path, true)) {
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::none:
      return PathKind::Missing;
    case std::filesystem::file_type::directory:
      return PathKind::Directory;
    case std::filesystem::file_type::regular:
      return PathKind::File;
    default:
      return PathKind::Special;
  }
}

bool is_plain_regular_file(const std::filesystem::path& path) {
  return file_type_of(path, false) == std::filesystem::file_type::regular;
}

bool is_plain_directory(const std::filesystem::path& path) {
  return file_type_of(path, false) == std::filesystem::file_type::directory;
}

std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  // canonical needs the path to exist; on failure the caller gets its own path back, links
  // unresolved.
  return error ? path : canonical;
}

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto inner = components(path);
  const auto outer = components(folder);
  // Whole parts are compared, so "/media/ab" is not within "/media/a", where a text prefix would
  // match. A folder is within itself. A ".." counts as an ordinary part, so give this resolved
  // paths.
  if (path.is_absolute() != folder.is_absolute() || outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // "/a/b/" and "/a/./b" are the same; two links to one file are not, unless resolved before.
  return a.is_absolute() == b.is_absolute() && components(a) == components(b);
}

}  // namespace velmora::storage
