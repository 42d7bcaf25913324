#pragma once
// The GTK desktop module's interface: real windows, each a GtkWindow holding
// a WebKitWebView, driven from one GTK thread of the module's own. Only
// standard types cross it, so the module (libvelmora_gtk.so, the one place
// GTK, GDK and WebKit headers are seen) links nothing of the program; the
// program opens it on first use (native_windows_module.hpp).
//
// Every call may come from any thread: it is carried out on the GTK thread
// and awaited. Geometry is in physical pixels (the window system's pixels
// times the scale of the monitor the window is on). An empty error text
// means success.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::gtk_desktop {

struct NativeRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const NativeRect&) const = default;
};

struct NativeMonitor {
  std::string name;
  NativeRect bounds;
  NativeRect work_area;
  double scale_factor = 1.0;
  bool primary = false;
};

// A colour, 0..255 a channel; alpha 255 is opaque.
struct NativeColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

struct NativeWindowSpec {
  std::string label;
  std::string url;  // the page's full address
  std::string title;
  NativeRect rect;  // physical
  std::int32_t min_width = 0;
  std::int32_t min_height = 0;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool fullscreen = false;
  // Where the page engine keeps the window's cookies, storage and caches:
  // one web context per folder. Empty: the front end's context
  // (NativeHost::front_end_data_folder). A window whose first address is not
  // under kNativePageOrigin shows outside pages: it never loads the
  // application's pages, whatever its folder.
  std::string data_folder;
  // The window that owns this one (the window manager keeps it above its
  // owner and with it), or "".
  std::string owner;
  // An owned window that is a part of its owner (a workbench tab, the
  // plug-in surface), not a window of its own beside it (the shop).
  bool part_of_owner = false;
  // A surface that never takes the keyboard focus: on a compositor with the
  // layer shell, a layer surface this far (physical pixels) from the work
  // area's right and bottom edges.
  std::optional<std::pair<std::int32_t, std::int32_t>> unfocused_corner_margins;
};

// The parts of a placement its caller asks for. A window manager may change
// the others: it keeps a window that grows past the screen's edge on the
// screen by moving it, and a move leaves the size as it is.
enum class NativePlacement { Position, Size, Both };
inline bool placed_as_asked(const NativeRect& now, const NativeRect& wanted, NativePlacement asked) {
  const bool at = now.x == wanted.x && now.y == wanted.y;
  const bool sized = now.width == wanted.width && now.height == wanted.height;
  return asked == NativePlacement::Position ? at : asked == NativePlacement::Size ? sized : at && sized;
}

