/*
 * Identifies a local file cheaply by hashing a tag, its size, its modification time and one or two
 * samples of its content. Bytes outside the samples count only through size and time, so equal
 * fingerprints do not prove equal content. Path checks come first; everything hashed afterwards
 * comes from one open descriptor.
 */
#include "storage/fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "core/hex.hpp"
#include "core/sha.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/file_names.hpp"
#include "storage/file_io.hpp"
#include "storage/local_paths.hpp"

namespace velmora::storage {
namespace {

// Written out byte by byte so the hash input does not depend on the machine's byte order: 258
// becomes 02 01 and six zeros.
std::array<std::uint8_t, 8> little_endian(std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// One read at `offset`, as many bytes as it returns.
core::Result<void> hash_one_read(int fd, std::uint64_t offset, std::vector<std::uint8_t>& buffer, core::Sha256& digest) {
  ssize_t got = -1;
  do {
    got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return core::fail(platform::os_error_text(errno));
  // Near the end of a short file fewer bytes arrive than the buffer holds, and only those are
  // hashed.
  digest.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
  return {};
}

}  // namespace

core::Result<LocalFileFingerprint> fast_file_fingerprint(std::string_view text,
                                                         const platform::KeptFromChildren& kept) {
  const auto path = local_path_from_text(text);
  if (path_kind(path) != PathKind::File) return core::fail("not a local file");
  const auto resolved = canonical_or_self(path);

  // Opened as a regular file only: the name may have become a pipe since.
  auto opened = open_regular_file(resolved, kept);
  if (!opened) return core::fail(platform::os_error_text(opened.error()));
  platform::UniqueFd fd = std::move(*opened);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return core::fail(platform::os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t modified =
      info.st_mtim.tv_sec < 0 ? 0
                              : static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;

  core::Sha256 digest;
  // The tag, this order of updates and the sample size all shape the digest; changing one changes
  // the fingerprints of unchanged files.
  digest.update(std::span(reinterpret_cast<const std::uint8_t*>(kFingerprintTag.data()), kFingerprintTag.size()));
  digest.update(little_endian(size));
  digest.update(little_endian(modified));
  std::vector<std::uint8_t> buffer(kFingerprintSampleBytes);
  VELMORA_TRY(hash_one_read(fd.get(), 0, buffer, digest));
  // Past twice the sample size, head and tail cannot overlap and the subtraction cannot wrap.
  // Smaller files are sampled at the head only.
  if (size > 2 * kFingerprintSampleBytes) {
    VELMORA_TRY(hash_one_read(fd.get(), size - kFingerprintSampleBytes, buffer, digest));
  }
  return LocalFileFingerprint{resolved, display_path_string(resolved), core::to_hex_lower(digest.finish()), size, modified};
}

}  // namespace velmora::storage
