#include "cloud_account/recharge_windows.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "cloud_account/recharge_log.hpp"
#include "cloud/api_base.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "platform/system_services.hpp"
#include "platform/web_view.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/desktop.hpp"
#include "shell/runtime.hpp"
#include "storage/secret_files.hpp"
#include "diagnostics/renderer_diagnostics.hpp"

namespace velmora::cloud_account {
namespace {

using diagnostics::WindowAction;

// Payment windows are numbered from 1 for the life of the application;
// numbers are never reused, so two pop-ups at once get two labels.
struct RechargePaymentCounter {
  std::atomic<std::uint64_t> next{1};
  // Pop-ups are being refused for too many payment windows (said once for
  // each run of refusals).
  std::atomic<bool> refusing{false};
};

RechargePaymentCounter& payment_counter(const shell::AppHandle& app) {
  if (app.try_state<RechargePaymentCounter>() == nullptr) {
    // Two first pop-ups may race here; the loser's counter is dropped.
    (void)app.manage(std::make_unique<RechargePaymentCounter>());
  }
  return *app.try_state<RechargePaymentCounter>();
}

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme of an absolute address, lower-cased; empty when it has none.
std::string recharge_url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url.front())) return {};
  const std::string_view scheme = url.substr(0, colon);
  const bool well_formed = std::ranges::all_of(scheme, [](char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  return well_formed ? core::ascii_lower(scheme) : std::string();
}

std::string host_or_blank(std::string_view url) {
  std::string host = cloud::url_host(url);
  return host.empty() ? std::string("about:blank") : host;
}

bool is_payment_label(std::string_view label) { return label.starts_with(kPaymentWindowPrefix); }

// Whether another payment window may open now: a payment takes a window or
// two, a page that asks for more at once (a script opening windows in a
// loop) has the rest refused, each window being a page process of its own.
bool payment_window_room(const shell::AppHandle& app) {
  const auto open = std::ranges::count_if(app.desktop().labels(), is_payment_label);
  RechargePaymentCounter& counter = payment_counter(app);
  if (open < static_cast<std::ptrdiff_t>(kMostPaymentWindows)) {
    counter.refusing = false;
    return true;
  }
  if (!counter.refusing.exchange(true)) {
    append_recharge_window_log(app, "blocked popup: " + std::to_string(kMostPaymentWindows) +
                                        " payment windows are open");
  }
  return false;
}

// The page's own window.close() becomes its close message, so that the shop
// closes its window the controlled way, whichever way it asks; the page's
// scripts, which run after it, can neither replace nor reconfigure it.
std::string close_as_page_message_script() {
  return "(() => { if (window !== window.top) return; const channel = " +
         std::string(platform::kWebMessageChannelScript) +
         "; if (!channel) return; const post = channel.postMessage.bind(channel);"
         " Object.defineProperty(window, 'close', { value: () => post(" +
         core::write_json(core::Json(std::string(kRechargeClosePageMessage))) +
         "), writable: false, configurable: false }); })();";
}

std::string shop_page_url(const shell::AppHandle& app) {
  if (auto configured = app.services().environment()(kRechargeShopUrlVariable)) {
    return std::string(core::trim_unicode(*configured));
  }
  return std::string(kDefaultRechargeShopUrl);
}

// The shop is an outside web page: only an http(s) address with a host will do.
core::Result<std::string> checked_shop_url(std::string url) {
  const std::string scheme = recharge_url_scheme(url);
  if ((scheme != "https" && scheme != "http") || cloud::url_host(url).empty()) {
    return core::fail("invalid shop page address: " + std::string(scheme.empty() ? "relative URL without a base"
                                                                                   : "empty host"));
  }
  return url;
}

// The owner of a new window: "main" for the shop, the shop (else "main") for a payment window.
std::optional<shell::Window> recharge_parent(const shell::AppHandle& app, std::string_view label) {
  shell::Desktop& desktop = app.desktop();
  if (label != kRechargeWindowLabel) {
    if (auto shop = desktop.window(kRechargeWindowLabel)) return shop;
  }
  return desktop.window(kMainWindowLabel);
}

// The page engine opens no window of its own for a pop-up: the window that
// answers it loads the pop-up's address.
void load_popup_page(const shell::AppHandle& app, const std::string& label, const std::string& url) {
  (void)app.desktop().with_webview(label, [&](platform::WebViewController& controller) {
    auto core_view = controller.core_web_view();
    if (core_view && *core_view) (void)(*core_view)->load(url);
  });
}

// Page loads are logged and pop-ups go through the payment window rule. The
// page gets nothing else of the host: no command bridge, no host objects.
core::Result<void> attach_recharge_page_hooks(const shell::AppHandle& app, const std::string& label) {
  return app.desktop().with_webview(label, [app, label](platform::WebViewController& controller) {
    auto core_view = controller.core_web_view();
    if (!core_view || !*core_view) {
      const std::string reason =
          core_view ? platform::web_view_error_text(platform::WebViewError{0}) : platform::web_view_error_text(core_view.error());
      append_recharge_window_log(app, "close bridge failed window=" + label + ": " + reason);
      return;
    }
    platform::WebView& view = **core_view;
    // The shop stays on web addresses: none of a page it built itself
    // (blob:, data:), of a file, or of another scheme.
    (void)view.set_navigation_filter([](const std::string& uri) { return is_allowed_recharge_url(uri); });
    (void)view.add_initialization_script(close_as_page_message_script());
    (void)view.add_event_handler(platform::WebViewEventKind::NavigationStarting,
                                 [app, label](const platform::WebViewEvent& event) {
                                   log_recharge_page_load(app, label, event.uri, "Started");
                                 });
    (void)view.add_event_handler(platform::WebViewEventKind::NavigationCompleted,
                                 [app, label](const platform::WebViewEvent& event) {
                                   log_recharge_page_load(app, label, event.uri, "Finished");
                                 });
    (void)view.add_event_handler(platform::WebViewEventKind::NewWindowRequested,
                                 [app](const platform::WebViewEvent& event) {
                                   const auto payment = open_recharge_payment_window(app, event.uri, PopupFeatures{});
                                   if (payment) load_popup_page(app, payment->label(), event.uri);
                                 });
  });
}

// Destroys every window whose label passes `matches`, through the window
// action records; `stop_at_failure` ends the sweep at the first failure.
core::Result<void> destroy_windows(const shell::AppHandle& app, bool (*matches)(std::string_view),
                                   std::string_view reason, bool stop_at_failure) {
  for (const std::string& label : app.desktop().labels()) {
    if (!matches(label)) continue;
    auto window = app.desktop().window(label);
    if (!window) continue;
    auto destroyed = diagnostics::record_window_action(app, *window, WindowAction::Destroy, reason);
    if (!destroyed && stop_at_failure) return destroyed;
  }
  return {};
}

}  // namespace