// The edge or corner a window is resized by, clockwise from the top.
enum class NativeWindowEdge { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

// What happens to a window on the window system's side.
enum class NativeWindowEventKind {
  CloseRequested,      // the user asked to close the window (it stays until destroyed)
  Configured,          // it moved or changed size: `rect`
  WebProcessFailed,    // its web view's process ended: `process_end` says how
  NavigationStarting,  // `detail`: the address; `navigation_id`
  NavigationCompleted, // `detail`: the address; `navigation_id`, `load_failure`
  NewWindowRequested,  // `detail`: the address, `user_initiated`; the filter let it through
  SourceChanged,       // `detail`: the address the page now shows
  MonitorsChanged      // of no window (empty label): the display's monitors changed
};
enum class NativeProcessEnd { Crashed, OutOfMemory, Terminated };
// Why a navigation did not complete (NoFailure: it did).
enum class NativeLoadFailure { NoFailure, Other, Cancelled, TimedOut, CannotConnect, Unreachable, HostNotFound,
                               Certificate, Disconnected };
struct NativeWindowEvent {
  NativeWindowEventKind kind = NativeWindowEventKind::CloseRequested;
  NativeRect rect;
  std::string detail;
  NativeProcessEnd process_end = NativeProcessEnd::Crashed;
  // Navigations: one id per navigation of the window, shared by its start
  // and its completion.
  std::uint64_t navigation_id = 0;
  NativeLoadFailure load_failure = NativeLoadFailure::NoFailure;
  bool user_initiated = false;
};

// A file the page asks for under the module's URI scheme.
struct NativeAsset {
  std::string bytes;
  std::string mime_type;
};

// What the module calls back, always on the GTK thread; they must not wait
// for anything that waits for the GTK thread.
struct NativeHost {
  // The file at `path` (no leading slash, query dropped) of the front end.
  std::function<std::optional<NativeAsset>(const std::string& path)> asset;
  // A message a window's page posted through the script message channel,
  // with the address of the page that posted it.
  std::function<void(const std::string& label, const std::string& page_url, std::string message)> page_message;
  std::function<void(const std::string& label, const NativeWindowEvent& event)> window_event;
  // Where a download that a window's filter lets go on is saved, for the
  // file name WebKit suggests: a full path, held for it as an empty file
  // that the download fills, or "" to cancel it. Without it no download
  // goes on.
  std::function<std::string(const std::string& suggested_name)> download_destination;
  // Where the front end's pages keep their cookies, storage and caches.
  std::string front_end_data_folder;
};

// Outcome of a native dialog.
// Closed: ended (or never shown) because the program is ending.
// Unavailable: not shown; `error`, when not empty, says why.
enum class NativeDialogOutcome { Chosen, Cancelled, Unavailable, Closed };
struct NativeDialogAnswer {
  NativeDialogOutcome outcome = NativeDialogOutcome::Unavailable;
  std::vector<std::string> paths;  // for pickers: the chosen paths
  bool yes = false;                // for the two-button message
  std::string error;
};

// Where GTK's file chooser uses the desktop portal, it first asks the
// portal's properties with a call of its own that holds the GTK thread
// until the portal answers or D-Bus gives up (25 s). A picker therefore asks
// them first from the caller's thread, waiting at most this long, and is not
// shown when the portal stays silent. Only the portal's set-up is bounded:
// the user's time in a shown chooser is not.
inline constexpr std::chrono::seconds kPortalAnswerLimit{5};
// The error of a picker not shown because the portal did not answer.
inline std::string portal_silent_text() {
  return "the file chooser was not shown: the desktop portal did not answer within " +
         std::to_string(kPortalAnswerLimit.count()) + " s";
}
enum class NativePickerKind { OpenFile, OpenFiles, Folder, Save };
struct NativePickerSpec {
  NativePickerKind kind = NativePickerKind::OpenFile;
  std::string title;
  std::string folder;        // where it starts; empty: the chooser's own choice
  std::string default_name;  // for Save
  // Filters: a name and its glob patterns.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

// --- web view hooks
// A page's request that its window's filter decides, on the GTK thread (so
// a filter must not wait for anything that waits for that thread): going to
// `uri` (in any of its frames), opening a new window for it, downloading it.
enum class NativeRequestKind { Navigation, NewWindow, Download };
using NativeRequestFilter = std::function<bool(const std::string& uri, bool user_initiated)>;
// Switches of a window's page engine: the script message channel, the
// engine's own script dialogs (alert, confirm, prompt), developer tools.
enum class NativeWebSetting { PageMessages, ScriptDialogs, DeveloperTools };
// Drag and drop: a drag from the desktop over a window (from another
// program, or one of ours that is not a page's own drag), step by step.
enum class NativeDragStepKind { Enter, Over, Leave, Drop };
struct NativeDragStep {
  NativeDragStepKind kind = NativeDragStepKind::Over;
  std::int32_t x = 0;  // physical pixels in the window (enter, over, drop)
  std::int32_t y = 0;
  std::int32_t screen_x = 0;  // physical screen pixels (enter, over, drop)
  std::int32_t screen_y = 0;
  // The drag's type names, each with its data on a drop ("text/plain" as
  // UTF-8 text, other types as the source sent them).
  std::vector<std::pair<std::string, std::string>> offer;
};
struct NativeDropHandler {
  // Whether window `label` takes desktop drags itself; where it does not,
  // its page gets them. Called on the GTK thread; must not wait for it.
  std::function<bool(const std::string& label)> takes_drops;
  // Each step over a window that takes drops, on the GTK thread.
  std::function<void(const std::string& label, NativeDragStep step)> step;
};
// Screen pixels, edges included.
struct NativeDragHome {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};
// How a drag out ended: empty, or why it failed.
using NativeDragEnded = std::function<void(std::string error)>;
// --- global shortcuts
// The modifiers of a grabbed key, as bits (the values of
// platform::ShortcutModifier).
enum NativeKeyModifier : std::uint8_t { kNativeKeyShift = 1, kNativeKeyControl = 2, kNativeKeyAlt = 4, kNativeKeySuper = 8 };
// A grabbed combination was pressed (true) or released, on the GTK thread.
using NativeKeyGrabListener = std::function<void(const std::string& keysym, std::uint8_t modifiers, bool pressed)>;

// --- workbench browser tabs
// What WebKit reports of a browser tab's page, on the GTK thread.
enum class NativeTabNavigationKind {
  Started,     // a top-level load began: `uri` is the requested address
  UriChanged,  // the shown page changed its address (history push, fragment) while nothing loads
  Finished     // the load with number `id` ended: `success`, else `web_error_status`
};
struct NativeTabNavigation {
  NativeTabNavigationKind kind = NativeTabNavigationKind::Started;
  std::uint64_t id = 0;  // Started and Finished: the load's number, counted per tab from 1
  std::string uri;
  bool success = true;
  // For a failed load: the web error status of the web-view interface
  // (platform::WebViewEvent), from WebKit's error.
  std::int32_t web_error_status = 0;
};
// A window that shows outside web pages. Its page has no message channel to
// the application, cannot load the application's scheme, and keeps its
// cookies, storage and cache in `data_folder`; developer tools, script
// dialogs and file access from file pages are off. The filters are asked on
// the GTK thread and must answer at once.
struct NativeBrowserTab {
  std::string data_folder;
  std::function<bool(const std::string& uri)> allow_navigation;
  std::function<bool(const std::string& uri, bool user_initiated)> allow_new_window;
  std::function<bool(const std::string& uri)> allow_download;
  // Whether WebKit refuses `uri` for its port (it never connects there):
  // the tab answers a load of it, and a click of its page's on a link to
  // it, as a failed load, which WebKit does not report
  // (gtk_browser_tab_module.cpp).
  std::function<bool(const std::string& uri)> port_blocked;
  std::function<void(const NativeTabNavigation& navigation)> navigation;
};
// A script's value as JSON text (`ok`), or the failure's text.
using NativeScriptDone = std::function<void(bool ok, std::string text)>;

class NativeWindows {
 public:
  virtual ~NativeWindows() = default;

