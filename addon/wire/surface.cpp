/*
 * Makes, maps and checks the memory files that carry pixels between processes. resource_dimensions
 * first requires the size seals, then follows the caller's `simulated` flag: either the header is
 * compared and its mutex taken once, or the file's length is measured against the rows.
 * SealedSurfaces does the second kind of check for repeated frames and holds a duplicate
 * descriptor per allocation, so the seals are queried again only when the file changes. Checks
 * that fail put their reason in Inspection::error.
 */
#include "wire/surface.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "wire/sim_texture.hpp"

namespace zandel_pontis {

namespace {

// Shrink and grow fix the length, and the last one stops further seals being added. Writing stays
// allowed, because pixels are written after sealing.
constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
std::atomic<std::uint64_t> mappings{0};

bool sealed_memfd(int fd) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // The sign test matters: a failed query returns -1, which has every bit set and would pass the
  // mask test alone.
  return seals >= 0 && (seals & kRequiredSeals) == kRequiredSeals;
}

}  // namespace

std::uint64_t surface_size(std::uint32_t width, std::uint32_t height) {
  // Read once: a producer whose surfaces are all in flight asks again every frame.
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // Widened before multiplying. With 4096-byte pages, 100 x 100 gives 40,000 bytes, and (40,000 +
  // 4,095) / 4,096 is 10 pages, or 40,960.
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  return (bytes + page - 1) / page * page;
}