bool is_allowed_recharge_url(std::string_view url) {
  if (url == "about:blank") return true;
  const std::string scheme = recharge_url_scheme(url);
  return scheme == "http" || scheme == "https";
}

shell::LogicalSize recharge_window_size(shell::PhysicalSize monitor_size, double scale) {
  const double safe_scale = scale > 0 ? scale : 1.0;
  const double width = static_cast<double>(monitor_size.width) / safe_scale - 64;
  const double height = static_cast<double>(monitor_size.height) / safe_scale - 96;
  return {std::min(kRechargeWindowSize.width, std::max(kRechargeWindowMinSize.width, width)),
          std::min(kRechargeWindowSize.height, std::max(kRechargeWindowMinSize.height, height))};
}

core::Result<RechargeWindow> open_recharge_window(const shell::AppHandle& app, std::string_view label,
                                                  std::string_view url, std::optional<PopupFeatures> features) {
  shell::WindowOptions options;
  options.label = std::string(label);
  options.url = std::string(url);
  options.title = label == kRechargeWindowLabel ? "积分充值" : "充值支付";
  options.size = kRechargeWindowSize;
  options.min_size = kRechargeWindowMinSize;
  options.visible = false;
  options.focus = false;
  // The shop keeps its browser data apart from the front end's; its payment
  // windows share it, as pop-ups share their opener's.
  auto local = shell::local_data_folder(app);
  if (!features) {
    VELMORA_TRY(local);
  } else {
    if (features->inner_size) options.size = *features->inner_size;
    options.position = features->position;
  }
  // Its cookies and storage are secrets no child sees.
  if (auto data = shell::app_data_dir_strict(app)) {
    options.page_data_folder = storage::secret_file_path(*data, storage::SecretFile::shop_web_data).string();
  }
  if (auto parent = recharge_parent(app, label)) {
    options.owner = parent->label();
    auto parent_state = parent->state();
    options.always_on_top = parent_state && parent_state->always_on_top;
    if (auto monitor = parent->current_monitor(); monitor && *monitor) {
      options.size = recharge_window_size((*monitor)->bounds.size, (*monitor)->scale_factor);
    }
  }

  auto window = app.desktop().create_window(std::move(options));
  VELMORA_TRY(window);
  const std::string own_label(label);
  const bool is_recharge = label == kRechargeWindowLabel;
  core::Result<void> centred;
  auto built = [&]() -> core::Result<void> {
    auto hooked = attach_recharge_page_hooks(app, own_label);
    VELMORA_TRY(hooked);
    // The shop asks to be closed with a text message; anything else it posts is ignored.
    auto heard = app.desktop().on_page_message(own_label, [app, own_label](const core::Json& message) {
      if (message.is_string()) handle_recharge_page_message(app, own_label, message.get_ref<const std::string&>());
    });
    VELMORA_TRY(heard);
    auto handled = window->on_window_event([app, own_label, is_recharge](const shell::WindowEvent& event) {
      on_recharge_window_event(app, own_label, is_recharge, event);
    });
    VELMORA_TRY(handled);
    // A window the window system does not centre (a compositor places
    // windows itself) is still a window: a broken one fails to show.
    centred = window->center();
    auto shown = diagnostics::record_window_action(app, *window, WindowAction::Show, "build_recharge_window");
    if (!window->shows_after(shown)) return shown;
    // A hidden window's placement is checked as it shows: where the window
    // system placed it elsewhere, that is the centring's answer.
    if (centred && !shown) centred = std::move(shown);
    return window->focus();
  }();
  if (!built) {
    (void)diagnostics::record_window_action(app, *window, WindowAction::Destroy, "build_recharge_window");
    return core::fail(std::move(built.error()));
  }
  return RechargeWindow{std::move(*window), std::move(centred)};
}

