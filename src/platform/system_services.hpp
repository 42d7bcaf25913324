#pragma once
// The operating-system services a running application reaches through one
// managed state: the environment (for the known folders), the system opener
// and the file dialogs. Tests swap any of them for fakes; an application that
// registers none gets default_system_services(). Thread-safe.
#include <memory>
#include <mutex>

#include "platform/dialogs.hpp"
#include "platform/known_folders.hpp"
#include "platform/opener.hpp"

namespace velmora::platform {

class SystemServices {
 public:
  // The process environment, xdg-open and dialogs that are always cancelled.
  SystemServices();
  SystemServices(EnvLookup environment, std::shared_ptr<Opener> opener, std::shared_ptr<Dialogs> dialogs);

  EnvLookup environment() const;
  std::shared_ptr<Opener> opener() const;
  std::shared_ptr<Dialogs> dialogs() const;

  void set_environment(EnvLookup environment);
  void set_opener(std::shared_ptr<Opener> opener);
  void set_dialogs(std::shared_ptr<Dialogs> dialogs);

 private:
  mutable std::mutex mutex_;
  EnvLookup environment_;
  std::shared_ptr<Opener> opener_;
  std::shared_ptr<Dialogs> dialogs_;
};

// The process-wide services used when an application registered none.
SystemServices& default_system_services();

}  // namespace velmora::platform
