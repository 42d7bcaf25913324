#pragma once
// Where an answer given during a dispatch goes, and whether the calling
// thread is an io thread: what a session's pending answer needs to know of
// the thread that gives it.
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace velmora::shell::bridge {

// The io context the calling thread runs as one of the bridge's io threads
// (run_io_thread); null on every other thread.
boost::asio::io_context* this_thread_io();
void set_this_thread_io(boost::asio::io_context* io);

// Answers given while an io thread dispatches a call: handed to their
// connections once the dispatch returns. An io thread holding the loop's
// role runs other connections' calls too (EventLoop::run_here_or_post), and
// writing such an answer wakes its reader: a woken thread that took this
// one's processor would hold up every inline call waiting for the role
// meanwhile. The short answer of the dispatching connection's
// own call is kept apart (`own`): that connection writes it itself once the
// dispatch returns, before this thread runs its next ready handler.
class AnswersAfterDispatch {
 public:
  struct Answer {
    bool ok;
    core::Json value;
  };

  // `dispatching`: the connection whose call is being dispatched.
  explicit AnswersAfterDispatch(std::weak_ptr<const void> dispatching)
      : outer_(std::exchange(current_, this)), dispatching_(std::move(dispatching)) {}
  ~AnswersAfterDispatch();
  AnswersAfterDispatch(const AnswersAfterDispatch&) = delete;
  AnswersAfterDispatch& operator=(const AnswersAfterDispatch&) = delete;

  // The innermost dispatch on the calling thread, or null.
  static AnswersAfterDispatch* current() { return current_; }
  void add(std::function<void()> hand_over) { waiting_.push_back(std::move(hand_over)); }

  // By owner, so a connection gone since its call began never matches one
  // made later at its address.
  template <class C>
  bool dispatches(const std::weak_ptr<C>& connection) const {
    return !connection.owner_before(dispatching_) && !dispatching_.owner_before(connection);
  }
  // The dispatching connection's answer, given once (its sink answers once).
  void keep_own(bool ok, core::Json value) { own_.emplace(Answer{ok, std::move(value)}); }
  std::optional<Answer> take_own() { return std::exchange(own_, std::nullopt); }

 private:
  static thread_local AnswersAfterDispatch* current_;
  AnswersAfterDispatch* const outer_;
  const std::weak_ptr<const void> dispatching_;
  std::vector<std::function<void()>> waiting_;
  std::optional<Answer> own_;
};

}  // namespace velmora::shell::bridge
