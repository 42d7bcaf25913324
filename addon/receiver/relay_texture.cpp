/*
 * Moves frame pixels into keyed textures and out to staging memory, and models the GPU's delay on
 * top. The pixels are moved in full by the call that issues the work; a pending flag then stands
 * for work still running. Polling clears that flag unless the adapter is marked stalled in a
 * process-wide table. For a texture, the same poll gives back key 0, which was taken at issue, so
 * start and advance must alternate.
 */
#include "receiver/relay_texture.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

#include "wire/keyed_mutex.hpp"
#include "wire/sim_texture.hpp"
#include "wire/surface.hpp"

namespace zandel_pontis {

namespace {

std::atomic<bool> stalled_adapters[std::size(kSimulatedAdapters)];

// An adapter name outside the table never counts as stalled.
bool adapter_stalled(std::string_view adapter) {
  for (std::size_t i = 0; i < std::size(kSimulatedAdapters); ++i)
    if (kSimulatedAdapters[i] == adapter) return stalled_adapters[i].load(std::memory_order_acquire);
  return false;
}

// Each call wraps the mutex in the mapping's header afresh, so one temporary can release what
// another acquired.
KeyedMutex keyed_mutex_of(void* mapping) { return KeyedMutex(&static_cast<SimTextureHeader*>(mapping)->mutex); }

}  // namespace

void set_sim_adapter_stalled(std::string_view adapter, bool stalled) {
  for (std::size_t i = 0; i < std::size(kSimulatedAdapters); ++i)
    if (kSimulatedAdapters[i] == adapter) stalled_adapters[i].store(stalled, std::memory_order_release);
}

std::shared_ptr<RelayTexture> RelayTexture::make(const std::string& adapter, std::uint32_t width,
                                                 std::uint32_t height) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<RelayTexture> texture(new RelayTexture());
  texture->adapter_ = adapter;
  texture->width_ = width;
  texture->height_ = height;
  texture->bytes_ = sim_texture_size(width, height);
  texture->fd_ = create_sim_texture(adapter, width, height, true);
  if (texture->fd_ < 0) return nullptr;
  texture->mapping_ = map_surface(texture->fd_, texture->bytes_);
  return texture->mapping_ ? texture : nullptr;
}

// Also runs for a texture that make gives up on, when fd_ may still be -1.
RelayTexture::~RelayTexture() {
  unmap_surface(mapping_, bytes_);
  if (fd_ >= 0) ::close(fd_);
}

bool RelayTexture::start_copy(std::uint64_t source, std::string& error) {
  // A consumer still reading the previous copy holds the keyed mutex.
  if (pending_ || keyed_mutex_of(mapping_).acquire(0, 0) != KeyedResult::acquired) {
    error = "Cannot acquire relay target keyed mutex";
    return false;
  }
  // Widened before multiplying: 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits.
  const std::uint64_t pixels = std::uint64_t{width_} * height_ * 4;
  auto* target = static_cast<unsigned char*>(mapping_) + sim_pixel_offset();
  const ssize_t read = ::pread(static_cast<int>(source), target, pixels, static_cast<off_t>(sim_pixel_offset()));
  if (read != static_cast<ssize_t>(pixels)) {
    // pending_ is still false here, so advance would never give the key back.
    keyed_mutex_of(mapping_).release(0);
    error = "Cannot copy shared texture into relay target";
    return false;
  }
  pending_ = true;
  return true;
}

int RelayTexture::start_upload(const unsigned char* pixels, std::string& error) {
  if (pending_) {
    error = "Cannot acquire relay target keyed mutex";
    return -1;
  }
  switch (keyed_mutex_of(mapping_).acquire(0, 0)) {
    case KeyedResult::acquired:
      break;
    case KeyedResult::timeout:
      return 0;
    case KeyedResult::invalid:
      error = "Cannot acquire relay target keyed mutex";
      return -1;
  }
  std::memcpy(static_cast<unsigned char*>(mapping_) + sim_pixel_offset(), pixels, std::uint64_t{width_} * height_ * 4);
  pending_ = true;
  return 1;
}

bool RelayTexture::retire() {
  // Success leaves the key held with pending_ false, so advance will not release it and a later
  // start cannot acquire it.
  return !pending_ && keyed_mutex_of(mapping_).acquire(0, 0) == KeyedResult::acquired;
}

int RelayTexture::advance(std::string& error) {
  if (!pending_) return 1;
  if (adapter_stalled(adapter_)) return 0;
  // Cleared before the release, so a failed release is reported once and the next poll returns 1.
  pending_ = false;
  if (!keyed_mutex_of(mapping_).release(0)) {
    error = "Cannot release relay target keyed mutex";
    return -1;
  }
  return 1;
}

bool RelayTexture::idle() {
  std::string ignored;
  // A failed release counts as idle too, so a drain loop does not wait on it.
  return advance(ignored) != 0;
}

RelayReadback::RelayReadback(std::string adapter, std::uint32_t width, std::uint32_t height)
    : adapter_(std::move(adapter)), width_(width), height_(height), staging_(std::uint64_t{width} * height * 4) {}

bool RelayReadback::start(std::uint64_t source, std::string& error) {
  const ssize_t read = ::pread(static_cast<int>(source), staging_.data(), staging_.size(),
                               static_cast<off_t>(sim_pixel_offset()));
  // A short read fails as well, and pending_ keeps its earlier value.
  if (read != static_cast<ssize_t>(staging_.size())) {
    error = "Cannot read back shared texture";
    return false;
  }
  pending_ = true;
  return true;
}

int RelayReadback::poll() {
  // With nothing pending the answer is 1 even on a stalled adapter.
  if (pending_ && adapter_stalled(adapter_)) return 0;
  pending_ = false;
  return 1;
}

}  // namespace zandel_pontis
