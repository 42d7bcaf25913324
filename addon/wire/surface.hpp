#pragma once
// Shared surfaces on Linux: BGRA pixels in a sealed memory file (memfd). The
// producer makes one per allocation, maps it once and writes into it; the
// file travels to the receiver as a descriptor beside the frame packet, so
// pixels are never copied on the way. The seals fix the size for good, so a
// receiver that checked a surface can rely on its length.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zandel_pontis {

// The adapter id of memfd surfaces.
inline constexpr char kMemfdAdapter[] = "memfd";

// Bytes of a w x h BGRA surface, rounded up to whole pages.
std::uint64_t surface_size(std::uint32_t width, std::uint32_t height);

// A new sealed memory file of `bytes`, or -1.
int create_surface(std::uint64_t bytes);
// Maps a surface for reading and writing; nullptr on failure. Every mapping
// made here is counted (surface_mappings), which shows that frames travel
// without per-frame mappings or copies.
void* map_surface(int fd, std::uint64_t bytes);
void unmap_surface(void* pixels, std::uint64_t bytes);
std::uint64_t surface_mappings();

// What the receiver learns from inspecting an arrived surface.
struct Inspection {
  std::string error;
  std::string adapter_id;
  bool keyed_mutex = false;
};
// The receiver's check of an arrived surface. A memory-file producer's
// (`simulated` false) must be a sealed memory file large enough for `height`
// rows of `stride` bytes; its bytes are pixels only, never read as a header.
// A simulated-GPU producer's must be a texture of exactly that size on a
// known adapter, whose keyed mutex (if it has one) is taken and given back
// with key 0 before `deadline`, so the producer has finished writing. False
// with the error text.
bool resource_dimensions(std::uint64_t resource, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                         bool simulated, std::chrono::steady_clock::time_point deadline, Inspection& result);
// The surface's size in bytes (0 when it cannot be read).
std::uint64_t resource_bytes(std::uint64_t resource);

// The identity and size of the file behind a descriptor (one fstat).
struct SurfaceFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t bytes = 0;
  bool same_file(const SurfaceFile& other) const { return device == other.device && inode == other.inode; }
};
bool surface_file(std::uint64_t resource, SurfaceFile& out);

// The receiver's check of an arrived memory-file surface whose file was
// read with surface_file, like resource_dimensions for a producer that is
// not simulated. Each allocation's sealed file is kept open once checked:
// seals are never removed, and while the file is open its identity cannot
// pass to another, so a later frame in the same file needs no second check.
class SealedSurfaces {
 public:
  SealedSurfaces() = default;
  SealedSurfaces(const SealedSurfaces&) = delete;
  SealedSurfaces& operator=(const SealedSurfaces&) = delete;
  ~SealedSurfaces() { clear(); }

  bool check(std::uint64_t allocation, std::uint64_t resource, const SurfaceFile& file, std::uint32_t width,
             std::uint32_t height, std::uint32_t stride, Inspection& result);
  void forget(std::uint64_t allocation);
  void clear();

 private:
  struct Kept {
    int fd = -1;
    SurfaceFile file;
  };
  std::vector<std::pair<std::uint64_t, Kept>> kept_;  // a producer has at most frame_limit allocations
};
// "memfd" for a sealed memory file, a simulated texture's adapter id, else
// the empty text.
std::string resource_adapter(std::uint64_t resource);

}  // namespace zandel_pontis