  // Runs `fn` on the GTK thread and waits for it (at once when called there).
  // False when the GTK thread is gone.
  virtual bool run_on_gtk_thread(std::function<void()> fn) = 0;

  virtual std::vector<NativeMonitor> monitors() = 0;
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> cursor_position() = 0;

  virtual std::string create(const NativeWindowSpec& spec) = 0;
  virtual std::string destroy(const std::string& label) = 0;
  virtual std::string set_visible(const std::string& label, bool visible) = 0;
  virtual std::string focus(const std::string& label) = 0;
  // Restoring a window the window system holds minimized waits until the
  // window system shows it again (or a short while passes, and fails).
  virtual std::string set_minimized(const std::string& label, bool minimized) = 0;
  // Whether the window system holds the window minimized (iconified): it
  // neither shows nor places it until it is restored. A window system that
  // does not say (a Wayland compositor) answers false.
  virtual bool minimized(const std::string& label) = 0;
  virtual std::string set_maximized(const std::string& label, bool maximized) = 0;
  // Asks the window system to place the window and waits until it reports
  // the `asked` parts of `rect` (or a short while passes); answers where the
  // window is then, which may differ from `rect`.
  // A hidden or minimized window is answered at once, as asked: read_back()
  // tells where it went once shown.
  virtual std::optional<NativeRect> place(const std::string& label, NativeRect rect, NativePlacement asked,
                                          std::string& error) = 0;
  // Waits until the window system has shown the window (its map has come
  // back) with the `asked` parts of `rect` (or a short while passes);
  // answers where it is then.
  virtual std::optional<NativeRect> read_back(const std::string& label, NativeRect rect, NativePlacement asked,
                                              std::string& error) = 0;
  virtual std::optional<NativeRect> geometry(const std::string& label) = 0;
  // Why geometry()'s place is not where the window is shown ("" when it is).
  virtual std::string position_unknown(const std::string& label) {
    (void)label;
    return {};
  }
  virtual std::string set_min_size(const std::string& label, std::int32_t width, std::int32_t height) = 0;
  virtual std::string set_title(const std::string& label, const std::string& title) = 0;
  virtual std::string set_always_on_top(const std::string& label, bool on) = 0;
  virtual std::string set_skip_taskbar(const std::string& label, bool on) = 0;
  virtual std::string set_resizable(const std::string& label, bool on) = 0;
  virtual std::string set_decorations(const std::string& label, bool on) = 0;
  virtual std::string set_pass_through(const std::string& label, bool on) = 0;
  // Whether the window may take the keyboard: on, the window system lets it
  // (a surface made never to take it included); off, it gets none, and one
  // holding the keyboard gives it back to the window it came from.
  virtual std::string set_focusable(const std::string& label, bool on) = 0;
  // Cuts the window to a rectangle of `width` x `height` with corners cut by
  // ellipses `ellipse` wide and high; `ellipse` < 0 restores the whole window.
  virtual std::string set_rounded_region(const std::string& label, std::int32_t width, std::int32_t height,
                                         std::int32_t ellipse) = 0;
  // The window system's id of the window (an X11 window id; 0 when it has none).
  virtual std::uint64_t native_id(const std::string& label) = 0;
  // Labels from the frontmost window to the backmost, where the window
  // system reports the stacking order; empty where it does not.
  virtual std::vector<std::string> stacking_order() = 0;

