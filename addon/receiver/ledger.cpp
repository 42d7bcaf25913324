// The frame ledger and the frame event's way back to it.
#include "receiver/receiver.hpp"

namespace zandel_pontis {

// Keeps the surfaces of received frames by delivery id and gives each back once, then decides
// which budget reservations may go with them. An Event destroyed before hand-over returns its
// frame through release, while a handed-over one stays held until it is released by id. Surfaces
// are freed and drain is notified after the ledger mutex is dropped. Destruction frees what is
// still held, then retires every remaining reservation.
FrameLedger::~FrameLedger() {
  for (auto& [delivery_id, frame] : held) release_resource(frame.resource);
  held.clear();
  for (auto& [allocation_id, reservation] : allocations) budget->retire(*reservation);
}

bool FrameLedger::release(std::uint64_t delivery_id, bool require_delivered, std::uint64_t* frame_id) {
  std::uint64_t resource = 0;
  {
    std::lock_guard lock(mutex);
    const auto found = held.find(delivery_id);
    // Nothing has changed yet at this point, so releasing the same id twice returns false the
    // second time and never frees the surface again.
    if (found == held.end() || (require_delivered && !found->second.delivered)) return false;
    resource = found->second.resource;
    // With resource 0 the caller's frame_id keeps its initial value, which release_frame reads as
    // nothing to return.
    if (resource != 0) {
      held_bytes -= found->second.bytes;
      if (frame_id) *frame_id = found->second.frame_id;
    }
    held.erase(found);
  }
  release_resource(resource);
  // Runs after the lock's scope because retire_idle takes the same non-recursive mutex.
  if (!connected.load(std::memory_order_acquire)) retire_idle();
  drain->notify();
  return true;
}

void FrameLedger::retire_idle() {
  std::lock_guard lock(mutex);
  retire_idle_locked();
}

// With allocations 1 and 2 and one held frame on 2, only 1 is retired. The caller must hold mutex.
void FrameLedger::retire_idle_locked() {
  for (auto entry = allocations.begin(); entry != allocations.end();) {
    bool in_use = false;
    for (const auto& [delivery_id, frame] : held)
      if (frame.resource != 0 && frame.allocation_id == entry->first) in_use = true;
    if (in_use) {
      ++entry;
      continue;
    }
    budget->retire(*entry->second);
    entry = allocations.erase(entry);
  }
}

std::size_t FrameLedger::held_count() {
  std::lock_guard lock(mutex);
  return held.size();
}

std::unique_ptr<Received> FrameLedger::spare_buffer() {
  {
    std::lock_guard lock(spare_mutex);
    // A count of 3 hands out spares[2] and leaves 2.
    if (spare_count > 0) return std::move(spares[--spare_count]);
  }
  return std::make_unique<Received>(Received::unfilled);
}

void FrameLedger::keep_buffer(std::unique_ptr<Received> buffer) {
  std::lock_guard lock(spare_mutex);
  if (spare_count < kSpareBuffers) spares[spare_count++] = std::move(buffer);
}

Event::~Event() {
  // Passes require_delivered as false because such a frame was never marked delivered.
  if (ledger && !handed) ledger->release(delivery_id, false, nullptr);
  if (ledger && frame_buffer) ledger->keep_buffer(std::move(frame_buffer));
}

bool Event::hand_over_locked() {
  const auto held = ledger->held.find(delivery_id);
  if (held == ledger->held.end()) return false;
  held->second.delivered = true;
  handed = true;
  return true;
}

void undeliverable(const Event& event, const std::string& text) {
  if (auto connection = event.connection.lock()) connection->fail_connection(text);
}

}  // namespace zandel_pontis
