#pragma once
// The credit recharge windows: the shop page in a window of its own
// ("credit_recharge") and the payment windows its pop-ups become
// ("credit_recharge_payment_<n>"). They show outside pages, so they get no
// command bridge and no access-table entry: the one thing a page may ask of
// the host is to close its own window, by the page message below.
//
// Only the davore ("main") opens or closes the recharge window. However the
// recharge window goes, its payment windows go with it and "main" hears
// "credit-recharge-closed" once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/geometry.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"

namespace velmora::cloud_account {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kRechargeWindowLabel = "credit_recharge";
inline constexpr std::string_view kPaymentWindowPrefix = "credit_recharge_payment_";
inline constexpr std::string_view kRechargeClosedEvent = "credit-recharge-closed";
inline constexpr std::string_view kRechargeErrorEvent = "credit-recharge-error";
inline constexpr std::string_view kPaymentWindowFailedText = "支付窗口打开失败，请再次点击立即跳转。";
inline constexpr std::string_view kOpenFromMainOnlyText = "充值只能从客户端主窗口打开。";
inline constexpr std::string_view kCloseFromMainOnlyText = "充值窗口只能由客户端关闭。";
// The only message a recharge page may send the host, exactly these 36 characters.
inline constexpr std::string_view kRechargeClosePageMessage = R"({"inspirationRecharge":"close-page"})";
// The payment windows open at once, at most; a pop-up beyond them is refused
// (logged "blocked popup: ..." once for each run of refusals) and uses no number.
inline constexpr std::size_t kMostPaymentWindows = 3;

// The shop page address is a setting: VELMORA_RECHARGE_SHOP_URL from the
// app's environment, else the service's own shop.
inline constexpr std::string_view kRechargeShopUrlVariable = "VELMORA_RECHARGE_SHOP_URL";
inline constexpr std::string_view kDefaultRechargeShopUrl = "https://www.kestrune.com/recharge";

inline constexpr shell::LogicalSize kRechargeWindowSize{1000, 740};
inline constexpr shell::LogicalSize kRechargeWindowMinSize{420, 480};

// What the window system hands over with a pop-up request.
struct PopupFeatures {
  std::optional<shell::LogicalSize> inner_size;
  std::optional<shell::LogicalPosition> position;
};

// http and https addresses, and "about:blank" exactly; nothing else.
bool is_allowed_recharge_url(std::string_view url);

// The inner size on a monitor of `monitor_size` physical pixels at `scale`:
// 1000 x 740 at most, 420 x 480 at least, leaving room around the window.
shell::LogicalSize recharge_window_size(shell::PhysicalSize monitor_size, double scale);

// A recharge or payment window, and whether it stands centred on its
// monitor: a window system that places windows itself (a Wayland
// compositor) does not centre it, and the window is shown all the same.
struct RechargeWindow {
  shell::Window window;
  core::Result<void> centred;
};

// Builds a recharge (no features) or payment (features) window showing `url`,
// shown and focused, with its page-load log, pop-up handler and event handler
// attached. A window half built is destroyed again when a later step fails.
core::Result<RechargeWindow> open_recharge_window(const shell::AppHandle& app, std::string_view label,
                                                  std::string_view url, std::optional<PopupFeatures> features);

// A page of a recharge window asks for a new window: refused (and logged)
// unless the address is allowed and fewer than kMostPaymentWindows payment
// windows are open; otherwise a payment window with the next number.
// Answers the new window, or nothing when the pop-up is refused.
std::optional<shell::Window> open_recharge_payment_window(const shell::AppHandle& app, std::string_view url,
                                                          const PopupFeatures& features);

// A message the page of window `label` sent the host: the close message
// destroys that window; anything else is ignored.
void handle_recharge_page_message(const shell::AppHandle& app, std::string_view label, std::string_view message);

// The "page Started|Finished window=<label> host=<host>" line.
void log_recharge_page_load(const shell::AppHandle& app, std::string_view label, std::string_view url,
                            std::string_view event);

// The event handler of every recharge and payment window.
void on_recharge_window_event(const shell::AppHandle& app, std::string_view label, bool is_recharge_window,
                              const shell::WindowEvent& event);

// Commands; `window` is the calling window.
core::Result<void> open_credit_recharge_window(const shell::AppHandle& app, const shell::Window& window);
core::Result<void> close_credit_recharge_window(const shell::AppHandle& app, const shell::Window& window);

}  // namespace velmora::cloud_account
