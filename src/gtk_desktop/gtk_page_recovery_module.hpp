#pragma once
// A window's page after its page process ended (gtk_module_recovery.cpp),
// GTK thread only. The window loads its page again, in a new process: a
// window of the application's pages in a new view related to the one view
// whose process they all share, so that they share one again (a view
// loaded again by itself gets a process of its own). A page process that
// cannot start (killed as it starts, or ending at once) or a page that
// ends its process again and again (past its memory bound) is started at
// most kMostPageProcessStarts times in kPageProcessStartsWindow; past that
// the window shows that its page could not be shown, said once on stderr,
// and its page is not started again until the window is shown (the davore
// opened again), or, for the application's pages, until a window is made or
// shown once kPageProcessStartsWindow has passed since its last start: the
// shared page process is then started again, with a fresh bound.
#include <glib.h>

#include <cstddef>
#include <deque>

namespace velmora::gtk_desktop {

inline constexpr std::size_t kMostPageProcessStarts = 3;
inline constexpr gint64 kPageProcessStartsWindow = 60 * G_USEC_PER_SEC;  // monotonic microseconds
// What the window shows in place of its page then.
inline constexpr const char* kPageLostText = "页面无法显示";

struct PageProcessEnds {
  // The page process ended since the window last loaded its page again.
  bool ended = false;
  // The window gave its page up: it shows kPageLostText, and holds its
  // view, out of the window, until it goes.
  bool given_up = false;
  // When the page was started again after an end, within the window.
  std::deque<gint64> starts;

  // Whether kPageProcessStartsWindow has passed since the last start.
  bool bound_passed(gint64 now) const {
    return starts.empty() || now - starts.back() > kPageProcessStartsWindow;
  }

  // Whether the page may start again now (and counts that start).
  bool may_start_again(gint64 now) {
    while (!starts.empty() && now - starts.front() > kPageProcessStartsWindow) starts.pop_front();
    if (starts.size() >= kMostPageProcessStarts) return false;
    starts.push_back(now);
    return true;
  }
};

}  // namespace velmora::gtk_desktop
