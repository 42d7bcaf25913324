/*
 * Holds the installed engine in one atomic shared pointer; callers get their own reference, so
 * replacing the engine doesn't destroy one still in use.
 */
#include "chat_files/presentation_seam.hpp"

#include <atomic>

namespace velmora::chat_files {
namespace {

std::atomic<std::shared_ptr<const PresentationEngine>>& engine_slot() {
  static std::atomic<std::shared_ptr<const PresentationEngine>> slot;
  return slot;
}

}  // namespace

void install_presentation_engine(std::shared_ptr<const PresentationEngine> engine) { engine_slot().store(std::move(engine)); }

std::shared_ptr<const PresentationEngine> presentation_engine() { return engine_slot().load(); }

}  // namespace velmora::chat_files
