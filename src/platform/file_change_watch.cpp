#include "platform/file_change_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace velmora::platform {
namespace {

// Whatever can make the file's content another: written, replaced by a
// rename, made, removed, or the folder itself moved or removed.
constexpr std::uint32_t kNoticeMask =
    IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kWatchLost = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

FileChangeWatch::FileChangeWatch(const std::filesystem::path& file)
    : folder_(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path()),
      name_(file.filename().string()) {
  start();
}

void FileChangeWatch::start() {
  UniqueFd notices(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!notices || ::inotify_add_watch(notices.get(), folder_.c_str(), kNoticeMask | IN_ONLYDIR) < 0) return;
  notices_ = std::move(notices);
}

bool FileChangeWatch::notices_queued() const {
  if (!notices_) return true;
  int queued = 0;
  return ::ioctl(notices_.get(), FIONREAD, &queued) != 0 || queued > 0;
}

bool FileChangeWatch::changed() {
  if (!notices_) {
    // No watch: try again to make one, and take the file as changed.
    start();
    return true;
  }
  bool changed = false;
  bool lost = false;
  alignas(inotify_event) std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t got = ::read(notices_.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // EAGAIN: nothing more is queued. Any other failure loses the watch.
      if (got == 0 || errno != EAGAIN) lost = true;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* notice = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      if (notice->mask & kWatchLost) lost = true;
      if (notice->len > 0 && std::strcmp(notice->name, name_.c_str()) == 0) changed = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
    }
  }
  if (lost) {
    // The folder went or notices were dropped: watch anew from here.
    notices_ = UniqueFd();
    start();
    return true;
  }
  return changed;
}

bool wait_for_notices(int notices, int stop) {
  while (true) {
    pollfd watched[2] = {{notices, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    return watched[1].revents == 0;
  }
}

}  // namespace velmora::platform
