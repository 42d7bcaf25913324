/*
 * Turns a JSON request into one action on a browser tab and carries it out on that tab's child
 * window. read_browser_operation checks the request's shape, and workbench_browser_tab checks the
 * caller and the id before it opens a tab or looks one up. The label made from the tab id is what
 * ties the calls together, as no list of tabs is kept here. Work on a web view runs inside a
 * with_webview callback. Opening puts the filters and handlers in place before it loads the
 * requested address.
 */
#include "workbench/browser_tabs.hpp"

#include <cctype>
#include <algorithm>
#include <array>
#include <memory>

#include "core/json/decode.hpp"
#include "core/json/messages.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/web_view_hooks.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/desktop.hpp"
#include "shell/window.hpp"
#include "storage/secret_files.hpp"
#include "workbench/browser_url.hpp"
#include "workbench/link_image_script.hpp"
#include "workbench/tab_navigation.hpp"
#include "workbench/workbench_address.hpp"

namespace velmora::workbench {
namespace {

constexpr std::size_t kTabIdLength = 36;
// The order must match BrowserOperation::Kind, because read_browser_operation casts an index in
// this array to that enum. A name added or moved here needs the same change there.
constexpr std::array<std::string_view, 8> kOperationNames = {"open", "navigate", "bounds", "hide",
                                                             "close", "back", "forward", "reload"};

// The cast matters: isxdigit is undefined for negative values, which a byte of non-ASCII text can
// be when char is signed.
bool tab_id_char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '-'; }

using Kind = BrowserOperation::Kind;

// The returned pointer points into `request`, so it must not outlive it.
core::Result<const core::Json*> member(const core::Json& request, const char* key) {
  const auto* found = core::json_find(request, key);
  if (!found) return core::fail(core::json_detail::missing_field(key));
  return found;
}

std::string web_view_text(platform::WebViewError error) { return platform::web_view_error_text(error); }

// Runs `step` on the loop with the tab's core web view.
core::Result<void> with_tab_web_view(shell::Desktop& desktop, const std::string& label,
                                     const std::function<core::Result<void>(platform::WebView&)>& step) {
  // Two failures are kept apart: not reaching the controller returns through VELMORA_TRY, while a
  // failure inside the callback is carried out in `outcome`, which the callback holds by
  // reference.
  core::Result<void> outcome;
  VELMORA_TRY(desktop.with_webview(label, [&](platform::WebViewController& controller) {
    auto web_view = controller.core_web_view();
    if (!web_view) {
      outcome = core::fail(web_view_text(web_view.error()));
    } else if (!*web_view) {
      // A null web view that came without an error still counts as a failure, so `step` can rely
      // on a real object.
      outcome = core::fail(web_view_text({0}));
    } else {
      outcome = step(**web_view);
    }
  }));
  return outcome;
}

core::Result<void> web_view_step(platform::WebViewResult<void> done) {
  if (!done) return core::fail(web_view_text(done.error()));
  return {};
}

// The filters the window description carries: where the tab may go, and no
// downloads at all.
core::Result<void> install_filters(platform::WebView& web_view) {
  VELMORA_TRY(web_view_step(web_view.add_initialization_script(std::string(kLinkImageScript))));
  // A target that does not parse is refused just like one the address rule rejects.
  VELMORA_TRY(web_view_step(web_view.set_navigation_filter([](const std::string& target) {
    auto url = core::parse_url(target);
    return url && workbench_navigation_allowed(*url);
  })));
  return web_view_step(web_view.set_download_filter([](const std::string&) { return false; }));
}

core::Result<void> configure_tab(const shell::AppHandle& app, const std::string& label, const std::string& tab) {
  core::Result<void> outcome;
  VELMORA_TRY(app.desktop().with_webview(label, [&](platform::WebViewController& controller) {
    auto web_view = controller.core_web_view();
    // The handlers get a weak pointer, so they do not keep the web view alive. It stays empty when
    // there is no web view, and the configuration is still attempted.
    std::weak_ptr<platform::WebView> weak;
    if (web_view && *web_view) weak = *web_view;
    auto configured = platform::configure_workbench_tab_webview(controller, make_tab_handlers(app, tab, weak));
    if (!configured) outcome = core::fail(std::move(configured.error()));
  }));
  return outcome;
}

// The address, the duplicate check, the main window's handle and the data folder all come before
// create_window, so a failure in any of them leaves no window behind.
core::Result<void> open_tab(const shell::AppHandle& app, const shell::Window& main, const std::string& tab,
                            const BrowserOperation& request) {
  auto url = validate_browser_url(request.url);
  VELMORA_TRY(url);
  const std::string label = tab_label(tab);
  auto& desktop = app.desktop();
  // A second open of the same id fails and leaves the existing tab as it was; navigate is the way
  // to change its page.
  if (desktop.window(label)) return core::fail(std::string("浏览器标签已经打开"));
  // Called for its check alone; the handle itself is not used.
  VELMORA_TRY(main.native_handle());
  auto data_dir = shell::app_data_dir_strict(app);
  VELMORA_TRY(data_dir);
  // Its cookies and storage are secrets no child sees.
  const auto tab_data = storage::secret_file_path(*data_dir, storage::SecretFile::tab_web_data);
  // The path takes no tab id, so all tabs share this one folder, and it may already exist from an
  // earlier tab.
  if (auto ec = platform::create_private_directories(tab_data); ec) return core::fail(platform::os_error_text(ec));

  shell::WindowOptions options;
  options.label = label;
  // The window starts on the start page, not on the requested address, so that no web page loads
  // before the filters and handlers are installed.
  options.url = std::string(kWorkbenchStartPage);
  options.decorations = false;
  options.skip_taskbar = true;
  // Stays hidden until apply_child_webview_bounds has a place for it at the end of the set-up.
  options.visible = false;
  options.focus = false;
  options.shadow = false;
  options.web_data_folder = tab_data.string();
  // A part of the davore's window: above it and moving with it.
  options.owner = main.label();
  options.moves_with_owner = true;
  auto window = desktop.create_window(std::move(options));
  VELMORA_TRY(window);
  // From here a failure closes the new window again.
  const auto ready = [&]() -> core::Result<void> {
    // VELMORA_TRY returns from this lambda and not from open_tab, so every failure in here still
    // reaches the destroy call below.
    VELMORA_TRY(with_tab_web_view(desktop, label, install_filters));
    VELMORA_TRY(configure_tab(app, label, tab));
    VELMORA_TRY(with_tab_web_view(desktop, label, [&](platform::WebView& web_view) {
      return web_view_step(web_view.load(url->href()));
    }));
    // The bounds are measured over the main window's client area, so its scale applies, not the
    // new window's.
    auto scale = main.scale_factor();
    VELMORA_TRY(scale);
    return apply_child_webview_bounds(*window, main, request.bounds, *scale);
  }();
  // The result of destroy is dropped so that the caller gets the error that stopped the set-up.
  if (!ready) (void)window->destroy();
  return ready;
}

}  // namespace

