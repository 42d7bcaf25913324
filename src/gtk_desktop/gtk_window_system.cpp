// The window system of the GTK desktop: the virtual desktop's model (labels,
// handlers, flags, the window events it raises) kept in step with the real
// windows. Each operation asks the display first and answers what the
// display did; geometry is read back from it, so a move the window system
// refused is reported as a failure, never as done.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "gtk_desktop/gtk_screen.hpp"
#include "gtk_desktop/gtk_window_system.hpp"
#include "gtk_desktop/page_address.hpp"
#include "gtk_desktop/gtk_browser_tab.hpp"
#include "gtk_desktop/gtk_web_view.hpp"

namespace velmora::gtk_desktop {
namespace {

using shell::PhysicalRect;
using shell::WindowState;

core::Result<void> native_result(const std::string& error) {
  if (error.empty()) return {};
  return core::fail(error);
}

NativeRect native_rect(PhysicalRect rect) {
  return {rect.position.x, rect.position.y, static_cast<std::int32_t>(rect.size.width),
          static_cast<std::int32_t>(rect.size.height)};
}

PhysicalRect physical_rect(NativeRect rect) {
  return {{rect.x, rect.y},
          {static_cast<std::uint32_t>(std::max(rect.width, 0)), static_cast<std::uint32_t>(std::max(rect.height, 0))}};
}

// The display's monitors, each showing what the screen shows there.
std::vector<shell::Monitor> shell_monitors(NativeWindows& native) {
  std::vector<shell::Monitor> monitors;
  for (const NativeMonitor& one : native.monitors()) {
    monitors.push_back(shell::Monitor{one.name, physical_rect(one.bounds), physical_rect(one.work_area),
                                      one.scale_factor, screen_pixels(native, one.bounds)});
  }
  return monitors;
}

NativeWindowEdge native_edge(shell::ResizeDirection direction) {
  using shell::ResizeDirection;
  switch (direction) {
    case ResizeDirection::East: return NativeWindowEdge::East;
    case ResizeDirection::North: return NativeWindowEdge::North;
    case ResizeDirection::NorthEast: return NativeWindowEdge::NorthEast;
    case ResizeDirection::NorthWest: return NativeWindowEdge::NorthWest;
    case ResizeDirection::South: return NativeWindowEdge::South;
    case ResizeDirection::SouthEast: return NativeWindowEdge::SouthEast;
    case ResizeDirection::SouthWest: return NativeWindowEdge::SouthWest;
    case ResizeDirection::West: return NativeWindowEdge::West;
  }
  return NativeWindowEdge::East;
}

std::string placement_refused_text(PhysicalRect wanted, PhysicalRect actual) {
  return "the window system did not place the window at " + std::to_string(wanted.position.x) + "," +
         std::to_string(wanted.position.y) + " " + std::to_string(wanted.size.width) + "x" +
         std::to_string(wanted.size.height) + "; it is at " + std::to_string(actual.position.x) + "," +
         std::to_string(actual.position.y) + " " + std::to_string(actual.size.width) + "x" +
         std::to_string(actual.size.height);
}

class GtkWindowSystem final : public shell::VirtualDesktop {
 public:
  GtkWindowSystem(NativeWindows& native, std::function<void(const std::string&)> window_created,
                  std::function<void(const std::string&)> window_destroyed)
      : VirtualDesktop(shell_monitors(native)),
        native_(native),
        keyboard_(display_keyboard(native)),
        window_created_(std::move(window_created)),
        window_destroyed_(std::move(window_destroyed)) {}

  // Its windows go with it, and with them every event that could still
  // reach it from the display.
  ~GtkWindowSystem() override {
    for (const std::string& label : labels()) (void)native_.destroy(label);
  }

  void attach(shell::NativeChangeSink sink) override { sink_ = std::move(sink); }

  // On the GTK thread: something happened to a window on the display.
  void native_event(const std::string& label, const NativeWindowEvent& event) {
    if (!sink_) return;
    sink_([this, label, event](shell::VirtualDesktop&) { apply_native_event(label, event); });
  }

  bool shows_web_pages() const override { return true; }

