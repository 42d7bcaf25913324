#pragma once
// The running application as the web bridge sees it: pages from the
// context's asset table, calls through route_call, events from the EventHub,
// channels from the ChannelRegistry. Safe to call from any thread.
#include "shell/app.hpp"
#include "shell/bridge/bridge_host.hpp"

namespace velmora::shell {

class AppBridgeHost final : public BridgeHost {
 public:
  // `app` must outlive the host and every subscription taken from it.
  explicit AppBridgeHost(App& app) : app_(app) {}

  const context::FrontendAssetTable& frontend_assets() const override;
  std::string page_scripts() const override;
  void dispatch(IncomingCall&& call) override;
  // On the blocking pool (on the calling thread once it has shut down).
  void run_aside(Task work) override;
  Subscription subscribe_events(std::string window_label, std::function<void(const PageMessage&)> sink) override;
  std::uint64_t open_channel(std::function<void(const PageMessage&)> sink) override;
  void close_channel(std::uint64_t id) override;
  core::Result<void> page_message(const std::string& window_label, core::Json message) override;

 private:
  App& app_;
};

}  // namespace velmora::shell
