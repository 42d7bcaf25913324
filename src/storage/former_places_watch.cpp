/*
 * Runs one thread that reads inotify events for two folders and passes each new name to
 * set_aside_former_secret. start opens the descriptors, sets the watches, launches the thread and
 * then goes through kSecretFiles once itself. The destructor signals the thread through an eventfd
 * and joins it.
 */
#include "storage/former_places_watch.hpp"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_change_watch.hpp"
#include "platform/os_error.hpp"
#include "storage/secret_files.hpp"

namespace velmora::storage {

namespace fs = std::filesystem;

namespace {

// Made there, or renamed there from elsewhere.
constexpr std::uint32_t kAppearing = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

// Returns -1 for an empty path and also when the kernel refuses the watch, for instance because
// the folder is missing or is a symbolic link. start carries on in either case.
int add_watch(int events, const fs::path& folder) {
  if (folder.empty()) return -1;
  return ::inotify_add_watch(events, folder.c_str(), kAppearing | IN_DONT_FOLLOW);
}

}  // namespace

core::Result<std::unique_ptr<FormerPlacesWatch>> FormerPlacesWatch::start(const fs::path& app_data_dir,
                                                                          const fs::path& local_data_dir) {
  // Non-blocking, so a read that finds nothing returns at once and the thread goes back to waiting
  // on both descriptors.
  platform::UniqueFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!events) return core::fail("inotify: " + platform::os_error_text(errno));
  platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return core::fail("eventfd: " + platform::os_error_text(errno));
  // The watches must be in place before the pass over kSecretFiles below: a name that appears
  // during that pass then still raises an event.
  const int app_watch = add_watch(events.get(), app_data_dir);
  const int local_watch = local_data_dir == app_data_dir ? -1 : add_watch(events.get(), local_data_dir);
  auto watch = std::unique_ptr<FormerPlacesWatch>(new FormerPlacesWatch(
      app_data_dir, local_data_dir, std::move(events), std::move(wake), app_watch, local_watch));
  // What appeared between the start's move and the first watch.
  for (const auto& entry : kSecretFiles) set_aside_former_secret(app_data_dir, local_data_dir, entry.name);
  return watch;
}

// The thread holds `this`, so the object must stay at one address; start keeps it behind a
// unique_ptr.
FormerPlacesWatch::FormerPlacesWatch(fs::path app_data_dir, fs::path local_data_dir, platform::UniqueFd events,
                                     platform::UniqueFd wake, int app_watch, int local_watch)
    : app_data_dir_(std::move(app_data_dir)),
      local_data_dir_(std::move(local_data_dir)),
      events_(std::move(events)),
      wake_(std::move(wake)),
      app_watch_(app_watch),
      local_watch_(local_watch),
      thread_([this] { watch(); }) {}

FormerPlacesWatch::~FormerPlacesWatch() {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  // The join has to finish before the members go, because the thread uses the paths and both
  // descriptors.
  thread_.join();
}

void FormerPlacesWatch::watch() {
  alignas(inotify_event) char buffer[16 * 1024];
  while (platform::wait_for_notices(events_.get(), wake_.get())) {
    const ssize_t got = ::read(events_.get(), buffer, sizeof buffer);
    if (got <= 0) continue;  // EAGAIN, or the kernel dropped the queue
    // The kernel returns whole events of varying length. Two events with 16-byte headers and
    // 16-byte name fields fill 64 bytes, and `at` goes 0, 32, 64.
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
      inotify_event event{};
      std::memcpy(&event, buffer + at, sizeof event);
      // `len` includes the zero bytes that pad the name, so strnlen finds where the name really
      // ends.
      const std::string_view name(buffer + at + sizeof event, ::strnlen(buffer + at + sizeof event, event.len));
      at += sizeof event + event.len;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: look at every former place.
        for (const auto& entry : kSecretFiles) set_aside_former_secret(app_data_dir_, local_data_dir_, entry.name);
        continue;
      }
      // The overflow event carries no watch of its own (its wd is -1), which is why it is handled
      // before this test.
      if (event.wd != app_watch_ && event.wd != local_watch_) continue;
      set_aside_former_secret(app_data_dir_, local_data_dir_, name);
    }
  }
}

}  // namespace velmora::storage
