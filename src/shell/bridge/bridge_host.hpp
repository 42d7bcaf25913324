#pragma once
// What the web bridge needs from the running application, and nothing more:
// the front-end pages, a way to route a call, and the events meant for a window.
// Keeping this narrow lets the bridge be tested against a small fake host.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "context/frontend_asset_table.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/command_call.hpp"
#include "shell/task.hpp"
#include "shell/subscription.hpp"

namespace velmora::shell {

// One call as it arrives from a page, before the access check.
struct IncomingCall {
  std::string command;        // application command name or "plugin:NAME|OP"
  WebViewRef webview;         // the page's window label; origin is local for our pages
  Payload payload;
  Headers headers;
  AnswerSlot::Sink answer;    // called exactly once: ok=true resolve, ok=false reject
  // The calling thread may run the call's loop work itself while the loop is
  // idle (EventLoop::run_here_or_post): set by callers that would only wait
  // for the answer anyway (the web bridge's io threads), never by a thread
  // that must stay free (the window system's).
  bool may_run_on_caller = false;
};

// A message pushed to pages: an event (name + payload) or a channel message.
struct PageMessage {
  enum class Kind { Event, Channel } kind = Kind::Event;
  std::string event;          // for Kind::Event
  std::uint64_t channel = 0;  // for Kind::Channel
  core::Json payload;
};

class BridgeHost {
 public:
  virtual ~BridgeHost() = default;

  virtual const context::FrontendAssetTable& frontend_assets() const = 0;

  // Script to run in every page before the page's own (the plug-ins' page
  // scripts, one after the other); empty for none.
  virtual std::string page_scripts() const { return {}; }

  // Routes one call through the access check to its handler; `call.answer`
  // is invoked exactly once, possibly later and on another thread. Taken
  // by reference: a call passes through several layers, and moving its
  // fields at each one was a measurable part of a small call's cost.
  virtual void dispatch(IncomingCall&& call) = 0;

  // Runs work whose cost grows with a request's size (a large body's
  // arguments parsed) off the bridge's io threads, whose other connections
  // would wait for it. The work holds nothing of the host. By default it
  // runs on the calling thread.
  virtual void run_aside(Task work) { work(); }

  // Delivers events emitted to every window or to `window_label`, in order.
  virtual Subscription subscribe_events(std::string window_label,
                                        std::function<void(const PageMessage&)> sink) = 0;

  // Creates a channel whose messages go to `sink`, in order; returns its id,
  // which pages pass to commands as "__CHANNEL__:<id>".
  virtual std::uint64_t open_channel(std::function<void(const PageMessage&)> sink) = 0;
  virtual void close_channel(std::uint64_t id) = 0;

  // A message the page of `window_label` posts to the native side (what a
  // platform web view's web message is); an error goes back to the page.
  virtual core::Result<void> page_message(const std::string& window_label, core::Json message) {
    (void)window_label;
    (void)message;
    return core::fail("this host takes no page messages");
  }
};

}  // namespace velmora::shell
