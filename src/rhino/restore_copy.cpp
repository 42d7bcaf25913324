/*
 * Carries a saved working document from one workspace folder to another and returns the open
 * handles that protect it. The locks are taken first, then the source is hashed, an existing
 * target is compared by digest, and only a missing target leads to a copy, which is verified and
 * renamed into place. Handles gathered so far are closed on any error, so a failed call leaves no
 * lock held.
 */
#include "rhino/restore_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/random.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "rhino/export_storage.hpp"
#include "rhino/json_fields.hpp"
#include "storage/local_paths.hpp"

namespace velmora::rhino {

namespace {

constexpr std::string_view kCopyFailedText = "Rhino 工作稿副本校验失败。";

// Copies the whole open source into the new file `twin`.
core::Result<void> copy_whole(int source, int twin) {
  std::vector<std::uint8_t> chunk(65'536);
  // pread takes its own offset, so the copy starts at byte 0 wherever hashing left the
  // descriptor's position. An interrupted read is repeated at the same offset.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(source, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(platform::os_error_text(errno));
    if (n == 0) break;
    VELMORA_TRY(platform::write_all(twin, std::span(chunk.data(), static_cast<std::size_t>(n))));
    at += n;
  }
  // The data is synced before the caller renames the file, so the final name does not point at
  // content that is still unwritten.
  return platform::sync_file(twin);
}

}  // namespace

core::Result<std::vector<platform::UniqueFd>> copy_standalone_working_document(const std::filesystem::path& workspace,
                                                                               const std::filesystem::path& native,
                                                                               const platform::KeptFromChildren& kept,
                                                                               core::Random& random) {
  std::vector<platform::UniqueFd> held;
  auto own_lock = acquire_workspace_lock(workspace);
  VELMORA_TRY(own_lock);
  held.push_back(std::move(*own_lock));
  // The plug-in may work in the workspace folder itself: one lock then.
  if (!storage::same_path(workspace, native)) {
    auto native_lock = acquire_workspace_lock(native);
    VELMORA_TRY(native_lock);
    held.push_back(std::move(*native_lock));
  }

  auto source = open_working_document(workspace, kept);
  VELMORA_TRY(source);
  if (!*source) return held;  // nothing saved yet: nothing to carry over
  auto source_digest = hash_working_document((*source)->get());
  VELMORA_TRY(source_digest);
  auto present = open_working_document(native, kept);
  VELMORA_TRY(present);
  if (*present) {
    auto present_digest = hash_working_document((*present)->get());
    // When both paths are the same folder, this opens the source document again, finds equal
    // digests and returns without copying. A present document that cannot be hashed counts as a
    // different one and is refused.
    if (present_digest && *present_digest == *source_digest) {
      held.push_back(std::move(**source));
      return held;  // an earlier restore already carried this document
    }
    return core::fail(std::string("Rhino 插件目录含有另一份工作稿。已保留原工作件和绑定。"));
  }
  // Created inside the target folder, so the later rename stays within one directory.
  auto twin = platform::create_temp_file(native, random, kept);
  VELMORA_TRY(twin);
  auto copied = copy_whole((*source)->get(), twin->fd.get());
  // The copy is read back through a descriptor of its own (the twin's is write-only).
  const platform::UniqueFd reread(copied ? ::open(twin->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  auto twin_digest = !copied ? core::Result<core::Sha256Digest>(core::fail(copied.error()))
                     : reread ? hash_working_document(reread.get())
                              : core::Result<core::Sha256Digest>(core::fail(platform::os_error_text(errno)));
  // The source was hashed before copying, so a change to it during the copy also shows up as a
  // mismatch.
  if (!twin_digest || *twin_digest != *source_digest) {
    ::unlink(twin->path.c_str());
    return core::fail(twin_digest ? std::string(kCopyFailedText) : twin_digest.error());
  }
  // A document that appeared after the check above is not overwritten; it gives the same refusal
  // as one found earlier.
  if (const auto error = platform::rename_no_replace(twin->path, native / "working.3dm")) {
    ::unlink(twin->path.c_str());
    return core::fail(error == std::errc::file_exists ? std::string("Rhino 插件目录含有另一份工作稿。已保留原工作件和绑定。")
                                                      : platform::os_error_text(error));
  }
  held.push_back(std::move(**source));
  return held;
}

}  // namespace velmora::rhino