  std::shared_ptr<platform::WebViewController> make_webview(std::string_view label) override {
    if (auto tab = tabs_.find(label); tab != tabs_.end()) return tab->second;
    auto view = std::make_shared<GtkWebView>(native_, std::string(label));
    webviews_[std::string(label)] = view;
    return view;
  }

  shell::PhysicalPosition cursor() const override {
    if (auto at = native_.cursor_position()) return {at->first, at->second};
    return VirtualDesktop::cursor();
  }

  std::vector<std::string> z_order() const override {
    std::vector<std::string> order = native_.stacking_order();
    // Hidden windows are not in the display's stacking order: they follow,
    // in the model's order.
    for (const std::string& label : VirtualDesktop::z_order()) {
      if (std::ranges::find(order, label) == order.end()) order.push_back(label);
    }
    return order;
  }

  core::Result<void> create(const shell::WindowOptions& options) override {
    VELMORA_TRY(VirtualDesktop::create(options));
    auto state = VirtualDesktop::state(options.label);
    VELMORA_TRY(state);
    const double scale = state->size.width ? *scale_factor(options.label) : 1.0;
    NativeWindowSpec spec{
        .label = options.label,
        .url = page_address(options.label, options.url),
        .title = options.title,
        .rect = native_rect(state->rect()),
        .min_width = options.min_size ? static_cast<std::int32_t>(options.min_size->width * scale) : 0,
        .min_height = options.min_size ? static_cast<std::int32_t>(options.min_size->height * scale) : 0,
        .visible = options.visible,
        .focus = options.focus,
        .resizable = options.resizable,
        .decorations = options.decorations,
        .always_on_top = options.always_on_top,
        .skip_taskbar = options.skip_taskbar,
        .transparent = options.transparent,
        .fullscreen = options.fullscreen,
        .data_folder = options.page_data_folder.value_or(""),
        .owner = options.owner.value_or(""),
        .part_of_owner = options.moves_with_owner,
        .unfocused_corner_margins = {},
    };
    if (const auto& margins = options.unfocused_corner_margins) {
      spec.unfocused_corner_margins = std::pair{static_cast<std::int32_t>(std::lround(margins->width * scale)),
                                                static_cast<std::int32_t>(std::lround(margins->height * scale))};
    }
    if (options.moves_with_owner && options.owner) followers_[options.label] = *options.owner;
    if (options.web_data_folder) return create_browser_tab(std::move(spec), options);
    if (auto made = native_.create(spec); !made.empty()) {
      followers_.erase(options.label);
      (void)VirtualDesktop::destroy(options.label);
      return core::fail(made);
    }
    if (!options.visible && options.position) promise(options.label, state->rect(), NativePlacement::Both);
    window_created_(options.label);
    return {};
  }

  core::Result<WindowState> state(std::string_view label) const override {
    auto state = VirtualDesktop::state(label);
    VELMORA_TRY(state);
    const std::string name(label);
    if (auto rect = native_.geometry(name)) {
      state->position = {rect->x, rect->y};
      state->size = physical_rect(*rect).size;
    }
    if (const std::uint64_t id = native_.native_id(name)) state->native_handle = id;
    state->position_unknown = native_.position_unknown(name);
    return state;
  }

  // Shown where the window system put it; a placement made while hidden
  // that it did not carry out is the answer (the window shows all the same).
  // A window the window system holds minimized keeps its placement's
  // answer until it is restored.
  core::Result<void> show(std::string_view label) override {
    VELMORA_TRY(native_result(native_.set_visible(std::string(label), true)));
    VELMORA_TRY(VirtualDesktop::show(label));
    if (native_.minimized(std::string(label))) return {};
    return keep_promise(label);
  }

  core::Result<void> hide(std::string_view label) override {
    VELMORA_TRY(native_result(native_.set_visible(std::string(label), false)));
    return VirtualDesktop::hide(label);
  }

  core::Result<void> focus(std::string_view label) override {
    VELMORA_TRY(native_result(native_.focus(std::string(label))));
    return VirtualDesktop::focus(label);
  }

