#include "wire/surface.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace zandel_pontis {

namespace {

constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
std::atomic<std::uint64_t> mappings{0};

bool sealed_memfd(int fd) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  return seals >= 0 && (seals & kRequiredSeals) == kRequiredSeals;
}

}  // namespace

std::uint64_t surface_size(std::uint32_t width, std::uint32_t height) {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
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
  mappings.fetch_add(1, std::memory_order_relaxed);
  return pixels;
}

void unmap_surface(void* pixels, std::uint64_t bytes) {
  if (pixels) ::munmap(pixels, bytes);
}

std::uint64_t surface_mappings() { return mappings.load(std::memory_order_relaxed); }

bool resource_dimensions(std::uint64_t resource, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                         std::string& error, std::string& adapter_id) {
  const int fd = static_cast<int>(resource);
  struct stat status{};
  if (resource == 0 || ::fstat(fd, &status) != 0 || !sealed_memfd(fd)) {
    error = "Shared surface is not a sealed memory file";
    return false;
  }
  adapter_id = kMemfdAdapter;
  if (stride < std::uint64_t{width} * 4 ||
      static_cast<std::uint64_t>(status.st_size) < std::uint64_t{stride} * height) {
    error = "Shared surface format, dimensions or sealing differ; adapter=memfd";
    return false;
  }
  return true;
}

std::uint64_t resource_bytes(std::uint64_t resource) {
  struct stat status{};
  if (resource == 0 || ::fstat(static_cast<int>(resource), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

std::string resource_adapter(std::uint64_t resource) {
  if (resource == 0 || resource > 0x7FFFFFFF) return {};
  return sealed_memfd(static_cast<int>(resource)) ? kMemfdAdapter : "";
}

}  // namespace zandel_pontis