  // Runs `script` in the window's page; nothing happens when there is none.
  virtual void run_script(const std::string& label, std::string script) = 0;
  // Hands `frame` (JSON text) to the page's receiver of the application's
  // answers and events, only while the window shows one of the
  // application's own pages (under kNativePageOrigin): they never reach an
  // outside page a window was sent to.
  virtual void send_to_app_page(const std::string& label, std::string frame) = 0;
  virtual std::string load(const std::string& label, const std::string& url) = 0;
  virtual std::string reload(const std::string& label) = 0;
  virtual std::string set_zoom(const std::string& label, double zoom) = 0;
  // Opens the page engine's inspector of the window's page in a window of
  // its own, or closes it when open; refused for outside pages and where
  // the application turned developer tools off.
  virtual std::string toggle_developer_tools(const std::string& label) = 0;
  // What shows where the window's page paints nothing; none: the engine's
  // own background.
  virtual std::string set_page_background(const std::string& label, std::optional<NativeColor> color) = 0;

  // Dialogs, modal to the window `parent` when it has one.
  virtual NativeDialogAnswer pick(const std::string& parent, const NativePickerSpec& spec) = 0;
  virtual NativeDialogAnswer ask(const std::string& parent, const std::string& title, const std::string& message,
                                 const std::string& yes_label, const std::string& no_label) = 0;
  // Ends every open dialog and refuses later ones (the program is ending),
  // and so every wait for the desktop portal's screenshot.
  virtual void close_dialogs() = 0;

  // --- the screen, the pet window's move and the keyboard watcher
  // Copies `area` (physical pixels of the desktop) of what the screen shows
  // as RGBA rows, top to bottom (X11: the root window; Wayland: the desktop
  // portal's screenshot). Runs on the calling thread, which may wait for the
  // portal's answer; an error text, or "".
  virtual std::string capture_screen(NativeRect area, std::vector<std::uint8_t>& rgba) = 0;
  // Starts the window system's move of the window with the mouse button held
  // down now; an error text when none is held or the window is not shown.
  virtual std::string begin_move_drag(const std::string& label) = 0;
  // The same for resizing the window by the edge or corner `edge`.
  virtual std::string begin_resize_drag(const std::string& label, NativeWindowEdge edge) = 0;
  // Hears the desktop's key presses and releases (X11: XInput 2 raw key
  // events): `on_key` is called on a thread of the watch's own, never told
  // the key. An id > 0, or 0 with `error` (Wayland, no XInput 2).
  virtual std::uint64_t watch_keys(std::function<void()> on_key, std::string& error) = 0;
  // Ends the watch; `on_key` is not called after it returns.
  virtual void unwatch_keys(std::uint64_t watch) = 0;

  // --- web view hooks
  // The window's filter of `kind`; an empty function lets everything through.
  // A new window is never opened by the page engine itself: a request the
  // filter lets through is reported (NewWindowRequested) for the
  // application to answer.
  virtual std::string set_request_filter(const std::string& label, NativeRequestKind kind,
                                         NativeRequestFilter allow) = 0;
  // Runs `script` at the start of every later document of the window, in every frame.
  virtual std::string add_initialization_script(const std::string& label, const std::string& script) = 0;
  virtual std::string set_web_setting(const std::string& label, NativeWebSetting setting, bool on) = 0;
  // The address the window's page shows (empty before its first load);
  // nothing when there is no such window.
  virtual std::optional<std::string> page_address(const std::string& label) = 0;
  // One page back or forward in the window's history; nothing happens at its end.
  virtual std::string step_history(const std::string& label, bool forward) = 0;