  core::Result<void> minimize(std::string_view label) override {
    VELMORA_TRY(native_result(native_.set_minimized(std::string(label), true)));
    return VirtualDesktop::minimize(label);
  }

  // Restored, the window is placed as it was asked while minimized.
  core::Result<void> unminimize(std::string_view label) override {
    VELMORA_TRY(native_result(native_.set_minimized(std::string(label), false)));
    VELMORA_TRY(VirtualDesktop::unminimize(label));
    return keep_promise(label);
  }

  core::Result<void> maximize(std::string_view label) override {
    VELMORA_TRY(native_result(native_.set_maximized(std::string(label), true)));
    return VirtualDesktop::maximize(label);
  }

  core::Result<void> unmaximize(std::string_view label) override {
    VELMORA_TRY(native_result(native_.set_maximized(std::string(label), false)));
    return VirtualDesktop::unmaximize(label);
  }

  core::Result<void> destroy(std::string_view label) override {
    const std::string name(label);
    VELMORA_TRY(native_result(native_.destroy(name)));
    window_destroyed_(name);
    webviews_.erase(name);
    tabs_.erase(name);
    followers_.erase(name);
    reported_at_.erase(name);
    promised_.erase(name);
    return VirtualDesktop::destroy(label);
  }

  core::Result<void> center(std::string_view label) override {
    VELMORA_TRY(VirtualDesktop::center(label));
    return place_as_model(label, NativePlacement::Position);
  }

  core::Result<void> set_position(std::string_view label, shell::PhysicalPosition position) override {
    VELMORA_TRY(VirtualDesktop::set_position(label, position));
    return place_as_model(label, NativePlacement::Position);
  }

  core::Result<void> set_size(std::string_view label, shell::PhysicalSize size) override {
    VELMORA_TRY(VirtualDesktop::set_size(label, size));
    return place_as_model(label, NativePlacement::Size);
  }

  core::Result<void> set_outer_rect(std::string_view label, PhysicalRect rect) override {
    VELMORA_TRY(VirtualDesktop::set_outer_rect(label, rect));
    return place_as_model(label, NativePlacement::Both);
  }

  core::Result<void> set_min_size(std::string_view label, std::optional<shell::LogicalSize> size) override {
    VELMORA_TRY(VirtualDesktop::set_min_size(label, size));
    auto scale = scale_factor(label);
    VELMORA_TRY(scale);
    VELMORA_TRY(native_result(native_.set_min_size(
        std::string(label), size ? static_cast<std::int32_t>(size->width * *scale) : 0,
        size ? static_cast<std::int32_t>(size->height * *scale) : 0)));
    return place_as_model(label, NativePlacement::Size);
  }

  core::Result<void> set_region(std::string_view label, std::optional<shell::RoundedRegion> region) override {
    VELMORA_TRY(native_result(region ? native_.set_rounded_region(std::string(label), region->width, region->height,
                                                                  region->ellipse)
                                     : native_.set_rounded_region(std::string(label), 0, 0, -1)));
    return VirtualDesktop::set_region(label, region);
  }

  core::Result<void> set_title(std::string_view label, std::string title) override {
    VELMORA_TRY(native_result(native_.set_title(std::string(label), title)));
    return VirtualDesktop::set_title(label, std::move(title));
  }

  core::Result<void> set_flag(std::string_view label, bool WindowState::*flag, bool value) override {
    const std::string name(label);
    std::string error;
    if (flag == &WindowState::always_on_top) error = native_.set_always_on_top(name, value);
    if (flag == &WindowState::skip_taskbar) error = native_.set_skip_taskbar(name, value);
    if (flag == &WindowState::resizable) error = native_.set_resizable(name, value);
    if (flag == &WindowState::decorations) error = native_.set_decorations(name, value);
    if (flag == &WindowState::ignore_cursor_events) error = native_.set_pass_through(name, value);
    if (flag == &WindowState::focusable) error = native_.set_focusable(name, value);
    VELMORA_TRY(native_result(error));
    return VirtualDesktop::set_flag(label, flag, value);
  }

