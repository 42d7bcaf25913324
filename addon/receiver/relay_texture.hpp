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

// Stands for a GPU that does not finish its work: while an adapter is
// stalled, copies issued on it stay pending. Process-wide; used by tests of
// the stall and drain paths.
void set_sim_adapter_stalled(std::string_view adapter, bool stalled);

}  // namespace zandel_pontis
