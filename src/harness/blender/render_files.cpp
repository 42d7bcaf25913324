/*
 * Takes a path that a program reported and decides whether it may serve as a render, then stores
 * accepted content under a name made from its hash. The folders are canonicalised first, because
 * the containment test compares path components as they stand. The check hands back the bytes it
 * read, and the caching step writes those bytes without opening the source again, so what was
 * checked is what is stored. No state is kept between calls apart from the files in the cache
 * folder.
 */
#include "harness/blender/render_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/hex.hpp"
#include "core/sha.hpp"
#include "imaging/image_codec.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "storage/file_names.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::harness {
namespace {

// The extension only sets an expectation here; check_render_file later compares it with the format
// found in the bytes.
std::optional<imaging::ImageFormat> format_of_extension(const std::filesystem::path& path) {
  const std::string extension = storage::lower_extension(path);
  if (extension == "png") return imaging::ImageFormat::Png;
  if (extension == "jpg" || extension == "jpeg") return imaging::ImageFormat::Jpeg;
  if (extension == "webp") return imaging::ImageFormat::Webp;
  return std::nullopt;
}

// Walks both paths component by component, so /a/bc is not under /a/b although the text starts
// alike. A path equal to the root passes. Nothing resolves ".." or links here, so both sides must
// already be canonical.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

bool written_in_window(const struct stat& info, std::int64_t created_at_ms, std::int64_t completed_at_ms) {
  const auto slack = static_cast<std::int64_t>(kRenderTimeSlackMs);
  // The window is widened on both sides and closed at both ends: a run from 10,000 to 12,000 ms
  // accepts 7,500 through 14,500. A start below the slack is clamped to 0.
  const std::int64_t from_ms = created_at_ms < slack ? 0 : created_at_ms - slack;
  // Compared by subtracting from the maximum, since adding the slack first could overflow.
  const std::int64_t to_ms = completed_at_ms > std::numeric_limits<std::int64_t>::max() - slack
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : completed_at_ms + slack;
  // The write time as whole milliseconds and the nanoseconds past them, so
  // the bounds compare exactly without multiplying them (they may be huge).
  const std::int64_t written_ms = std::int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  const bool past_whole_ms = info.st_mtim.tv_nsec % 1'000'000 != 0;
  // With an upper bound of 14,500 ms, a file written one nanosecond later still has written_ms
  // equal to the bound, and past_whole_ms is what refuses it. The lower bound needs no such test,
  // as extra nanoseconds only move the time further inside.
  return written_ms >= from_ms && (written_ms < to_ms || (written_ms == to_ms && !past_whole_ms));
}

}  // namespace

std::vector<std::filesystem::path> canonical_preview_roots(const std::filesystem::path& working_directory,
                                                           const std::optional<std::filesystem::path>& second_root) {
  std::vector<std::filesystem::path> roots;
  // An absent second root becomes a null pointer, which the loop skips.
  for (const auto* root : {&working_directory, second_root ? &*second_root : nullptr}) {
    if (!root) continue;
    std::error_code ec;
    auto canonical = std::filesystem::canonical(*root, ec);
    // A folder that cannot be resolved is no error. If none resolves, the list is empty and
    // path_under_preview_root refuses every path.
    if (!ec) roots.push_back(std::move(canonical));
  }
  return roots;
}

bool path_under_preview_root(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots) {
  return std::ranges::any_of(roots, [&](const std::filesystem::path& root) { return lies_under(path, root); });
}

std::optional<RenderFile> check_render_file(const std::filesystem::path& reported,
                                            const platform::KeptFromChildren& kept,
                                            const std::vector<std::filesystem::path>& canonical_roots,
                                            std::int64_t created_at_ms, std::int64_t completed_at_ms) {
  const auto expected = format_of_extension(reported);
  if (!expected) return std::nullopt;
  std::error_code ec;
  // Resolves links and "..", so a link placed inside a root is judged by where it leads. It also
  // fails for a path that does not exist.
  auto canonical = std::filesystem::canonical(reported, ec);
  if (ec || !path_under_preview_root(canonical, canonical_roots)) return std::nullopt;
  // O_NONBLOCK: a FIFO left under that name must not hold the command.
  const platform::UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  // These facts come from the open descriptor, not from the path, so they describe the same file
  // that is read below even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || platform::is_kept_secret(kept, fd.get()))
    return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The size limit has to hold before the buffer is allocated from it.
  if (size > kMaxRenderFileBytes || !written_in_window(info, created_at_ms, completed_at_ms)) return std::nullopt;

  // One byte more than the size: a file that grew meanwhile is told apart.
  std::vector<std::uint8_t> bytes(size + 1);
  std::size_t got = 0;
  // A read may deliver less than asked or be interrupted, so it repeats until the buffer is full
  // or the file ends.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // For a size of 100 the buffer holds 101 bytes: reaching 101 means the file grew, stopping at 60
  // means it shrank, and both are refused.
  if (got != size) return std::nullopt;
  // Removes the spare byte, which would otherwise enter the format check and the content hash.
  bytes.resize(got);

  if (imaging::detect_image_format(bytes) != expected) return std::nullopt;
  // The product is taken in 64 bits so that large sides cannot wrap below the limit: 8000 x 5000
  // just passes, 8001 x 5000 does not.
  const auto dimensions = imaging::read_image_size(*expected, bytes);
  if (!dimensions || dimensions->width == 0 || dimensions->height == 0 ||
      std::uint64_t{dimensions->width} * dimensions->height > kMaxRenderPixels) {
    return std::nullopt;
  }
  return RenderFile{std::move(canonical), std::move(bytes)};
}

core::Result<std::filesystem::path> cache_render_copy(const std::filesystem::path& cache_dir, const RenderFile& file,
                                                      const platform::KeptFromChildren& kept, core::Random& random) {
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) return core::fail(platform::os_error_text(ec));
  std::string name = core::to_hex_lower(core::sha256(file.bytes));
  name.push_back('.');
  // The extension is part of the name, so equal bytes saved as .jpg and as .jpeg give two cache
  // entries.
  name += storage::path_extension(file.canonical).value_or("");
  const auto target = cache_dir / name;
  // An error in this lookup counts as "not there", and the copy is then written.
  if (std::filesystem::is_regular_file(target, ec)) return target;

  auto temp = platform::create_temp_file(cache_dir, random, kept);
  VELMORA_TRY(temp);
  // Removes the temporary file and reports the error that led here; a failed removal is ignored so
  // that it cannot hide that error.
  const auto discard = [&](std::string error) -> core::Result<std::filesystem::path> {
    std::error_code ignored;
    std::filesystem::remove(temp->path, ignored);
    return core::fail(std::move(error));
  };
  if (auto wrote = platform::write_all(temp->fd.get(), file.bytes); !wrote) return discard(std::move(wrote.error()));
  // Content is synced before the file gets its final name, because a file found under that name is
  // returned without being read again.
  if (auto synced = platform::sync_file(temp->fd.get()); !synced) return discard(std::move(synced.error()));
  temp->fd = platform::UniqueFd();
  const auto renamed = platform::move_twin_no_replace(*temp, target);
  if (renamed == std::errc::file_exists) {
    discard({});
    return target;  // another call cached the same content first
  }
  if (renamed) return discard(platform::os_error_text(renamed));
  return target;
}

}  // namespace velmora::harness