bool valid_tab_id(std::string_view tab) { return tab.size() == kTabIdLength && std::ranges::all_of(tab, tab_id_char); }

// The id goes in unchanged, letter case included: two ids that differ only in "a" and "A" are both
// valid and give different labels.
std::string tab_label(std::string_view tab) { return std::string(kTabLabelPrefix) + std::string(tab); }

// Both failures share one text, so the caller cannot tell a wrong window from a malformed id.
core::Result<void> check_tab_call(const shell::Window& caller, std::string_view tab) {
  if (caller.label() != "main" || !valid_tab_id(tab)) return core::fail(std::string(kInvalidTabText));
  return {};
}

// Only the fields an operation needs are read: a reload that also carries a "url" is accepted and
// the extra field ignored.
core::Result<BrowserOperation> read_browser_operation(const core::Json& request) {
  if (!request.is_object()) {
    return core::fail("invalid type: " + core::json_type_text(request) +
                      ", expected internally tagged enum BrowserOperation");
  }
  auto tag = member(request, "operation");
  VELMORA_TRY(tag);
  if (!(*tag)->is_string()) {
    return core::fail("invalid type: " + core::json_type_text(**tag) + ", expected variant identifier");
  }
  const auto& name = (*tag)->get_ref<const std::string&>();
  const auto found = std::ranges::find(kOperationNames, name);
  if (found == kOperationNames.end()) return core::fail(core::json_detail::unknown_variant(name, kOperationNames));
  BrowserOperation operation;
  // The end check above keeps the cast in range. For example, "back" is found at index 5, which is
  // Kind::back.
  operation.kind = static_cast<Kind>(found - kOperationNames.begin());
  if (operation.kind == Kind::open || operation.kind == Kind::navigate) {
    auto url = member(request, "url");
    VELMORA_TRY(url);
    if (!(*url)->is_string()) return core::fail("invalid type: " + core::json_type_text(**url) + ", expected a string");
    // The text is taken as it is; validate_browser_url judges it when the operation is carried
    // out.
    operation.url = (*url)->get<std::string>();
  }
  if (operation.kind == Kind::open || operation.kind == Kind::bounds) {
    auto bounds = member(request, "bounds");
    VELMORA_TRY(bounds);
    auto read = core::decode_json<BrowserBounds>(**bounds);
    VELMORA_TRY(read);
    operation.bounds = *read;
  }
  return operation;
}

