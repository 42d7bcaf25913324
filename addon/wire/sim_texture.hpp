#pragma once
// The simulated GPU backend: two adapters, "0:1" and "0:2", held in memory,
// whose shared textures are sealed memory files with a one-page header in
// front of the BGRA pixels. The header names the owning adapter, the
// texture's size and stride and whether it carries a keyed mutex (a futex
// word in the header, so both processes take and give it back). Everything
// the receiver does with a native shared texture (identify its adapter,
// inspect it, take the producer's keyed mutex) runs against these textures;
// the production surface on Linux stays the plain memory file ("memfd").
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/keyed_mutex.hpp"

namespace zandel_pontis {

// The adapter ids of the simulated backend.
inline constexpr std::string_view kSimulatedAdapters[] = {"0:1", "0:2"};
bool is_simulated_adapter(std::string_view adapter);

struct SimTextureHeader {
  char magic[8];
  char adapter[24];
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t stride;
  std::uint32_t keyed;
  std::atomic<std::uint32_t> mutex;  // the keyed mutex's word when `keyed`
};

// Header page plus w x h BGRA pixels, in whole pages.
std::uint64_t sim_texture_size(std::uint32_t width, std::uint32_t height);
// Offset of the pixels in the texture's memory file.
std::uint64_t sim_pixel_offset();

// A new sealed texture on a simulated adapter, or -1 (also for an adapter
// that is not simulated).
int create_sim_texture(std::string_view adapter, std::uint32_t width, std::uint32_t height, bool keyed);

// What a descriptor's header says, read without mapping it; false when the
// descriptor is no simulated texture.
struct SimTextureInfo {
  std::string adapter;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  bool keyed = false;
};
bool read_sim_texture(int fd, SimTextureInfo& info);

// One mapping of a texture's header page; gives access to its keyed mutex.
class SimTextureHeaderMap {
 public:
  explicit SimTextureHeaderMap(int fd);
  ~SimTextureHeaderMap();
  SimTextureHeaderMap(const SimTextureHeaderMap&) = delete;
  SimTextureHeaderMap& operator=(const SimTextureHeaderMap&) = delete;
  bool ok() const { return header_ != nullptr; }
  KeyedMutex keyed_mutex() const { return KeyedMutex(&header_->mutex); }

 private:
  SimTextureHeader* header_ = nullptr;
};

}  // namespace zandel_pontis
