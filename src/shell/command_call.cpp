#include "shell/command_call.hpp"

namespace velmora::shell {

bool are_call_arguments(const core::Json& value) { return value.is_object(); }

bool AnswerSlot::answer(bool ok, core::Json value) {
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    if (answered_) return false;
    answered_ = true;
    sink = std::move(sink_);
  }
  // Outside the lock: the sink may be slow (it writes to a page) and must be
  // free to look at this slot.
  if (sink) sink(ok, std::move(value));
  return true;
}

bool AnswerSlot::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

void Resolver::resolve(core::Json value) const {
  if (slot_) slot_->answer(true, std::move(value));
}

void Resolver::reject(core::Json value) const {
  if (slot_) slot_->answer(false, std::move(value));
}

}  // namespace velmora::shell
