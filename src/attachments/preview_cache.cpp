/*
 * Stores preview PDFs in a folder under names hashed from a key and the content, evicting the
 * oldest files to stay within limits. store_preview_pdf validates the bytes, takes a process-wide
 * lock, and returns an existing identical file or prunes the folder and writes a new one. The lock
 * covers lookup, pruning and writing, so two stores in this process cannot both claim the same
 * free space. It does not cover direct calls to prune_preview_cache.
 */
#include "attachments/preview_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "attachments/preview_kind.hpp"
#include "attachments/preview_paths.hpp"
#include "core/hex.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "platform/durable_files.hpp"

namespace velmora::attachments {

namespace {

core::Result<std::filesystem::path> invalid_preview() { return core::fail(std::string(kInvalidPdfText)); }

// A function-local static is created once, on first use, even when several threads arrive
// together.
core::PoisonableMutex& preview_cache_lock() {
  static core::PoisonableMutex lock;
  return lock;
}

// 64 hex digits plus ".pdf" make 68 characters. Pruning deletes only names of this form. The cast
// is needed because isxdigit is undefined for negative char values.
bool is_cached_pdf_name(std::string_view name) {
  if (name.size() != 68 || !name.ends_with(".pdf")) return false;
  return std::all_of(name.begin(), name.begin() + 64, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The zero byte marks where the key ends: without it, key "ab" with content "c" would hash like
// key "a" with content "bc". Equal key and content give the same name, which is how a repeated
// store finds its file.
std::string cache_file_name(std::string_view key, std::span<const std::uint8_t> pdf) {
  core::Sha256 digest;
  digest.update({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  const std::uint8_t zero = 0;
  digest.update({&zero, 1});
  digest.update(pdf);
  return core::to_hex_lower(digest.finish()) + ".pdf";
}

struct CachedPdf {
  std::int64_t modified = 0;
  std::uint64_t size = 0;
  std::string name;
};

// Writes the PDF into a flushed twin beside the name and moves it in
// without replacing anything.
core::Result<void> write_cache_file(const std::filesystem::path& folder, const std::string& name,
                                    const platform::KeptFromChildren& kept, core::Random& random,
                                    std::span<const std::uint8_t> pdf) {
  // The order matters: the data is written, flushed and closed before the rename, so the final
  // name never points at a half-written file. A true result from the rename counts as failure, and
  // the twin is then removed.
  auto twin = platform::create_temp_file(folder, random, kept);
  VELMORA_TRY(twin);
  auto written = platform::write_all(twin->fd.get(), pdf);
  if (written) written = platform::sync_file(twin->fd.get());
  if (written) written = twin->fd.close();
  if (written && platform::rename_no_replace(twin->path, folder / name)) written = core::fail(std::string(kInvalidPdfText));
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(twin->path, ignored);
  }
  return written;
}

}  // namespace

core::Result<void> prune_preview_cache(int folder_fd, std::uint64_t incoming, const PreviewCacheLimits& limits) {
  const auto full = [] { return core::fail(std::string(kPreviewCacheFullText)); };
  // closedir also closes the descriptor it was given, so a duplicate is used and the caller's
  // folder_fd stays open. A duplicate shares its read position with the original, hence the
  // rewind.
  DIR* dir = ::fdopendir(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir) return core::fail(std::string(kInvalidPdfText));
  ::rewinddir(dir);
  std::vector<CachedPdf> files;
  std::size_t entries = 0;
  std::uint64_t total = 0;
  bool overfull = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Counts entries of any kind, not just cached PDFs, which bounds the scan. Going over the
    // limit fails before anything is deleted.
    if (++entries > limits.max_entries) {
      overfull = true;
      break;
    }
    struct stat info {};
    // Links are not followed, so a symbolic link fails the regular-file test. Entries skipped here
    // are neither deleted nor counted towards the file and byte limits.
    if (!is_cached_pdf_name(name) || ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    files.push_back({modified, static_cast<std::uint64_t>(info.st_size), std::string(name)});
    total += static_cast<std::uint64_t>(info.st_size);
  }
  ::closedir(dir);
  if (overfull) return full();
  // Oldest first, with size and then name breaking ties so that the order is fixed. A cache hit
  // does not renew the time here, so age means time since writing, not since last use.
  std::sort(files.begin(), files.end(), [](const CachedPdf& a, const CachedPdf& b) {
    return std::tie(a.modified, a.size, a.name) < std::tie(b.modified, b.size, b.name);
  });
  std::size_t remaining = files.size();
  // Leaves room for the file about to be written: with max_files 3 and three files present, 3 + 1
  // is too many, so one goes and 2 + 1 fits.
  const auto fits = [&] { return remaining + 1 <= limits.max_files && total + incoming <= limits.max_bytes; };
  for (const auto& file : files) {
    if (fits()) break;
    // A file that cannot be deleted still counts, and the loop tries the next oldest; the check
    // after the loop decides.
    if (::unlinkat(folder_fd, file.name.c_str(), 0) == 0) {
      --remaining;
      total -= std::min(total, file.size);
    }
  }
  if (!fits()) return full();
  return {};
}

core::Result<std::filesystem::path> store_preview_pdf(const std::filesystem::path& cache_dir,
                                                      std::span<const std::uint8_t> pdf, std::string_view key,
                                                      const platform::KeptFromChildren& kept, core::Random& random,
                                                      const PreviewCacheLimits& limits) {
  VELMORA_TRY(validate_pdf_bytes(pdf));
  auto guard = preview_cache_lock().lock();
  if (!guard) return invalid_preview();
  auto chain = resolve_preview_file(cache_dir.native(), true);
  VELMORA_TRY(chain);
  const std::string name = cache_file_name(key, pdf);
  const auto path = chain->path / name;
  struct stat info {};
  // The name is already taken, so the stored bytes are read back and compared. A file that no
  // longer matches its name is reported as an error and is not overwritten.
  if (::fstatat(chain->last(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    auto cached = resolve_preview_path(path.native(), kMaxPdfBytes, kept);
    VELMORA_TRY(cached);
    if (!std::equal(cached->begin(), cached->end(), pdf.begin(), pdf.end())) return invalid_preview();
    return path;
  }
  // Only a missing file leads on to writing; any other lookup error ends the store.
  if (errno != ENOENT) return invalid_preview();
  // The pruning error keeps its own text, so the caller can tell a full cache from an invalid
  // preview.
  if (auto pruned = prune_preview_cache(chain->last(), pdf.size(), limits); !pruned) return core::fail(pruned.error());
  if (!write_cache_file(chain->path, name, kept, random, pdf)) return invalid_preview();
  return path;
}

}  // namespace velmora::attachments