int create_surface(std::uint64_t bytes) {
  const int fd = ::memfd_create("velmora-pontis-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0 || ::fcntl(fd, F_ADD_SEALS, kRequiredSeals) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void* map_surface(int fd, std::uint64_t bytes) {
  void* pixels = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return nullptr;
  // Counts mappings ever made: unmap_surface does not lower it, and header mappings of simulated
  // textures are not included. Relaxed order is enough because no other data depends on the count.
  mappings.fetch_add(1, std::memory_order_relaxed);
  return pixels;
}

void unmap_surface(void* pixels, std::uint64_t bytes) {
  if (pixels) ::munmap(pixels, bytes);
}

std::uint64_t surface_mappings() { return mappings.load(std::memory_order_relaxed); }

namespace {

bool inspect_sim_texture(int fd, const SimTextureInfo& info, std::uint32_t width, std::uint32_t height,
                         std::uint32_t stride, std::chrono::steady_clock::time_point deadline, Inspection& result) {
  if (!is_simulated_adapter(info.adapter)) {
    result.error = "Cannot identify shared texture adapter";
    return false;
  }
  // Set before the comparisons, so the caller learns the adapter even when the texture is then
  // refused.
  result.adapter_id = info.adapter;
  result.keyed_mutex = info.keyed;
  // The stride must match both the header and the width exactly. The 64-bit product keeps a width
  // of 2^30 from wrapping round to a stride of 0.
  if (!sealed_memfd(fd) || info.width != width || info.height != height || info.stride != stride ||
      stride != std::uint64_t{width} * 4 || resource_bytes(static_cast<std::uint64_t>(fd)) < sim_texture_size(width, height)) {
    result.error = "Shared D3D11 texture format, dimensions or sharing flags differ; adapter=" + info.adapter;
    return false;
  }
  if (!info.keyed) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The cast drops fractions, so 0.9 ms left counts as 0 and is already a timeout.
  if (left.count() < 1) {
    result.error = "Producer keyed mutex acquisition timed out";
    return false;
  }
  const SimTextureHeaderMap header(fd);
  if (!header.ok()) {
    result.error = "Cannot access producer keyed mutex";
    return false;
  }
  KeyedMutex mutex = header.keyed_mutex();
  // Capped below the largest 32-bit value, so a distant deadline cannot wrap into a short wait.
  const auto timeout = static_cast<std::uint32_t>(std::min<std::int64_t>(left.count(), 4'294'967'294));
  // Nothing is read while the mutex is held; getting it is the whole point, and it goes straight
  // back under the same key.
  if (mutex.acquire(0, timeout) != KeyedResult::acquired) {
    result.error = "Producer keyed mutex acquisition failed or timed out";
    return false;
  }
  if (!mutex.release(0)) {
    result.error = "Cannot release producer keyed mutex";
    return false;
  }
  return true;
}

bool memfd_dimensions(std::uint64_t bytes, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                      Inspection& result) {
  result.adapter_id = kMemfdAdapter;
  // Padded rows are accepted here, unlike for simulated textures. For 1920 x 1080 with a stride of
  // 7,680, the file needs at least 8,294,400 bytes.
  if (stride < std::uint64_t{width} * 4 || bytes < std::uint64_t{stride} * height) {
    result.error = "Shared surface format, dimensions or sealing differ; adapter=memfd";
    return false;
  }
  return true;
}

constexpr char kNotSealed[] = "Shared surface is not a sealed memory file";

}  // namespace

bool resource_dimensions(std::uint64_t resource, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                         bool simulated, std::chrono::steady_clock::time_point deadline, Inspection& result) {
  const int fd = static_cast<int>(resource);
  struct stat status{};
  // The range test comes before the descriptor is used, as a larger value would be cut to some
  // other number by the cast. Descriptor 0 counts as no surface.
  if (resource == 0 || resource > INT_MAX || ::fstat(fd, &status) != 0 || !sealed_memfd(fd)) {
    result.error = kNotSealed;
    return false;
  }
  if (simulated) {
    SimTextureInfo info;
    if (read_sim_texture(fd, info)) return inspect_sim_texture(fd, info, width, height, stride, deadline, result);
    result.error = "Cannot identify shared texture adapter";
    return false;
  }
  return memfd_dimensions(static_cast<std::uint64_t>(status.st_size), width, height, stride, result);
}

std::uint64_t resource_bytes(std::uint64_t resource) {
  struct stat status{};
  if (resource == 0 || ::fstat(static_cast<int>(resource), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

bool surface_file(std::uint64_t resource, SurfaceFile& out) {
  struct stat status{};
  if (resource == 0 || resource > INT_MAX || ::fstat(static_cast<int>(resource), &status) != 0) return false;
  out.device = status.st_dev;
  out.inode = status.st_ino;
  out.bytes = static_cast<std::uint64_t>(status.st_size);
  return true;
}

// `file` must describe the same descriptor as `resource`, since its identity decides whether the
// seal query is skipped and its size is what gets measured. Dimensions are checked on every call,
// even for a kept file.
bool SealedSurfaces::check(std::uint64_t allocation, std::uint64_t resource, const SurfaceFile& file,
                           std::uint32_t width, std::uint32_t height, std::uint32_t stride, Inspection& result) {
  auto kept = std::ranges::find(kept_, allocation, &std::pair<std::uint64_t, Kept>::first);
  if (kept == kept_.end() || !kept->second.file.same_file(file)) {
    const int fd = static_cast<int>(resource);
    if (resource == 0 || resource > INT_MAX || !sealed_memfd(fd)) {
      result.error = kNotSealed;
      return false;
    }
    // The duplicate is numbered 3 or higher, clear of the standard streams. If duplicating fails,
    // the frame is still checked, but the file is not remembered and its seals are queried again
    // next time.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) {
      if (kept == kept_.end()) kept = kept_.insert(kept_.end(), {allocation, Kept{}});
      // The allocation moved to another file, so the old duplicate is released; a fresh entry
      // still holds -1.
      if (kept->second.fd >= 0) ::close(kept->second.fd);
      kept->second = Kept{copy, file};
    }
  }
  return memfd_dimensions(file.bytes, width, height, stride, result);
}

void SealedSurfaces::forget(std::uint64_t allocation) {
  // The predicate runs once per entry, so closing inside it closes each descriptor once. Entries
  // stay in the list only with an open duplicate.
  std::erase_if(kept_, [&](const std::pair<std::uint64_t, Kept>& kept) {
    if (kept.first != allocation) return false;
    ::close(kept.second.fd);
    return true;
  });
}

void SealedSurfaces::clear() {
  for (const auto& [allocation, kept] : kept_) ::close(kept.fd);
  kept_.clear();
}

std::string resource_adapter(std::uint64_t resource) {
  if (resource == 0 || resource > 0x7FFFFFFF) return {};
  const int fd = static_cast<int>(resource);
  if (!sealed_memfd(fd)) return {};
  // A texture header naming an unknown adapter gives the empty text and does not fall through to
  // "memfd".
  if (SimTextureInfo info; read_sim_texture(fd, info)) return is_simulated_adapter(info.adapter) ? info.adapter : "";
  return kMemfdAdapter;
}

}  // namespace zandel_pontis
