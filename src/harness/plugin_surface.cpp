#include "harness/plugin_surface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "commands/arm.hpp"
#include "core/json/messages.hpp"
#include "core/json/write.hpp"
#include "core/percent.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/web_view_hooks.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/desktop.hpp"
#include "shell/window.hpp"
#include "workbench/browser_bounds.hpp"

namespace velmora::harness {
namespace {

constexpr std::string_view kLaunchPath = "/davore-plugin-launch";
constexpr std::size_t kTicketLength = 43;
constexpr std::size_t kMaxEntryIdLength = 128;
const std::string kSurfaceClosedText = "插件界面已经关闭";

bool ticket_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }
bool entry_id_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '-' || c == '.' || c == '/' || c == ':' ||
         c == '_';
}

bool same_origin(const core::Url& a, const core::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

// Runs `step` with the surface's web view on the event loop; nothing when
// the step never ran there.
std::optional<std::expected<void, std::string>> on_web_view(
    shell::Desktop& desktop, const std::function<std::expected<void, std::string>(platform::WebView&)>& step) {
  std::optional<std::expected<void, std::string>> outcome;
  const auto ran = desktop.with_webview(kPluginSurfaceLabel, [&](platform::WebViewController& controller) {
    auto web_view = controller.core_web_view();
    if (!web_view) {
      outcome = std::unexpected(platform::web_view_error_text(web_view.error()));
    } else if (!*web_view) {
      outcome = std::unexpected(platform::web_view_error_text({0}));
    } else {
      outcome = step(**web_view);
    }
  });
  if (!ran) return std::expected<void, std::string>(std::unexpected(ran.error()));
  return outcome;
}

std::expected<void, std::string> web_view_step(platform::WebViewResult<void> done) {
  if (!done) return std::unexpected(platform::web_view_error_text(done.error()));
  return {};
}

core::Result<void> build_surface(const shell::AppHandle& app, const core::Url& launch) {
  const auto data_folder = shell::resolve_app_data_dir(app) / kPluginSurfaceDataFolder;
  std::error_code ec = platform::create_private_directories(data_folder);
  if (ec) return core::fail(platform::os_error_text(ec));
  shell::WindowOptions options;
  options.label = std::string(kPluginSurfaceLabel);
  options.url = "about:blank";
  options.page_data_folder = data_folder.string();
  // A part of the davore's window: above it and moving with it.
  options.owner = "main";
  options.moves_with_owner = true;
  options.decorations = false;
  options.skip_taskbar = true;
  options.visible = false;
  options.focus = false;
  options.shadow = false;
  VELMORA_TRY(app.desktop().create_window(std::move(options)));
  auto filters = on_web_view(app.desktop(), [&](platform::WebView& web_view) -> std::expected<void, std::string> {
    auto navigation = web_view.set_navigation_filter([launch](const std::string& target) {
      return plugin_surface_may_navigate(launch, target);
    });
    if (!navigation) return web_view_step(navigation);
    return web_view_step(web_view.set_new_window_filter([](const std::string&, bool) { return false; }));
  });
  if (!filters || !*filters) return core::fail(filters ? filters->error() : std::string("无法隔离插件界面"));
  return {};
}

// Isolation and the first navigation; a surface that fails them is closed.
core::Result<void> isolate_and_load(shell::Desktop& desktop, const std::string& url) {
  std::optional<std::expected<void, std::string>> isolated;
  const auto ran = desktop.with_webview(kPluginSurfaceLabel, [&](platform::WebViewController& controller) {
    isolated = platform::isolate_plugin_surface_webview(controller);
  });
  VELMORA_TRY(ran);
  if (!isolated) return core::fail(std::string("无法隔离插件界面"));
  if (!*isolated) return core::fail(std::move(isolated->error()));
  auto loaded = on_web_view(desktop, [&](platform::WebView& web_view) { return web_view_step(web_view.load(url)); });
  if (!loaded) return core::fail(std::string("无法隔离插件界面"));
  if (!*loaded) return core::fail(std::move(loaded->error()));
  return {};
}

core::Result<void> run_in_surface(shell::Desktop& desktop, std::string script) {
  auto ran = on_web_view(desktop, [&](platform::WebView& web_view) {
    return web_view_step(web_view.execute_script(std::move(script)));
  });
  if (!ran) return core::fail(kSurfaceClosedText);
  if (!*ran) return core::fail(std::move(ran->error()));
  return {};
}

std::string plugin_event_script(std::string_view event, const core::Json& detail) {
  return "window.dispatchEvent(new CustomEvent('" + std::string(event) + "', {detail:" + core::write_json(detail) +
         "}))";
}

// The request argument's own checks, worded like the argument reader's.
struct SurfaceOperation {
  std::string operation;
  const core::Json* request = nullptr;
};

core::Result<const core::Json*> field(const commands::Arm& arm, const core::Json& request, const char* key) {
  const auto found = request.find(key);
  if (found == request.end()) return core::fail(arm.invalid_argument_text("request", core::json_detail::missing_field(key)));
  return &*found;
}

std::string wrong_type(const commands::Arm& arm, const core::Json& value, std::string_view expected) {
  return arm.invalid_argument_text("request",
                                   "invalid type: " + core::json_type_text(value) + ", expected " + std::string(expected));
}

core::Result<workbench::BrowserBounds> read_bounds(const commands::Arm& arm, const core::Json& request) {
  auto bounds = field(arm, request, "bounds");
  VELMORA_TRY(bounds);
  if (!(*bounds)->is_object()) return core::fail(wrong_type(arm, **bounds, "struct BrowserBounds"));
  workbench::BrowserBounds read;
  for (const auto& [key, slot] : {std::pair{"x", &read.x}, std::pair{"y", &read.y}, std::pair{"width", &read.width},
                                  std::pair{"height", &read.height}}) {
    auto value = field(arm, **bounds, key);
    VELMORA_TRY(value);
    if (!(*value)->is_number()) return core::fail(wrong_type(arm, **value, "f64"));
    *slot = (*value)->get<double>();
  }
  return read;
}

}  // namespace

