/*
 * Runs one blocking model call on its own thread and signals its end through an eventfd. The
 * thread stores the outcome in the shared state, sets the done flag, then wakes the descriptor;
 * take joins the thread before it reads the outcome.
 */
#include "harness_turns/turn_model.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

#include "harness/call_gate.hpp"

namespace velmora::harness_turns {

struct ModelCallThread::State {
  harness::CallGate gate;
  int done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::atomic<bool> started = false;
  std::atomic<bool> done = false;
  core::Result<agent::AgentChatResult> outcome = core::fail(std::string());
  std::thread thread;
  ~State() {
    if (done_fd >= 0) ::close(done_fd);
  }
};

ModelCallThread::ModelCallThread(const TurnModel& model, agent::AgentOpenAiChatRequest request)
    : state_(std::make_shared<State>()) {
  // The thread holds a raw state pointer and a reference to the model. The destructor's join keeps
  // the state alive long enough; the caller must keep the model.
  state_->thread = std::thread([state = state_.get(), &model, request = std::move(request)]() mutable {
    try {
      if (state->gate.begin()) state->outcome = model.call(std::move(request), state->started);
    } catch (const std::exception& error) {
      state->outcome = core::fail(std::string(error.what()));
    }
    // Set before the write, so a waiter woken by the descriptor already sees done as true.
    state->done = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto wrote = ::write(state->done_fd, &one, sizeof one);
  });
}

ModelCallThread::~ModelCallThread() {
  if (state_->thread.joinable()) state_->thread.join();
}

int ModelCallThread::done_fd() const { return state_->done_fd; }
bool ModelCallThread::done() const { return state_->done; }
bool ModelCallThread::started() const { return state_->started; }
bool ModelCallThread::drop() { return state_->gate.drop(); }

core::Result<agent::AgentChatResult> ModelCallThread::take() {
  if (state_->thread.joinable()) state_->thread.join();
  return std::move(state_->outcome);
}

}  // namespace velmora::harness_turns
