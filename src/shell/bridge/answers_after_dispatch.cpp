#include "shell/bridge/answers_after_dispatch.hpp"

#include <exception>

namespace velmora::shell::bridge {
namespace {

thread_local boost::asio::io_context* io_of_this_thread = nullptr;

}  // namespace

boost::asio::io_context* this_thread_io() { return io_of_this_thread; }
void set_this_thread_io(boost::asio::io_context* io) { io_of_this_thread = io; }

thread_local AnswersAfterDispatch* AnswersAfterDispatch::current_ = nullptr;

AnswersAfterDispatch::~AnswersAfterDispatch() {
  current_ = outer_;
  for (auto& next : waiting_) {
    try {
      next();
    } catch (const std::exception&) {
      // Out of memory for a hand-over: that page's call ends unanswered.
    }
  }
}

}  // namespace velmora::shell::bridge
