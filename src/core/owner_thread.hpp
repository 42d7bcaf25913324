#pragma once
// The owner-thread check of objects whose state one thread alone may touch
// (a GTK window's widgets, the event loop's queues, a store the loop owns):
// each entry point of such an object calls `check`, which ends the run with
// one line naming the entry when another thread came in. The comment that
// says "GTK thread only" is then a checked invariant, in the way an assert
// states one, and a call from the wrong thread shows where it happens rather
// than as a widget torn between threads.
//
// Checked in debug builds always, and in release builds when
// VELMORA_THREAD_CHECKS=1 is in the environment (CTest sets it for every
// test, the program fixtures for every run). Off, a check is one read of a
// flag set once. Header only: the GTK module, which links nothing of ours,
// checks its objects with it too.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace velmora::core {

inline constexpr char kThreadChecksVariable[] = "VELMORA_THREAD_CHECKS";

// Whether the threading rule and the owner-thread checks are checked in this
// run: read once, from the environment.
inline bool thread_checks_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv(kThreadChecksVariable);
    return value != nullptr && std::string_view(value) == "1";
  }();
  return enabled;
}

// Whether owner-thread checks run: in every debug build, else as above.
inline bool owner_thread_checks_enabled() {
#ifndef NDEBUG
  return true;
#else
  return thread_checks_enabled();
#endif
}

// Ends the run with the one line that names `object`::`entry` as called off
// its owner thread. For the checks whose owner is a role rather than one
// thread (the event loop's, EventLoop::check_loop_role); callers test
// owner_thread_checks_enabled() first.
[[noreturn]] inline void report_off_owner_thread(std::string_view object, std::string_view entry) noexcept {
  std::fprintf(stderr, "thread rule broken: %.*s::%.*s called off its owner thread\n", static_cast<int>(object.size()),
               object.data(), static_cast<int>(entry.size()), entry.data());
  std::fflush(stderr);
  std::abort();
}

// The thread that owns an object. Made by the owner (the usual case: the
// object is constructed where it lives), or made anywhere and bound by
// `bind_to_this_thread` once the owner takes it over (an object built on one
// thread and run on another, such as the loop built by main and run by its
// thread). Not bound, it is owned by no thread and every check passes.
class OwnerThread {
 public:
  struct Unbound {};

  OwnerThread() noexcept : owner_(std::this_thread::get_id()) {}
  explicit OwnerThread(Unbound) noexcept {}

  // The owner from now on is the calling thread. Called by the owner before
  // any other thread can reach the object, so it needs no lock.
  void bind_to_this_thread() noexcept { owner_ = std::this_thread::get_id(); }

  bool is_owner() const noexcept {
    return owner_ == std::thread::id() || owner_ == std::this_thread::get_id();
  }

  // `object` and `entry` name the object and its entry point in the report,
  // e.g. check("GtkNativeWindows", "create_window").
  void check(std::string_view object, std::string_view entry) const noexcept {
    if (owner_thread_checks_enabled() && !is_owner()) report_off_owner_thread(object, entry);
  }

 private:
  std::thread::id owner_;
};

}  // namespace velmora::core