std::optional<shell::Window> open_recharge_payment_window(const shell::AppHandle& app, std::string_view url,
                                                          const PopupFeatures& features) {
  if (!is_allowed_recharge_url(url)) {
    append_recharge_window_log(app, "blocked popup scheme=" + recharge_url_scheme(url));
    return std::nullopt;
  }
  if (!payment_window_room(app)) return std::nullopt;
  append_recharge_window_log(app, "payment popup host=" + host_or_blank(url));
  const std::string label = std::string(kPaymentWindowPrefix) + std::to_string(payment_counter(app).next.fetch_add(1));
  // The pop-up's own address is loaded into the new window by the window
  // system once the pop-up is answered with it.
  auto window = open_recharge_window(app, label, "about:blank", features);
  if (!window) {
    append_recharge_window_log(app, "payment popup failed: " + window.error());
    (void)app.emit_to(kMainWindowLabel, kRechargeErrorEvent, core::Json(std::string(kPaymentWindowFailedText)));
    return std::nullopt;
  }
  // Where the compositor places it, the pop-up opens all the same.
  return std::move(window->window);
}

void handle_recharge_page_message(const shell::AppHandle& app, std::string_view label, std::string_view message) {
  if (message != kRechargeClosePageMessage) return;
  // Scheduled, not done here: the message may come from the window system's
  // own thread, which the window's destruction needs.
  (void)app.runtime().post([app, label = std::string(label)] {
    if (auto window = app.desktop().window(label)) {
      (void)diagnostics::record_window_action(app, *window, WindowAction::Destroy, "attach_controlled_close");
    }
  });
}

void log_recharge_page_load(const shell::AppHandle& app, std::string_view label, std::string_view url,
                            std::string_view event) {
  append_recharge_window_log(app, "page " + std::string(event) + " window=" + std::string(label) +
                                      " host=" + host_or_blank(url));
}

void on_recharge_window_event(const shell::AppHandle& app, std::string_view label, bool is_recharge_window,
                              const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::Destroyed) return;
  append_recharge_window_log(app, "window destroyed: " + std::string(label));
  if (!is_recharge_window) return;
  (void)destroy_windows(app, is_payment_label, "build_recharge_window", false);
  (void)app.emit_to(kMainWindowLabel, kRechargeClosedEvent, core::Json(nullptr));
}

core::Result<void> open_credit_recharge_window(const shell::AppHandle& app, const shell::Window& window) {
  if (window.label() != kMainWindowLabel) return core::fail(std::string(kOpenFromMainOnlyText));
  if (auto existing = app.desktop().window(kRechargeWindowLabel)) {
    auto restored = existing->unminimize();
    VELMORA_TRY(restored);
    auto shown = diagnostics::record_window_action(app, *existing, WindowAction::Show, "open_recharge_window");
    if (!existing->shows_after(shown)) return shown;
    return existing->focus();
  }
  append_recharge_window_log(app, "opening shop");
  auto url = checked_shop_url(shop_page_url(app));
  VELMORA_TRY(url);
  auto built = open_recharge_window(app, kRechargeWindowLabel, *url, std::nullopt);
  VELMORA_TRY(built);
  // The shop is shown either way; where it was not centred, that is the answer.
  return std::move(built->centred);
}

core::Result<void> close_credit_recharge_window(const shell::AppHandle& app, const shell::Window& window) {
  if (window.label() != kMainWindowLabel) return core::fail(std::string(kCloseFromMainOnlyText));
  if (auto shop = app.desktop().window(kRechargeWindowLabel)) {
    // The shop's event handler takes the payment windows with it.
    return diagnostics::record_window_action(app, *shop, WindowAction::Destroy, "close_credit_recharge_window");
  }
  return destroy_windows(
      app, [](std::string_view label) { return label == kRechargeWindowLabel || is_payment_label(label); },
      "close_credit_recharge_window", true);
}

}  // namespace velmora::cloud_account
