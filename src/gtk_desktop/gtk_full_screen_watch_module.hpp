#pragma once
// Where full-screen windows of other programs show on sway, heard from its
// IPC ($SWAYSOCK; platform/sway_ipc.hpp) on the GTK thread's main loop:
// sway's XWayland draws an override-redirect window (the pet,
// gtk_unmanaged_windows_module.hpp) above every window, full screen
// included, so the module holds such a window unmapped while a full-screen
// window of another program shows where it is. The socket is read and
// written without blocking, as the loop finds it ready; a get_tree is asked
// at start and after each window or workspace event that may change what
// shows (one at a time: events that come meanwhile ask for one more).
// Without sway's socket ($SWAYSOCK, or the one sway socket in the runtime
// folder), or once sway's IPC fails or ends, no area is covered.
// GTK thread only.
#include <glib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/owner_thread.hpp"
#include "platform/sway_ipc.hpp"

namespace velmora::gtk_desktop {

class FullScreenWatch {
 public:
  FullScreenWatch() = default;
  FullScreenWatch(const FullScreenWatch&) = delete;
  FullScreenWatch& operator=(const FullScreenWatch&) = delete;
  ~FullScreenWatch() { stop(); }

  // On the GTK thread, which owns the watch from then on; once (later calls
  // do nothing). `own_x_windows` names this program's X windows as each
  // tree comes; `changed` is called after the covered areas may have
  // changed.
  void start(std::function<std::vector<std::uint64_t>()> own_x_windows, std::function<void()> changed);

  // Whether a full-screen window of another program shows over any of
  // `area` (X root coordinates).
  bool covers(const platform::sway_ipc::Area& area) const;
  // Whether it covers any area at all: none, no window need be asked where it is.
  bool covers_anything() const { return !covered_.empty(); }

  // Ends the watch: nothing is covered any more (`changed` is not called).
  void stop();

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer data);
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer data);
  void send(std::uint32_t type, std::string_view payload);
  void flush();
  void ask_tree();
  void take(const platform::sway_ipc::Message& message);
  // Ends the watch after a failure, says why on standard error, and
  // uncovers every area.
  void fail(const std::string& why);

  std::function<std::vector<std::uint64_t>()> own_x_windows_;
  std::function<void()> changed_;
  core::OwnerThread owner_{core::OwnerThread::Unbound{}};
  bool started_ = false;
  int fd_ = -1;
  guint read_source_ = 0;
  guint write_source_ = 0;  // present while `unsent_` waits for room
  std::string unsent_;
  platform::sway_ipc::MessageReader reader_;
  bool tree_asked_ = false;  // a get_tree's reply is still to come
  bool tree_stale_ = false;  // what shows changed since it was asked
  std::vector<platform::sway_ipc::Area> covered_;
};

}  // namespace velmora::gtk_desktop
