#include "net/phone_upload.hpp"

#include <mutex>

#include "net/phone_server.hpp"

namespace velmora::net {
namespace {

// The running server, reachable from the setup sequence through the state
// registry and stopped by the plug-in.
struct PhoneUploadSlot {
  std::mutex mutex;
  std::unique_ptr<PhoneServer> server;
};

class PhoneUploadPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "phone-upload"; }

  core::Result<void> init(shell::AppHandle app) override {
    app_.emplace(app);
    return app.manage(std::make_unique<PhoneUploadSlot>());
  }

  void stop() override {
    if (!app_) return;
    if (auto* slot = app_->try_state<PhoneUploadSlot>()) {
      std::unique_ptr<PhoneServer> server;
      {
        std::lock_guard lock(slot->mutex);
        server = std::move(slot->server);
      }
      // Dropping the server stops it and joins its threads.
    }
  }

 private:
  std::optional<shell::AppHandle> app_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_phone_upload_plugin() { return std::make_unique<PhoneUploadPlugin>(); }

void start_phone_upload(const shell::AppHandle& app) {
  auto* slot = app.try_state<PhoneUploadSlot>();
  if (!slot) return;
  std::lock_guard lock(slot->mutex);
  if (!slot->server) slot->server = start_phone_upload_server(app);
}

}  // namespace velmora::net
