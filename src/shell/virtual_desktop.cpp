/*
 * Keeps the windows as records in a map by label; an operation finds its record, changes the state
 * there and answers with a failure when the label is unknown. Changes of place or size are
 * compared with the rectangle and scale from before, and the differences are queued as events,
 * which wait in pending_events_ until take_events hands them over. A window's scale is not stored
 * but worked out from the monitor nearest its centre. One counter, counter_, gives native handles,
 * creation order and stacking order, so its values must only grow.
 */
#include "core/result.hpp"
#include "shell/event_loop.hpp"
#include "shell/virtual_desktop.hpp"

#include <algorithm>
#include <utility>

namespace velmora::shell {
namespace {

core::Result<void> not_found() { return core::fail(std::string(window_not_found_text)); }

// The sizes are subtracted as doubles, so a window larger than the area gets a negative offset:
// 800 wide in 1920 starts 560 from the left edge, 1000 wide in 800 starts at -100.
PhysicalPosition centred_in(PhysicalRect area, PhysicalSize size) {
  return {to_coordinate(area.position.x + (static_cast<double>(area.size.width) - size.width) / 2.0),
          to_coordinate(area.position.y + (static_cast<double>(area.size.height) - size.height) / 2.0)};
}

}  // namespace

VirtualDesktop::VirtualDesktop(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {
  // The pointer starts in the middle of the primary monitor.
  if (!monitors_.empty()) cursor_ = monitors_.front().bounds.centre();
}

// The first monitor of the list counts as the primary one. Windows and cursor keep their
// coordinates, and the next scale lookup already uses the new list.
void VirtualDesktop::set_monitors(std::vector<Monitor> monitors) {
  check_loop_role("set_monitors");
  monitors_ = std::move(monitors);
}

std::optional<Monitor> VirtualDesktop::primary_monitor() const {
  check_loop_role("primary_monitor");
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

// Unlike monitor_for there is no nearest match: a point in a gap between monitors gives nothing.
// Where monitors overlap, the earlier in the list wins.
std::optional<Monitor> VirtualDesktop::monitor_from_point(PhysicalPosition point) const {
  check_loop_role("monitor_from_point");
  for (const Monitor& monitor : monitors_) {
    if (monitor.bounds.contains(point)) return monitor;
  }
  return std::nullopt;
}

// Null only when there are no monitors. The pointer leads into monitors_, so it must not be kept
// across set_monitors.
const Monitor* VirtualDesktop::monitor_for(PhysicalRect rect) const {
  const PhysicalPosition centre = rect.centre();
  const Monitor* nearest = nullptr;
  double best = 0;
  for (const Monitor& monitor : monitors_) {
    const double distance = monitor.bounds.distance_squared(centre);
    // `best` starts at 0, which no squared distance is below, so the null test is what lets the
    // first monitor in. The strict comparison keeps the earlier monitor on a tie.
    if (!nearest || distance < best) {
      nearest = &monitor;
      best = distance;
    }
  }
  return nearest;
}

double VirtualDesktop::scale_for(PhysicalRect rect) const {
  const Monitor* monitor = monitor_for(rect);
  return monitor ? monitor->scale_factor : 1.0;
}

// The map's transparent comparison finds a string_view without building a string. A record stays
// at its address while other windows come and go, so the pointer holds until this window is
// erased.
VirtualDesktop::Record* VirtualDesktop::find(std::string_view label) {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

const VirtualDesktop::Record* VirtualDesktop::find(std::string_view label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

// The highest raised_at is frontmost. Each raise takes a fresh counter value, so two windows
// cannot tie.
void VirtualDesktop::raise(Record& record) { record.raised_at = ++counter_; }

// Queues a copy of the handlers and of the geometry as it is now, so later changes to the record
// do not alter the event. With no handlers nothing is queued, and a handler added later does not
// hear of it. Only a ScaleFactorChanged event carries a measured scale; the other kinds leave the
// default 1.0.
void VirtualDesktop::raise_event(const Record& record, WindowEventKind kind, double scale) {
  if (record.event_handlers.empty()) return;
  pending_events_.push_back(
      PendingEvent{record.event_handlers, WindowEvent{kind, record.state.position, record.state.size, scale}});
}

// Call it after the record holds its final geometry, with `before` and `scale_before` read ahead
// of the change. A window moved from a monitor at 1.0 to one at 2.0 raises Moved and then
// ScaleFactorChanged with 2.0, but no Resized, as its physical size stayed the same.
void VirtualDesktop::raise_geometry_events(const Record& record, PhysicalRect before, double scale_before) {
  if (record.state.position != before.position) raise_event(record, WindowEventKind::Moved);
  if (record.state.size != before.size) raise_event(record, WindowEventKind::Resized);
  const double scale_after = scale_for(record.state.rect());
  if (scale_after != scale_before) raise_event(record, WindowEventKind::ScaleFactorChanged, scale_after);
}

std::vector<VirtualDesktop::PendingEvent> VirtualDesktop::take_events() {
  check_loop_role("take_events");
  // The exchange leaves an empty queue behind, so each event is handed out once, and events raised
  // while these are delivered gather for the next call.
  return std::exchange(pending_events_, {});
}

// The minimum is logical, so it is converted at the window's present scale. Each side only grows,
// on its own: a minimum of 400x300 at scale 2.0 is 800x600, which turns a 1000x500 window into
// 1000x600.
void VirtualDesktop::apply_min_size(Record& record) {
  if (!record.state.min_size) return;
  const PhysicalSize min = to_physical(*record.state.min_size, scale_for(record.state.rect()));
  record.state.size.width = std::max(record.state.size.width, min.width);
  record.state.size.height = std::max(record.state.size.height, min.height);
}

// Both refusals come before any change, so a failed create leaves the model as it was. Without
// monitors the scale is 1.0 and the work area is empty. No event is raised, since a new record has
// no handlers yet.
core::Result<void> VirtualDesktop::create(const WindowOptions& options) {
  check_loop_role("create");
  if (windows_.contains(options.label)) {
    return core::fail("a window with label `" + options.label + "` already exists");
  }
  if (options.web_data_folder && !shows_web_pages()) return core::fail(std::string(kNoWebPagesText));
  const std::optional<Monitor> primary = primary_monitor();
  const double scale = primary ? primary->scale_factor : 1.0;
  const PhysicalRect work_area = primary ? primary->work_area : PhysicalRect{};

  Record record;
  WindowState& state = record.state;
  state.label = options.label;
  state.title = options.title;
  state.url = options.url;
  state.size = to_physical(options.size, scale);
  state.min_size = options.min_size;
  state.fullscreen = options.fullscreen;
  state.always_on_top = options.always_on_top;
  state.skip_taskbar = options.skip_taskbar;
  state.resizable = options.resizable;
  state.decorations = options.decorations;
  state.transparent = options.transparent;
  state.shadow = options.shadow;
  state.drag_drop_enabled = options.drag_drop_enabled;
  state.visible = options.visible;
  // The same number created_at receives below, so handles are unique and not 0. In a fresh model
  // the first window gets handle 1, created_at 1 and raised_at 2; a second one created right after
  // gets 3, 3 and 4.
  state.native_handle = counter_ + 1;
  // Has to come before the placement, because centring needs the final size.
  apply_min_size(record);
  // An explicit position wins over `center`; with neither, the window goes to the work area's top
  // left corner.
  if (options.position) {
    state.position = to_physical(*options.position, scale);
  } else if (options.center) {
    state.position = centred_in(work_area, state.size);
  } else {
    state.position = work_area.position;
  }
  record.created_at = ++counter_;
  raise(record);
  // `record` is moved from here, so the focus step works on the map's own copy.
  auto& placed = windows_.emplace(options.label, std::move(record)).first->second;
  if (options.visible && options.focus) {
    // Clearing every window first keeps at most one focused.
    for (auto& [label, other] : windows_) other.state.focused = false;
    placed.state.focused = true;
  }
  return {};
}

bool VirtualDesktop::contains(std::string_view label) const {
  check_loop_role("contains");
  return find(label) != nullptr;
}

std::vector<std::string> VirtualDesktop::labels() const {
  check_loop_role("labels");
  std::vector<const Record*> records;
  for (const auto& [label, record] : windows_) records.push_back(&record);
  // The map is sorted by label, so creation order has to be restored from created_at.
  std::ranges::sort(records, {}, &Record::created_at);
  std::vector<std::string> labels;
  for (const Record* record : records) labels.push_back(record->state.label);
  return labels;
}

// Hidden and minimised windows are listed too. An always-on-top window raised at 2 comes before a
// plain one raised at 9.
std::vector<std::string> VirtualDesktop::z_order() const {
  check_loop_role("z_order");
  std::vector<const Record*> records;
  for (const auto& [label, record] : windows_) records.push_back(&record);
  // Always-on-top windows stay above the others; within each band the most
  // recently raised window is in front.
  std::ranges::sort(records, [](const Record* a, const Record* b) {
    if (a->state.always_on_top != b->state.always_on_top) return a->state.always_on_top;
    return a->raised_at > b->raised_at;
  });
  std::vector<std::string> labels;
  for (const Record* record : records) labels.push_back(record->state.label);
  return labels;
}

core::Result<WindowState> VirtualDesktop::state(std::string_view label) const {
  check_loop_role("state");
  const Record* record = find(label);
  if (!record) return core::fail(std::string(window_not_found_text));
  WindowState state = record->state;
  const std::vector<std::string> order = z_order();
  // Filled in on the returned copy only, because any raise can shift it; 0 is the frontmost
  // window. z_order is virtual, so a derived window system's own order counts here.
  state.z_index = static_cast<std::uint32_t>(std::ranges::find(order, state.label) - order.begin());
  return state;
}

// Brings the window to the front even when it was already visible, but leaves the keyboard focus
// where it is.
core::Result<void> VirtualDesktop::show(std::string_view label) {
  check_loop_role("show");
  Record* record = find(label);
  if (!record) return not_found();
  record->state.visible = true;
  raise(*record);
  return {};
}

// The focus is dropped and not passed on, so afterwards no window may be focused. The place in the
// stacking order is kept.
core::Result<void> VirtualDesktop::hide(std::string_view label) {
  check_loop_role("hide");
  Record* record = find(label);
  if (!record) return not_found();
  record->state.visible = false;
  record->state.focused = false;
  return {};
}

// For a window that cannot take the focus the call still succeeds and changes nothing, so success
// does not prove that the window is focused.
core::Result<void> VirtualDesktop::focus(std::string_view label) {
  check_loop_role("focus");
  Record* record = find(label);
  if (!record) return not_found();
  // A hidden or minimised window cannot take the keyboard focus.
  if (!record->state.visible || record->state.minimized) return {};
  for (auto& [other_label, other] : windows_) other.state.focused = false;
  record->state.focused = true;
  raise(*record);
  return {};
}

// `visible` stays as it was: minimised and hidden are separate states, and focus checks both.
core::Result<void> VirtualDesktop::minimize(std::string_view label) {
  check_loop_role("minimize");
  Record* record = find(label);
  if (!record) return not_found();
  record->state.minimized = true;
  record->state.focused = false;
  return {};
}

// Neither raises nor focuses. To bring the window to the front, call focus after this and not
// before, as focus ignores a minimised window.
core::Result<void> VirtualDesktop::unminimize(std::string_view label) {
  check_loop_role("unminimize");
  Record* record = find(label);
  if (!record) return not_found();
  record->state.minimized = false;
  return {};
}

core::Result<void> VirtualDesktop::center(std::string_view label) {
  check_loop_role("center");
  Record* record = find(label);
  if (!record) return not_found();
  const PhysicalRect before = record->state.rect();
  const double scale_before = scale_for(before);
  const Monitor* monitor = monitor_for(before);
  // Centres within the work area of the monitor the window is on now. Without monitors it stays
  // put, and the comparison below finds nothing to report.
  if (monitor) record->state.position = centred_in(monitor->work_area, record->state.size);
  raise_geometry_events(*record, before, scale_before);
  return {};
}

core::Result<bool> VirtualDesktop::close(std::string_view label) {
  check_loop_role("close");
  Record* record = find(label);
  if (!record) return core::fail(std::string(window_not_found_text));
  // The handler may itself use the desktop, so call a copy and look again.
  raise_event(*record, WindowEventKind::CloseRequested);
  const CloseRequestHandler handler = record->on_close_request;
  if (handler && handler()) return false;
  // destroy is virtual, so a derived window system's own version runs here.
  VELMORA_TRY(destroy(label));
  return true;
}

core::Result<void> VirtualDesktop::destroy(std::string_view label) {
  check_loop_role("destroy");
  const auto found = windows_.find(label);
  if (found == windows_.end()) return not_found();
  // Must come before the erase, which ends the record and the handlers that raise_event copies
  // from it.
  raise_event(found->second, WindowEventKind::Destroyed);
  windows_.erase(found);
  return {};
}

// There is one such handler per window, so this replaces the previous one. An empty handler lets
// close go ahead without asking.
core::Result<void> VirtualDesktop::set_close_request_handler(std::string_view label, CloseRequestHandler handler) {
  check_loop_role("set_close_request_handler");
  Record* record = find(label);
  if (!record) return not_found();
  record->on_close_request = std::move(handler);
  return {};
}

// Handlers add up and are kept in the order they were added.
core::Result<void> VirtualDesktop::add_event_handler(std::string_view label, WindowEventHandler handler) {
  check_loop_role("add_event_handler");
  Record* record = find(label);
  if (!record) return not_found();
  record->event_handlers.push_back(std::move(handler));
  return {};
}

// Only the flag changes: position and size keep their values and no event is raised, so unmaximize
// has nothing to restore.
core::Result<void> VirtualDesktop::maximize(std::string_view label) {
  check_loop_role("maximize");
  Record* record = find(label);
  if (!record) return not_found();
  record->state.maximized = true;
  return {};
}

core::Result<void> VirtualDesktop::unmaximize(std::string_view label) {
  check_loop_role("unmaximize");
  Record* record = find(label);
  if (!record) return not_found();
  record->state.maximized = false;
  return {};
}

core::Result<void> VirtualDesktop::set_position(std::string_view label, PhysicalPosition position) {
  check_loop_role("set_position");
  Record* record = find(label);
  if (!record) return not_found();
  const PhysicalRect before = record->state.rect();
  const double scale_before = scale_for(before);
  record->state.position = position;
  raise_geometry_events(*record, before, scale_before);
  return {};
}

// Position and size are both stored before the comparison, so Moved and Resized each carry the
// final rectangle and the scale is judged once, at the new place.
core::Result<void> VirtualDesktop::set_outer_rect(std::string_view label, PhysicalRect rect) {
  check_loop_role("set_outer_rect");
  Record* record = find(label);
  if (!record) return not_found();
  const PhysicalRect before = record->state.rect();
  const double scale_before = scale_for(before);
  record->state.position = rect.position;
  record->state.size = rect.size;
  raise_geometry_events(*record, before, scale_before);
  return {};
}

// An empty `region` removes the one set before.
core::Result<void> VirtualDesktop::set_region(std::string_view label, std::optional<RoundedRegion> region) {
  check_loop_role("set_region");
  Record* record = find(label);
  if (!record) return not_found();
  record->state.region = region;
  return {};
}

core::Result<void> VirtualDesktop::set_icon_size(std::string_view label, PhysicalSize size) {
  check_loop_role("set_icon_size");
  Record* record = find(label);
  if (!record) return not_found();
  record->state.icon_size = size;
  return {};
}

// Converts at the scale of the monitor the window is on before the move: at 1.5, logical 100,200
// becomes physical 150,300. The physical overload then does the move and raises the events.
core::Result<void> VirtualDesktop::set_position(std::string_view label, LogicalPosition position) {
  check_loop_role("set_position");
  const auto scale = scale_factor(label);
  VELMORA_TRY(scale);
  return set_position(label, to_physical(position, *scale));
}

core::Result<void> VirtualDesktop::set_size(std::string_view label, PhysicalSize size) {
  check_loop_role("set_size");
  Record* record = find(label);
  if (!record) return not_found();
  const PhysicalRect before = record->state.rect();
  const double scale_before = scale_for(before);
  record->state.size = size;
  // Runs before the events, so they report the size really set. With a minimum width of 400 at
  // scale 1.0, asking for 300 gives 400, and a window already that size raises no Resized.
  apply_min_size(*record);
  raise_geometry_events(*record, before, scale_before);
  return {};
}

core::Result<void> VirtualDesktop::set_size(std::string_view label, LogicalSize size) {
  check_loop_role("set_size");
  const auto scale = scale_factor(label);
  VELMORA_TRY(scale);
  return set_size(label, to_physical(size, *scale));
}

// A larger minimum can grow the window at once and raise Resized. Removing or lowering it leaves
// the size alone.
core::Result<void> VirtualDesktop::set_min_size(std::string_view label, std::optional<LogicalSize> size) {
  check_loop_role("set_min_size");
  Record* record = find(label);
  if (!record) return not_found();
  const PhysicalRect before = record->state.rect();
  const double scale_before = scale_for(before);
  record->state.min_size = size;
  apply_min_size(*record);
  raise_geometry_events(*record, before, scale_before);
  return {};
}

core::Result<void> VirtualDesktop::set_title(std::string_view label, std::string title) {
  check_loop_role("set_title");
  Record* record = find(label);
  if (!record) return not_found();
  record->state.title = std::move(title);
  return {};
}

// `flag` picks the member to write, such as &WindowState::always_on_top, which moves the window to
// the other band at the next z_order. It is a bare write, without the focus and stacking steps
// that show, hide and minimize take.
core::Result<void> VirtualDesktop::set_flag(std::string_view label, bool WindowState::*flag, bool value) {
  check_loop_role("set_flag");
  Record* record = find(label);
  if (!record) return not_found();
  record->state.*flag = value;
  return {};
}

core::Result<double> VirtualDesktop::scale_factor(std::string_view label) const {
  check_loop_role("scale_factor");
  const Record* record = find(label);
  if (!record) return core::fail(std::string(window_not_found_text));
  return scale_for(record->state.rect());
}

// An unknown label is a failure, while a desktop without monitors is a success holding an empty
// optional; callers have to tell the two apart.
core::Result<std::optional<Monitor>> VirtualDesktop::current_monitor(std::string_view label) const {
  check_loop_role("current_monitor");
  const Record* record = find(label);
  if (!record) return core::fail(std::string(window_not_found_text));
  const Monitor* monitor = monitor_for(record->state.rect());
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(*monitor);
}

// The label is looked up first, so an unknown window is reported as such and not as a missing
// pointer.
core::Result<void> VirtualDesktop::start_move_drag(std::string_view label) {
  check_loop_role("start_move_drag");
  if (!find(label)) return core::fail(std::string(window_not_found_text));
  return core::fail(std::string(kNoPointerDragText));
}

core::Result<void> VirtualDesktop::start_resize_drag(std::string_view label, ResizeDirection) {
  check_loop_role("start_resize_drag");
  // Both failures, unknown window and no pointer, come from start_move_drag; the direction plays
  // no part.
  return start_move_drag(label);
}

core::Result<void> VirtualDesktop::toggle_developer_tools(std::string_view label) {
  check_loop_role("toggle_developer_tools");
  if (!find(label)) return core::fail(std::string(window_not_found_text));
  return core::fail(std::string(kNoDeveloperToolsText));
}

core::Result<void> VirtualDesktop::set_page_background(std::string_view label, std::optional<platform::Rgba>) {
  check_loop_role("set_page_background");
  if (!find(label)) return core::fail(std::string(window_not_found_text));
  return core::fail(std::string(kNoPageBackgroundText));
}

void VirtualDesktop::check_loop_role(std::string_view entry) const {
  // Until run_on has set loop_, the check does nothing.
  if (loop_ != nullptr) loop_->check_loop_role("VirtualDesktop", entry);
}

std::shared_ptr<platform::RawKeyboardInput> VirtualDesktop::keyboard_input() const {
  // One shared object serves every caller. A function-local static is initialised once even when
  // threads race, and no model state is read, so this needs no loop role check.
  static const auto none = std::make_shared<platform::NoRawKeyboardInput>(std::string(kNoKeyboardText));
  return none;
}

}  // namespace velmora::shell
