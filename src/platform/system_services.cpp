#include "platform/system_services.hpp"

namespace velmora::platform {

SystemServices::SystemServices()
    : SystemServices(process_environment(), system_opener(), std::make_shared<CancellingDialogs>()) {}

SystemServices::SystemServices(EnvLookup environment, std::shared_ptr<Opener> opener, std::shared_ptr<Dialogs> dialogs)
    : environment_(std::move(environment)), opener_(std::move(opener)), dialogs_(std::move(dialogs)) {}

EnvLookup SystemServices::environment() const {
  std::lock_guard lock(mutex_);
  return environment_;
}

std::shared_ptr<Opener> SystemServices::opener() const {
  std::lock_guard lock(mutex_);
  return opener_;
}

std::shared_ptr<Dialogs> SystemServices::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void SystemServices::set_environment(EnvLookup environment) {
  std::lock_guard lock(mutex_);
  environment_ = std::move(environment);
}

void SystemServices::set_opener(std::shared_ptr<Opener> opener) {
  std::lock_guard lock(mutex_);
  opener_ = std::move(opener);
}

void SystemServices::set_dialogs(std::shared_ptr<Dialogs> dialogs) {
  std::lock_guard lock(mutex_);
  dialogs_ = std::move(dialogs);
}

SystemServices& default_system_services() {
  static SystemServices services;
  return services;
}

}  // namespace velmora::platform
