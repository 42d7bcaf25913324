// sway's full-screen windows heard from its IPC on the GTK thread's main
// loop; see gtk_full_screen_watch_module.hpp.
#include "gtk_desktop/gtk_full_screen_watch_module.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora::gtk_desktop {
namespace sway = platform::sway_ipc;

namespace {

// A socket connected to `path` that never blocks; -1 with `error` set when
// there is none. A Unix socket connects at once or not at all (a full
// backlog refuses a non-blocking connect rather than making it wait).
int connect_without_blocking(const char* path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) {
    error = "the socket's path is too long";
    return -1;
  }
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void FullScreenWatch::start(std::function<std::vector<std::uint64_t>()> own_x_windows,
                            std::function<void()> changed) {
  if (started_) return;
  started_ = true;
  owner_.bind_to_this_thread();
  const auto path = sway::find_socket(g_getenv("SWAYSOCK"), g_getenv("XDG_RUNTIME_DIR"));
  if (!path) return;  // not sway: nothing to watch
  std::string error;
  fd_ = connect_without_blocking(path->c_str(), error);
  if (fd_ < 0) {
    std::fprintf(stderr, "sway's IPC at %s cannot be reached (%s): full-screen windows do not cover the pet\n",
                 path->c_str(), error.c_str());
    return;
  }
  own_x_windows_ = std::move(own_x_windows);
  changed_ = std::move(changed);
  read_source_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
  send(sway::kSubscribe, sway::kShownChangesSubscription);
  ask_tree();
}

bool FullScreenWatch::covers(const sway::Area& area) const {
  owner_.check("FullScreenWatch", "covers");
  return std::ranges::any_of(covered_, [&](const sway::Area& one) { return sway::overlap(one, area); });
}

void FullScreenWatch::stop() {
  if (read_source_) g_source_remove(read_source_);
  if (write_source_) g_source_remove(write_source_);
  read_source_ = write_source_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unsent_.clear();
  covered_.clear();
}

void FullScreenWatch::fail(const std::string& why) {
  std::fprintf(stderr, "sway's IPC: %s; full-screen windows no longer cover the pet\n", why.c_str());
  const bool had_covered = !covered_.empty();
  stop();
  if (had_covered && changed_) changed_();
}

void FullScreenWatch::send(std::uint32_t type, std::string_view payload) {
  if (fd_ < 0) return;  // the watch failed (and said so) already
  unsent_ += sway::encode(type, payload);
  flush();
}

// Writes what it can now; the rest waits for the socket to take more.
void FullScreenWatch::flush() {
  while (!unsent_.empty()) {
    const ssize_t wrote = ::send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!write_source_) write_source_ = g_unix_fd_add(fd_, G_IO_OUT, on_writable, this);
      return;
    }
    if (wrote < 0) return fail(std::string("cannot write: ") + std::strerror(errno));
    unsent_.erase(0, static_cast<std::size_t>(wrote));
  }
  if (write_source_) g_source_remove(write_source_);
  write_source_ = 0;
}

void FullScreenWatch::ask_tree() {
  if (tree_asked_) {
    tree_stale_ = true;
    return;
  }
  tree_asked_ = true;
  tree_stale_ = false;
  send(sway::kGetTree, {});
}

void FullScreenWatch::take(const sway::Message& message) {
  switch (message.type) {
    case sway::kSubscribe:
      if (!sway::subscribed(message.payload)) fail("sway refused the subscription to its events");
      return;
    case sway::kGetTree: {
      tree_asked_ = false;
      const std::vector<std::uint64_t> own = own_x_windows_();
      auto areas = sway::others_full_screen_areas(message.payload, own);
      if (!areas) return fail(areas.error());
      if (*areas != covered_) {
        covered_ = std::move(*areas);
        changed_();
      }
      if (tree_stale_) ask_tree();
      return;
    }
    case sway::kWindowEvent:
      if (sway::window_event_may_change_what_shows(message.payload)) ask_tree();
      return;
    case sway::kWorkspaceEvent:
      ask_tree();
      return;
    case sway::kShutdownEvent:
      return fail("sway is ending");
    default:
      return;  // another event or reply: not one asked for
  }
}

gboolean FullScreenWatch::on_readable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<FullScreenWatch*>(data);
  self->owner_.check("FullScreenWatch", "on_readable");
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(self->fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    // fail() removes this source (GLib lets a source remove itself while
    // it runs) and closes the socket.
    if (got <= 0) {
      self->fail(got == 0 ? "sway closed the connection" : std::string("cannot read: ") + std::strerror(errno));
      return G_SOURCE_REMOVE;
    }
    auto messages = self->reader_.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (!messages) {
      self->fail(messages.error());
      return G_SOURCE_REMOVE;
    }
    for (const sway::Message& message : *messages) {
      self->take(message);
      if (self->fd_ < 0) return G_SOURCE_REMOVE;  // failed on the way
    }
  }
}

gboolean FullScreenWatch::on_writable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<FullScreenWatch*>(data);
  self->owner_.check("FullScreenWatch", "on_writable");
  self->write_source_ = 0;  // flush() adds it again while it must wait
  self->flush();
  return G_SOURCE_REMOVE;
}

}  // namespace velmora::gtk_desktop
