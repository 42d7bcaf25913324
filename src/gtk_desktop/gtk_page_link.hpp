#pragma once
// Between the pages of the GTK desktop's windows and the application (program
// side, no GTK headers): a page's posts become calls through the host's
// access check, and events, answers and channels go back as frames handed
// to the page (`send_to_app_page`, so only the application's own pages hear
// them). Serves the front end's files to the module, with the host's page
// scripts in each HTML page.
#include <cstddef>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <vector>

#include "context/frontend_asset_table.hpp"
#include "core/json/json.hpp"
#include "gtk_desktop/hand_over_queue.hpp"
#include "gtk_desktop/native_windows.hpp"
#include "shell/bridge/bridge_host.hpp"
#include "shell/subscription.hpp"

namespace velmora::gtk_desktop {

class PageLink {
 public:
  explicit PageLink(const context::FrontendAssetTable& assets) : assets_(assets) {}

  void set_native(NativeWindows* native) { native_ = native; }

  // A file of the front end under the module's scheme; HTML pages carry the
  // host's page scripts.
  std::optional<NativeAsset> asset(const std::string& path);
  void attach(shell::BridgeHost& host);
  // Once it returns no message is being handled and none will be: the host
  // may go.
  void detach();
  void window_created(const std::string& label);
  void window_destroyed(const std::string& label);
  // On the GTK thread: a frame the page posted. Handling it may wait for
  // the event loop, which may be waiting for the GTK thread, so it is
  // handed over and the GTK thread goes on at once.
  void page_message(const std::string& label, const std::string& page_url, std::string text);

 private:
  struct Pending {
    std::string label;
    std::string page_url;
    std::string text;
  };

  // A page that posts faster than its messages are handled loses the
  // messages beyond its queue's bounds; a call among them is answered so.
  void hand_over(Pending message);
  void refuse_waiting(const Pending& message);
  // With mutex_ held.
  void subscribe(const std::string& label);
  void send(const std::string& label, const std::string& frame);
  void handle(const std::string& label, const std::string& page_url, std::string text);
  // `message_bytes`: the length of the message the call came in.
  void invoke(shell::BridgeHost& host, const std::string& label, const std::string& page_url,
              const core::Json& frame, std::size_t message_bytes);

  const context::FrontendAssetTable& assets_;
  NativeWindows* native_ = nullptr;
  std::mutex mutex_;
  shell::BridgeHost* host_ = nullptr;
  std::string page_scripts_;
  std::vector<std::string> labels_;
  std::map<std::string, shell::Subscription> subscriptions_;
  // Until the host is attached, within the own pages' bounds.
  std::vector<Pending> pending_;
  std::size_t pending_bytes_ = 0;
  // Held shared while a message is handled (on a queue's thread), so
  // detach() knows when the host is no longer used; the two queues'
  // messages are handled side by side.
  std::shared_mutex handling_;
  // Last: their threads end before anything they use goes. The pages of
  // outside windows have a queue of their own, so what they post never
  // takes the room of the application's own pages, and the event loop
  // handles one of their messages at a time. The application's pages may
  // post calls with large bodies (a file's bytes as base64).
  static constexpr std::size_t kOwnPagesMostWaiting = 1024;
  static constexpr std::size_t kOwnPagesMostWaitingBytes = kMostOwnPageMessage;
  HandOverQueue own_queue_{kOwnPagesMostWaiting, kOwnPagesMostWaitingBytes};
  static constexpr std::size_t kOutsidePagesMostWaiting = 64;
  static constexpr std::size_t kOutsidePagesMostWaitingBytes = std::size_t{64} << 10;
  HandOverQueue outside_queue_{kOutsidePagesMostWaiting, kOutsidePagesMostWaitingBytes};
};

}  // namespace velmora::gtk_desktop