core::Result<void> workbench_browser_tab(const shell::AppHandle& app, const shell::Window& caller,
                                         const std::string& tab, const BrowserOperation& request) {
  VELMORA_TRY(check_tab_call(caller, tab));
  // Open goes first because its window must not exist yet, while the other operations start from
  // an existing one.
  if (request.kind == Kind::open) return open_tab(app, caller, tab, request);

  const std::string label = tab_label(tab);
  auto& desktop = app.desktop();
  auto window = desktop.window(label);
  if (!window) {
    // Hiding or closing a tab that is already gone succeeds, so a repeated close does no harm; the
    // other operations report the closed tab.
    if (request.kind == Kind::hide || request.kind == Kind::close) return {};
    return core::fail(std::string(kTabClosedText));
  }
  switch (request.kind) {
    case Kind::navigate: {
      auto url = validate_browser_url(request.url);
      VELMORA_TRY(url);
      return with_tab_web_view(desktop, label, [&](platform::WebView& web_view) {
        return web_view_step(web_view.load(url->href()));
      });
    }
    case Kind::bounds: {
      // check_tab_call has shown that the caller is the main window, so this is the same scale
      // that open uses.
      auto scale = caller.scale_factor();
      VELMORA_TRY(scale);
      return apply_child_webview_bounds(*window, caller, request.bounds, *scale);
    }
    case Kind::hide: return hide_child_webview(*window);
    case Kind::close: {
      auto closed = window->close();
      VELMORA_TRY(closed);
      return {};
    }
    case Kind::back:
    case Kind::forward: {
      const auto step = request.kind == Kind::back ? platform::TabHistoryStep::Back : platform::TabHistoryStep::Forward;
      // This goes through the controller, and only a failure to reach it is reported, not whether
      // the history had a page to step to.
      return desktop.with_webview(label, [step](platform::WebViewController& controller) {
        platform::step_workbench_tab_history(controller, step);
      });
    }
    case Kind::reload:
      return with_tab_web_view(desktop, label, [](platform::WebView& web_view) { return web_view_step(web_view.reload()); });
    // Already handled before the lookup; listed so that the switch names every kind.
    case Kind::open: break;
  }
  return {};
}

}  // namespace velmora::workbench