core::Result<core::Url> check_plugin_launch_url(std::string_view text) {
  const auto invalid = [] { return core::fail(std::string(kInvalidLaunchUrlText)); };
  auto url = core::parse_url(text);
  if (!url) return invalid();
  // A port equal to http's default is dropped by the parser, so it counts as missing.
  if (url->scheme != "http" || url->host != "127.0.0.1" || !url->port || url->has_credentials() || url->fragment ||
      url->path != kLaunchPath || !url->query) {
    return invalid();
  }
  const auto pairs = core::form_urldecode(*url->query);
  if (pairs.size() != 1 || pairs[0].first != "ticket" || pairs[0].second.size() != kTicketLength ||
      !std::ranges::all_of(pairs[0].second, ticket_char)) {
    return invalid();
  }
  return std::move(*url);
}

bool plugin_surface_may_navigate(const core::Url& launch, std::string_view target) {
  if (target == "about:blank") return true;
  auto url = core::parse_url(target);
  return url && same_origin(launch, *url);
}

core::Result<void> open_plugin_surface(const shell::AppHandle& app, const core::Json& result) {
  const auto member = result.is_object() ? result.find("url") : result.end();
  if (!result.is_object() || member == result.end() || !member->is_string()) {
    return core::fail(std::string("未收到插件界面地址"));
  }
  auto launch = check_plugin_launch_url(member->get_ref<const std::string&>());
  VELMORA_TRY(launch);
  auto& desktop = app.desktop();
  if (auto existing = desktop.window(kPluginSurfaceLabel)) {
    if (auto closed = existing->destroy(); !closed) return closed;
  }
  if (!desktop.window("main")) return core::fail(std::string("主窗口已经关闭"));
  if (auto built = build_surface(app, *launch); !built) {
    if (auto half = desktop.window(kPluginSurfaceLabel)) (void)half->destroy();
    return built;
  }
  if (auto ready = isolate_and_load(desktop, member->get<std::string>()); !ready) {
    if (auto surface = desktop.window(kPluginSurfaceLabel)) (void)surface->destroy();
    return ready;
  }
  return {};
}

core::Result<void> workbench_plugin_surface(const shell::AppHandle& app, const shell::Window& window,
                                            const commands::Arm& arm, const core::Json& request) {
  static constexpr std::string_view kOperations[] = {"select", "theme", "bounds", "hide", "close"};
  if (!request.is_object()) return core::fail(wrong_type(arm, request, "internally tagged enum PluginSurfaceOperation"));
  auto tag = field(arm, request, "operation");
  VELMORA_TRY(tag);
  if (!(*tag)->is_string()) return core::fail(wrong_type(arm, **tag, "variant identifier"));
  const std::string operation = (*tag)->get<std::string>();
  if (std::ranges::find(kOperations, operation) == std::end(kOperations)) {
    return core::fail(arm.invalid_argument_text("request", core::json_detail::unknown_variant(operation, kOperations)));
  }
  // The request's own members are read before anything else is looked at.
  std::string select_id;
  core::Json theme;
  workbench::BrowserBounds bounds;
  if (operation == "select") {
    auto id = field(arm, request, "id");
    VELMORA_TRY(id);
    if (!(*id)->is_string()) return core::fail(wrong_type(arm, **id, "a string"));
    select_id = (*id)->get<std::string>();
  } else if (operation == "theme") {
    auto dark = field(arm, request, "dark");
    VELMORA_TRY(dark);
    if (!(*dark)->is_boolean()) return core::fail(wrong_type(arm, **dark, "a boolean"));
    const auto theme_id = request.find("themeId");
    if (theme_id != request.end() && !theme_id->is_null() && !theme_id->is_string()) {
      return core::fail(wrong_type(arm, *theme_id, "a string"));
    }
    theme = core::Json{{"mode", (*dark)->get<bool>() ? "dark" : "light"},
                       {"themeId", theme_id == request.end() ? core::Json() : *theme_id}};
  } else if (operation == "bounds") {
    auto read = read_bounds(arm, request);
    VELMORA_TRY(read);
    bounds = *read;
  }

  if (window.label() != "main") return core::fail(std::string("无效的插件界面请求"));
  auto surface = app.desktop().window(kPluginSurfaceLabel);
  if (!surface) {
    if (operation == "hide" || operation == "close") return {};
    return core::fail(kSurfaceClosedText);
  }
  if (operation == "select") {
    if (select_id.empty() || select_id.size() > kMaxEntryIdLength || !std::ranges::all_of(select_id, entry_id_char)) {
      return core::fail(std::string("无效的插件入口"));
    }
    return run_in_surface(app.desktop(), plugin_event_script("davore-plugin-select", core::Json(select_id)));
  }
  if (operation == "theme") return run_in_surface(app.desktop(), plugin_event_script("davore-plugin-theme", theme));
  if (operation == "bounds") {
    auto scale = window.scale_factor();
    VELMORA_TRY(scale);
    return workbench::apply_child_webview_bounds(*surface, window, bounds, *scale);
  }
  if (operation == "hide") return workbench::hide_child_webview(*surface);
  return surface->destroy();
}

}  // namespace velmora::harness
