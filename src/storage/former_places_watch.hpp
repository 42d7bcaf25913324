#pragma once
// While the program runs, a secret's name that appears at its former place
// (the data folder itself, or the local data folder for the shop's web data)
// is set aside into the secrets folder at once (storage/secret_files.hpp:
// set_aside_former_secret): a child that writes as the user may have put it
// there, so it is never used, and a file the user put there is out of every
// child's sight within moments instead of until the next start. One thread
// waits on inotify for the whole run; nothing else waits on it.
#include <filesystem>
#include <memory>
#include <thread>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::storage {

class FormerPlacesWatch {
 public:
  // Watches the folders that exist now (`local_data_dir` may be empty).
  // Fails only when the kernel gives no inotify or thread.
  static core::Result<std::unique_ptr<FormerPlacesWatch>> start(const std::filesystem::path& app_data_dir,
                                                                const std::filesystem::path& local_data_dir);
  ~FormerPlacesWatch();
  FormerPlacesWatch(const FormerPlacesWatch&) = delete;
  FormerPlacesWatch& operator=(const FormerPlacesWatch&) = delete;

 private:
  FormerPlacesWatch(std::filesystem::path app_data_dir, std::filesystem::path local_data_dir,
                    platform::UniqueFd events, platform::UniqueFd wake, int app_watch, int local_watch);
  void watch();

  std::filesystem::path app_data_dir_;
  std::filesystem::path local_data_dir_;
  platform::UniqueFd events_;
  platform::UniqueFd wake_;
  int app_watch_;
  int local_watch_;
  std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace velmora::storage