  // --- drag and drop
  // Where desktop drags over the windows go from now on (an empty handler:
  // to the pages).
  virtual void set_drop_handler(NativeDropHandler handler) = 0;
  // Drags the files `uris` (file: addresses) out of window `label` from the
  // pointer's place, and returns at once: the caller never waits for the
  // user. `ended` runs once when the drag has ended, on the GTK thread (or on
  // the caller's, when the GTK thread is gone): empty for a drop and for a
  // cancelled drag, else why it failed. A drag that left `home` and comes
  // back into it is cancelled.
  virtual void drag_files(const std::string& label, const std::vector<std::string>& uris,
                          std::optional<NativeDragHome> home, NativeDragEnded ended) = 0;
  // --- global shortcuts (gtk_key_grabs_module.hpp)
  // Whether the display has key grabs for global shortcuts (X11).
  virtual bool grabs_keys() = 0;
  // Grabs the key `keysym` (an X keysym name) with `modifiers`
  // (NativeKeyModifier bits) desktop-wide, whatever lock keys are on: an
  // error text when the display refuses (another program holds it).
  virtual std::string grab_key(const std::string& keysym, std::uint8_t modifiers) = 0;
  virtual std::string release_key(const std::string& keysym, std::uint8_t modifiers) = 0;
  virtual void set_key_grab_listener(NativeKeyGrabListener listener) = 0;

  // --- the clipboard (gtk_clipboard_module.hpp)
  // Takes the desktop's clipboard with every (type, bytes) of `offer` at once
  // ("text/plain" as UTF-8 text in every text type); an empty offer leaves
  // an empty text on it. An error text when the display does not give it.
  virtual std::string set_clipboard(std::vector<std::pair<std::string, std::string>> offer) = 0;
  // The types the clipboard offers, and the bytes under `type` ("text/plain":
  // its text as UTF-8), as its owner answers within `limit`; nothing when it
  // answers nothing in time. Never called on the GTK thread.
  virtual std::optional<std::vector<std::string>> clipboard_types(std::chrono::milliseconds limit) = 0;
  virtual std::optional<std::string> clipboard_data(const std::string& type, std::chrono::milliseconds limit) = 0;
  // Why no program can own the display's clipboard here (a display without
  // a seat, as a headless compositor may run), or nothing when one can.
  virtual std::optional<std::string> clipboard_unavailable() = 0;

  // --- workbench browser tabs
  // Creates a window as create() does, showing outside web pages (`spec.url`
  // is its first address).
  virtual std::string create_browser_tab(const NativeWindowSpec& spec, NativeBrowserTab tab) = 0;
  // Runs `script` in the page's main frame, in a script world of its own
  // (the page's scripts cannot see or change it); `done` hears the value
  // later, on the GTK thread, unless the error text is set.
  virtual std::string evaluate(const std::string& label, std::string script, NativeScriptDone done) = 0;
  // Runs `script` first in every frame of every later document, in the same
  // world of its own.
  virtual std::string add_user_script(const std::string& label, std::string script) = 0;
};

// The URI scheme the module serves the front end under: "velmora://app/PATH".
inline constexpr const char* kNativePageScheme = "velmora";
inline constexpr const char* kNativePageOrigin = "velmora://app";
// The script message handler pages post to: window.webkit.messageHandlers.velmora.
inline constexpr const char* kNativeMessageHandler = "velmora";
// The longest message, in the page's characters, a window's page may post
// on that channel; a longer one is dropped before it is read. A window of
// outside pages takes one message of its page (the recharge shop's close
// message, 36 characters); the application's own pages post calls whose
// bodies may be large (a file's bytes as base64), and the program keeps at
// most this much of their messages waiting.
inline constexpr std::size_t kMostOutsidePageMessage = 256;
inline constexpr std::size_t kMostOwnPageMessage = std::size_t{512} << 20;
// What a window of outside pages takes from its page: one message a turn
// of the page's event loop (a task with the promises it settles), at most
// this many a second (counted from the first message of that second); the
// rest are dropped before they leave the page's process. Every message
// heard is the GTK thread's time: a page posting thousands a turn held it
// for most of a second. A page posting from timers gets some 250 turns a
// second, so its one message of another task (the shop's close message)
// still goes on.
inline constexpr std::size_t kMostOutsidePageMessagesASecond = 500;

// The module's one entry point: starts GTK on a thread of its own and
// returns its windows, or null with `error` set when GTK cannot start (no
// display it can open).
using OpenNativeWindows = NativeWindows* (*)(NativeHost host, std::string* error);
inline constexpr const char* kOpenNativeWindowsSymbol = "velmora_gtk_open_native_windows";
inline constexpr const char* kNativeWindowsModuleFileName = "libvelmora_gtk.so";

}  // namespace velmora::gtk_desktop
