#pragma once
// Receiver-owned copies on the simulated GPU backend: a RelayTexture is a
// keyed simulated texture on the presenting adapter into which a producer's
// legacy texture (one without a keyed mutex) is copied, so JavaScript never
// reads a texture the producer may still be drawing into. The copy is GPU
// work: it is issued, then polled until complete; the target's keyed mutex
// (key 0) is held from the issue until the poll that sees completion.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/budget.hpp"

namespace zandel_pontis {

class RelayTexture {
 public:
  // A new target of `width` x `height` on `adapter`; nullptr on failure.
  static std::shared_ptr<RelayTexture> make(const std::string& adapter, std::uint32_t width, std::uint32_t height);
  ~RelayTexture();
  RelayTexture(const RelayTexture&) = delete;
  RelayTexture& operator=(const RelayTexture&) = delete;

  // Issues the copy of the source texture's pixels. False with the error text.
  bool start_copy(std::uint64_t source, std::string& error);
  // Issues the upload of `pixels` (width x height x 4 bytes, read back on
  // another adapter): 1 issued, 0 a consumer still holds key 0 (nothing
  // changed; try again later), -1 with the error text.
  int start_upload(const unsigned char* pixels, std::string& error);
  // Takes key 0 for good before the texture is dropped for one of another
  // size: false while a consumer still holds it.
  bool retire();
  // 1 once the copy is complete (the keyed mutex is then given back), 0
  // while it is pending, -1 with the error text. Never waits.
  int advance(std::string& error);
  // No copy outstanding (polls like `advance`).
  bool idle();
  // The shared handle of the copy, as JavaScript receives it.
  std::uint64_t handle() const { return static_cast<std::uint64_t>(fd_); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  RelayTexture() = default;
  std::string adapter_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  int fd_ = -1;
  void* mapping_ = nullptr;
  std::uint64_t bytes_ = 0;
  bool pending_ = false;
};

// A copy of a producer's texture read back on the producer's own adapter
// (the staging image of the copy across adapters): issued, then polled
// until complete. Once it is complete the producer's surface is no longer
// needed.
class RelayReadback {
 public:
  RelayReadback(std::string adapter, std::uint32_t width, std::uint32_t height);
  // Issues the read-back of the source texture's pixels. False with the error text.
  bool start(std::uint64_t source, std::string& error);
  // 1 once the read-back is complete (or none is outstanding), 0 while it is pending. Never waits.
  int poll();
  const unsigned char* pixels() const { return staging_.data(); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  std::string adapter_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<unsigned char> staging_;
  bool pending_ = false;
};

// A budget-charged slot of the copy across adapters: a display texture or a
// read-back image (made at first use, remade for another size) and the
// reservations that charge its bytes, given back when the slot goes. A slot
// is free while its pool holds the only reference to it.
template <class Resource>
struct RelayStorage {
  explicit RelayStorage(std::shared_ptr<Budget> charged) : budget(std::move(charged)) {}
  RelayStorage(const RelayStorage&) = delete;
  RelayStorage& operator=(const RelayStorage&) = delete;
  ~RelayStorage() {
    resource.reset();
    for (const auto& reservation : reservations) budget->retire(*reservation);
  }
  std::shared_ptr<Resource> resource;
  const std::shared_ptr<Budget> budget;
  std::vector<std::shared_ptr<Reservation>> reservations;
};

using DisplaySlot = RelayStorage<RelayTexture>;
using ReadbackSlot = RelayStorage<RelayReadback>;

// Stands for a GPU that does not finish its work: while an adapter is
// stalled, copies, read-backs and uploads issued on it stay pending.
// Process-wide; used by tests of the stall and drain paths.
void set_sim_adapter_stalled(std::string_view adapter, bool stalled);

}  // namespace zandel_pontis