  // --- the pointer's move of a window, the desktop's keyboard
  core::Result<void> start_move_drag(std::string_view label) override {
    if (!contains(label)) return core::fail(std::string(shell::window_not_found_text));
    return native_result(native_.begin_move_drag(std::string(label)));
  }
  core::Result<void> start_resize_drag(std::string_view label, shell::ResizeDirection direction) override {
    if (!contains(label)) return core::fail(std::string(shell::window_not_found_text));
    return native_result(native_.begin_resize_drag(std::string(label), native_edge(direction)));
  }
  std::shared_ptr<platform::RawKeyboardInput> keyboard_input() const override { return keyboard_; }

  core::Result<void> toggle_developer_tools(std::string_view label) override {
    if (!contains(label)) return core::fail(std::string(shell::window_not_found_text));
    return native_result(native_.toggle_developer_tools(std::string(label)));
  }
  core::Result<void> set_page_background(std::string_view label, std::optional<platform::Rgba> color) override {
    if (!contains(label)) return core::fail(std::string(shell::window_not_found_text));
    std::optional<NativeColor> native;
    if (color) native = NativeColor{color->r, color->g, color->b, color->a};
    return native_result(native_.set_page_background(std::string(label), native));
  }

 private:
  // A window for outside web pages, its first address as given; WebKit's
  // reports of its loads reach its web view on the event loop.
  core::Result<void> create_browser_tab(NativeWindowSpec spec, const shell::WindowOptions& options) {
    spec.url = options.url;
    auto tab = std::make_shared<GtkBrowserTab>(native_, options.label);
    auto report = [this, label = options.label](const NativeTabNavigation& navigation) {
      if (!sink_) return;
      sink_([this, label, navigation](shell::VirtualDesktop&) {
        if (auto found = tabs_.find(label); found != tabs_.end()) found->second->deliver(navigation);
      });
    };
    if (auto made = native_.create_browser_tab(spec, tab->native_tab(*options.web_data_folder, report)); !made.empty()) {
      followers_.erase(options.label);
      (void)VirtualDesktop::destroy(options.label);
      return core::fail(made);
    }
    // Not linked to the application: no event or answer is ever sent into
    // an outside page.
    tabs_[options.label] = std::move(tab);
    return {};
  }

  // Asks the display for the model's geometry of `label`; the model follows
  // where the display put the window. The operation fails when the display
  // did not carry out the `asked` parts; the window manager may change the
  // others (it keeps a grown window on the screen), which the caller's next
  // step, with its own clamp, then finds as they are. A hidden window is
  // placed when it shows: show() reads it back then; one the window system
  // holds minimized, as it is restored: unminimize() reads it back.
  core::Result<void> place_as_model(std::string_view label, NativePlacement asked) {
    const std::string name(label);
    auto wanted = VirtualDesktop::state(label);
    VELMORA_TRY(wanted);
    std::string error;
    const std::optional<NativeRect> actual = native_.place(name, native_rect(wanted->rect()), asked, error);
    VELMORA_TRY(native_result(error));
    if (!wanted->visible || native_.minimized(name)) promise(name, wanted->rect(), asked);
    return answer_placement(label, wanted->rect(), asked, actual);
  }

  // The answer to a placement of `label` at `wanted`, where the display
  // shows the window (`actual`); the model follows the display.
  core::Result<void> answer_placement(std::string_view label, PhysicalRect wanted, NativePlacement asked,
                                      const std::optional<NativeRect>& actual) {
    const NativeRect rect = native_rect(wanted);
    if (!actual || *actual == rect) return {};
    (void)VirtualDesktop::set_outer_rect(label, physical_rect(*actual));
    if (placed_as_asked(*actual, rect, asked)) return {};
    return core::fail(placement_refused_text(wanted, physical_rect(*actual)));
  }

  // A placement of a hidden window, checked when it shows; later ones add
  // the parts they ask for.
  void promise(const std::string& label, PhysicalRect wanted, NativePlacement asked) {
    const auto [made, fresh] = promised_.try_emplace(label, Promise{wanted, asked});
    if (fresh) return;
    made->second.wanted = wanted;
    if (made->second.asked != asked) made->second.asked = NativePlacement::Both;
  }

