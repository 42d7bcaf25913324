/*
 * Builds and reads textures kept in memory files, with one header page in front of the pixels.
 * create_sim_texture sizes the file, writes the header and seals it last, since the seals forbid
 * any later resize. read_sim_texture copies the header out without a mapping, while
 * SimTextureHeaderMap maps that page for callers that need the live mutex word.
 */
#include "wire/sim_texture.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "wire/surface.hpp"

namespace zandel_pontis {

namespace {

constexpr char kSimTextureMagic[8] = {'V', 'M', 'S', 'I', 'M', 'T', 'X', '1'};
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

std::uint64_t page_size() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

bool is_simulated_adapter(std::string_view adapter) {
  return std::ranges::find(kSimulatedAdapters, adapter) != std::end(kSimulatedAdapters);
}

std::uint64_t sim_pixel_offset() { return page_size(); }

// With 4096-byte pages, 100 x 100 is 40,000 bytes of pixels, rounded up to 40,960; the header page
// makes it 45,056.
std::uint64_t sim_texture_size(std::uint32_t width, std::uint32_t height) {
  return sim_pixel_offset() + surface_size(width, height);
}

int create_sim_texture(std::string_view adapter, std::uint32_t width, std::uint32_t height, bool keyed) {
  if (!is_simulated_adapter(adapter)) return -1;
  const int fd = ::memfd_create("velmora-pontis-texture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  alignas(SimTextureHeader) unsigned char bytes[sizeof(SimTextureHeader)] = {};
  auto* header = new (bytes) SimTextureHeader{};
  std::memcpy(header->magic, kSimTextureMagic, sizeof kSimTextureMagic);
  // Only the listed three-character ids get this far, so the copy fits the 24 bytes and zeros
  // follow it.
  std::memcpy(header->adapter, adapter.data(), adapter.size());
  header->width = width;
  header->height = height;
  header->stride = width * 4;
  header->keyed = keyed ? 1 : 0;
  if (::ftruncate(fd, static_cast<off_t>(sim_texture_size(width, height))) != 0 ||
      ::pwrite(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes) ||
      ::fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_sim_texture(int fd, SimTextureInfo& info) {
  alignas(SimTextureHeader) unsigned char bytes[sizeof(SimTextureHeader)] = {};
  // A file shorter than the header gives a short read and so false, with `info` untouched.
  if (fd < 0 || ::pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes) ||
      std::memcmp(bytes, kSimTextureMagic, sizeof kSimTextureMagic) != 0)
    return false;
  const auto* header = reinterpret_cast<const SimTextureHeader*>(bytes);
  info.adapter.assign(header->adapter, ::strnlen(header->adapter, sizeof header->adapter));
  info.width = header->width;
  info.height = header->height;
  info.stride = header->stride;
  info.keyed = header->keyed != 0;
  return true;
}

// A failed mapping leaves header_ null, so check ok() before keyed_mutex(), whose result points
// into this mapping and must not outlive it.
SimTextureHeaderMap::SimTextureHeaderMap(int fd) {
  void* page = ::mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page != MAP_FAILED) header_ = static_cast<SimTextureHeader*>(page);
}

SimTextureHeaderMap::~SimTextureHeaderMap() {
  if (header_) ::munmap(header_, page_size());
}

}  // namespace zandel_pontis