  // The placement promised while `label` was hidden, read back now that it
  // shows, as a shown window's is when it is made.
  core::Result<void> keep_promise(std::string_view label) {
    const auto promised = promised_.find(label);
    if (promised == promised_.end()) return {};
    const Promise made = promised->second;
    promised_.erase(promised);
    std::string error;
    const auto actual = native_.read_back(std::string(label), native_rect(made.wanted), made.asked, error);
    VELMORA_TRY(native_result(error));
    return answer_placement(label, made.wanted, made.asked, actual);
  }

  // The windows that are parts of `owner` move as far as it moved.
  void move_followers(const std::string& owner, std::int32_t dx, std::int32_t dy) {
    if (dx == 0 && dy == 0) return;
    for (const auto& [label, followed] : followers_) {
      if (followed != owner) continue;
      auto state = VirtualDesktop::state(label);
      if (!state) continue;
      (void)set_position(label, {shell::saturate_coordinate(std::int64_t{state->position.x} + dx),
                                 shell::saturate_coordinate(std::int64_t{state->position.y} + dy)});
    }
  }

  // On the event loop.
  void apply_native_event(const std::string& label, const NativeWindowEvent& event) {
    // Captures and the snip window use the monitors as they are now.
    if (event.kind == NativeWindowEventKind::MonitorsChanged) return set_monitors(shell_monitors(native_));
    if (!contains(label)) return;
    switch (event.kind) {
      case NativeWindowEventKind::CloseRequested:
        (void)close(label);
        break;
      case NativeWindowEventKind::Configured: {
        (void)VirtualDesktop::set_outer_rect(label, physical_rect(event.rect));
        // Measured from where the display last showed the owner: the model
        // may have its new place already (a move the program asked for).
        const auto last = reported_at_.find(label);
        if (last != reported_at_.end()) {
          move_followers(label, event.rect.x - last->second.first, event.rect.y - last->second.second);
        }
        reported_at_[label] = {event.rect.x, event.rect.y};
        break;
      }
      case NativeWindowEventKind::WebProcessFailed:
        if (auto view = webviews_.find(label); view != webviews_.end()) view->second->process_failed(event.process_end);
        break;
      case NativeWindowEventKind::NavigationStarting:
      case NativeWindowEventKind::NavigationCompleted:
      case NativeWindowEventKind::NewWindowRequested:
      case NativeWindowEventKind::SourceChanged:
        if (auto view = webviews_.find(label); view != webviews_.end()) view->second->page_event(event);
        break;
      case NativeWindowEventKind::MonitorsChanged:
        break;
    }
  }

  NativeWindows& native_;
  std::shared_ptr<platform::RawKeyboardInput> keyboard_;
  std::function<void(const std::string&)> window_created_;
  std::function<void(const std::string&)> window_destroyed_;
  shell::NativeChangeSink sink_;
  // Touched on the event loop only.
  std::map<std::string, std::shared_ptr<GtkWebView>, std::less<>> webviews_;
  std::map<std::string, std::shared_ptr<GtkBrowserTab>, std::less<>> tabs_;
  // Windows that move with their owner: label to the owner's label.
  std::map<std::string, std::string, std::less<>> followers_;
  // Where the display last reported each window (physical pixels).
  std::map<std::string, std::pair<std::int32_t, std::int32_t>, std::less<>> reported_at_;
  // Placements of hidden windows, by label, until each shows.
  struct Promise {
    PhysicalRect wanted;
    NativePlacement asked = NativePlacement::Both;
  };
  std::map<std::string, Promise, std::less<>> promised_;
};

}  // namespace

GtkWindowSystemParts make_gtk_window_system(NativeWindows& native,
                                            std::function<void(const std::string&)> window_created,
                                            std::function<void(const std::string&)> window_destroyed) {
  auto system = std::make_unique<GtkWindowSystem>(native, std::move(window_created), std::move(window_destroyed));
  GtkWindowSystem* raw = system.get();
  return {std::move(system),
          [raw](const std::string& label, const NativeWindowEvent& event) { raw->native_event(label, event); }};
}

}  // namespace velmora::gtk_desktop
