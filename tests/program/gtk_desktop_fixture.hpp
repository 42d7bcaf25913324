#pragma once
// velmora on a display of the test's own: an X server (Xvfb, on a display
// number it picks itself) and a small window manager (openbox) that the
// fixture starts, velmora's windows on it, and the X tools a user's desktop
// would answer (xdotool, xwininfo, xprop) to look at them and type into them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/image_codec.hpp"
#include "program/program_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::test {

// The full path of `program` on PATH; empty when it is not installed.
inline std::string find_program(const std::string& program) {
  const ProcessResult found = run_process({"/bin/sh", "-c", "command -v \"$0\"", program});
  if (found.exit_code != 0) return {};
  return found.out.substr(0, found.out.find('\n'));
}

// The events window `window` hears, read from its events socket on a thread
// of its own until the program ends. The program is stopped (ending the
// reader) before the reader is joined, however the test ends.
class HeardEvents {
 public:
  HeardEvents(VelmoraRun& run, const std::string& window = "main") : run_(run), socket_(run.open_events(window)) {
    reader_ = std::thread([this] {
      try {
        for (;;) {
          core::Json frame = socket_->read_json();
          std::lock_guard lock(mutex_);
          frames_.push_back(std::move(frame));
        }
      } catch (const std::exception&) {
        // The program ended.
      }
    });
  }
  ~HeardEvents() {
    if (run_.running()) (void)run_.stop();
    reader_.join();
  }
  HeardEvents(const HeardEvents&) = delete;
  HeardEvents& operator=(const HeardEvents&) = delete;

  // The payloads of the events named `event` heard so far.
  std::vector<core::Json> payloads(const std::string& event) const {
    std::vector<core::Json> found;
    std::lock_guard lock(mutex_);
    for (const core::Json& frame : frames_) {
      if (frame.value("event", "") == event) found.push_back(frame.value("payload", core::Json()));
    }
    return found;
  }
  bool heard(const std::string& event) const { return !payloads(event).empty(); }

 private:
  VelmoraRun& run_;
  std::unique_ptr<PageSocket> socket_;
  mutable std::mutex mutex_;
  std::vector<core::Json> frames_;
  std::thread reader_;
};

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

// An X window's place, size and state as xwininfo prints them.
inline Geometry parse_geometry(const std::string& xwininfo) {
  Geometry found;
  std::smatch match;
  if (std::regex_search(xwininfo, match, std::regex(R"(Absolute upper-left X:\s+(-?\d+))"))) found.x = std::stoi(match[1]);
  if (std::regex_search(xwininfo, match, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) found.y = std::stoi(match[1]);
  if (std::regex_search(xwininfo, match, std::regex(R"(Width:\s+(\d+))"))) found.width = std::stoi(match[1]);
  if (std::regex_search(xwininfo, match, std::regex(R"(Height:\s+(\d+))"))) found.height = std::stoi(match[1]);
  found.viewable = xwininfo.find("IsViewable") != std::string::npos;
  return found;
}

class GtkDesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // WebKit keeps its page processes in a bubblewrap sandbox of its own,
    // which needs the user namespaces our children's sandboxes need.
    if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no sandboxes here for WebKit: " << *reason;
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "xclip"}) {
      tools_[tool] = find_program(tool);
      if (tools_[tool].empty()) GTEST_SKIP() << tool << " is not installed";
    }
    // -displayfd: the server picks a free display number and writes it here.
    xvfb_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        tools_["Xvfb"], "-displayfd", "1", "-screen", "0", host_screen_.empty() ? screen_ : host_screen_,
        "-nolisten", "tcp"});
    const auto number = xvfb_->read_line();
    ASSERT_TRUE(number && !number->empty()) << xvfb_->err();
    display_ = ":" + *number;
    if (!host_screen_.empty()) {
      tools_["Xephyr"] = find_program("Xephyr");
      if (tools_["Xephyr"].empty()) GTEST_SKIP() << "Xephyr is not installed";
      host_display_ = display_;
      nested_ = std::make_unique<BackgroundProcess>(
          std::vector<std::string>{tools_["Xephyr"], "-displayfd", "1", "-screen", screen_, "-resizeable",
                                   "-nolisten", "tcp"},
          EnvChanges{{"DISPLAY", host_display_}});
      const auto nested_number = nested_->read_line();
      ASSERT_TRUE(nested_number && !nested_number->empty()) << nested_->err();
      display_ = ":" + *nested_number;
    }
    // openbox once failed to take the display on a loaded machine; a second
    // one is started then, and what the last said is shown if none did.
    const auto managed = [&] {
      return eventually([&] {
        return x({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
      });
    };
    bool window_managed = false;
    for (int attempt = 0; attempt < 2 && !window_managed; ++attempt) {
      window_manager_.reset();  // the one before has let go of the display
      window_manager_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{tools_["openbox"]}, x_env());
      window_managed = managed();
    }
    ASSERT_TRUE(window_managed) << "openbox: " << window_manager_->err();

    home_.extra["DISPLAY"] = display_;
    // Xvfb has no GPU: WebKit's accelerated compositing would run on Mesa's
    // software rasterizer and compile its shaders in every page process, a
    // third of these tests' CPU. They check windows, not how WebKit paints.
    home_.extra["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }

  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  EnvChanges x_env() const { return {{"DISPLAY", display_}}; }

  // Runs one of the X tools on the test's display; its standard output.
  std::string x(std::vector<std::string> argv) const {
    argv.front() = tools_.at(argv.front());
    return run_process(argv, x_env()).out;
  }

  // The X window of our window `label` (GTK gives it the label as its role).
  std::string window_id(const std::string& label) const {
    std::string id;
    eventually([&] {
      std::istringstream found(x({"xdotool", "search", "--pid", std::to_string(run_->pid())}));
      for (std::string one; std::getline(found, one);) {
        if (x({"xprop", "-id", one, "WM_WINDOW_ROLE"}).find('"' + label + '"') != std::string::npos) id = one;
      }
      return !id.empty();
    });
    return id;
  }

  Geometry geometry(const std::string& id) const { return parse_geometry(x({"xwininfo", "-id", id})); }

  // Clicks window `id` at (dx, dy) until `done` holds (the window manager
  // may take the first click to focus the window).
  template <class F>
  bool click_until(const std::string& id, int dx, int dy, F done) const {
    for (int attempt = 0; attempt < 3; ++attempt) {
      (void)x({"xdotool", "windowactivate", "--sync", id});
      (void)x({"xdotool", "mousemove", "--window", id, std::to_string(dx), std::to_string(dy), "click", "1"});
      if (eventually(done, std::chrono::seconds(10))) return true;
    }
    return false;
  }

  // The pet's window once it shows, 120 x 120; its X window id.
  std::string show_pet() {
    if (!run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}}).ok) return {};
    const std::string pet = window_id("desktop-pet");
    if (pet.empty() || !eventually([&] { return geometry(pet).viewable; })) return {};
    return pet;
  }

  // Whether the window `pet`, at `before`, follows the pointer (up and to
  // the left) while the button is held down.
  bool follows_the_mouse(const std::string& pet, const Geometry& before) const {
    return eventually([&] {
      (void)x({"xdotool", "mousemove", std::to_string(before.x - 240), std::to_string(before.y - 190)});
      const Geometry now = geometry(pet);
      return now.x < before.x - 150 && now.y < before.y - 100;
    });
  }

  // The window that window `id` is transient for (its owner), as a decimal
  // X id; "" when none.
  std::string transient_for(const std::string& id) const {
    const std::string text = x({"xprop", "-id", id, "WM_TRANSIENT_FOR"});
    const auto hash = text.find("# 0x");
    if (hash == std::string::npos) return {};
    return std::to_string(std::stoul(text.substr(hash + 2), nullptr, 16));
  }

  // Whether window `part` shows `width` x `height` at (dx, dy) of window
  // `owner`, and is what the pointer finds at its centre (above the owner).
  bool shown_in(const std::string& part, const std::string& owner, int dx, int dy, int width, int height) const {
    const Geometry outer = geometry(owner);
    const Geometry inner = geometry(part);
    if (inner.x != outer.x + dx || inner.y != outer.y + dy || inner.width != width || inner.height != height) {
      return false;
    }
    const auto [cx, cy] = centre(inner);
    const std::string under = window_at(cx, cy);
    return under == part || under == frame_of(part);
  }

  bool has_state(const std::string& id, const std::string& state) const {
    return x({"xprop", "-id", id, "_NET_WM_STATE"}).find(state) != std::string::npos;
  }

  // Types into window `id`'s page as a user would: the window takes the
  // focus, then the keys go through the X server's test extension.
  void keys(const std::string& id, const std::vector<std::string>& strokes) const {
    (void)x({"xdotool", "windowactivate", "--sync", id});
    for (const std::string& stroke : strokes) {
      if (stroke.starts_with("text:")) {
        (void)x({"xdotool", "type", "--delay", "5", stroke.substr(5)});
      } else {
        (void)x({"xdotool", "key", stroke});
      }
    }
  }

  // The window the pointer is over once it is moved to (x, y) on the
  // screen: what a click there would reach.
  std::string window_at(int x_at, int y_at) const {
    // One connection to the server, so the pointer has moved when it is
    // asked where it is (mousemove --sync would wait for ever when the
    // pointer is already there).
    std::smatch match;
    const std::string text =
        x({"xdotool", "mousemove", std::to_string(x_at), std::to_string(y_at), "getmouselocation", "--shell"});
    if (std::regex_search(text, match, std::regex(R"(WINDOW=(\d+))"))) return match[1];
    return {};
  }

  // The window the window manager framed window `id` in (the one the
  // pointer finds); `id` itself when it has no frame.
  std::string frame_of(const std::string& id) const {
    std::smatch match;
    const std::string text = x({"xwininfo", "-tree", "-id", id});
    if (!std::regex_search(text, match, std::regex(R"(Parent window id: (0x[0-9a-f]+) \(has no name\))"))) return id;
    return std::to_string(std::stoul(match[1], nullptr, 16));
  }

  // Whether window `id` passes the pointer at its own point (dx, dy) through
  // to what lies below it.
  bool passes_pointer_at(const std::string& id, int dx, int dy) const {
    const Geometry at = geometry(id);
    const std::string under = window_at(at.x + dx, at.y + dy);
    return under != id && under != frame_of(id);
  }

  // Everything window `id`'s page shows, as a user copies it: a click on
  // the page's heading (which leaves no field focused), select all, copy.
  std::string page_text(const std::string& id) const {
    (void)x({"xdotool", "windowactivate", "--sync", id});
    (void)x({"xdotool", "mousemove", "--window", id, "30", "20", "click", "1"});
    (void)x({"xdotool", "key", "ctrl+a", "ctrl+c"});
    return x({"xclip", "-o", "-selection", "clipboard"});
  }

  // Calls `command` through the call form of window `id`'s page, once the
  // page shows: its first field is the command, then the arguments, then
  // the button.
  void call_from_page(const std::string& id, const std::string& command, const std::string& args) const {
    ASSERT_TRUE(eventually([&] { return page_text(id).find("window main") != std::string::npos; }));
    keys(id, {"Tab", "text:" + command, "Tab", "ctrl+a", "text:" + args, "Tab", "Return"});
  }

  // Captures the whole 1600 x 1000 screen, given as `width` x `height`
  // logical desktop pixels, from the davore (which leaves the picture
  // first); what differs from a picture of the root window's colour
  // (#3366cc, as painted with xsetroot) at the screen's size, or "".
  std::string whole_screen_capture_fault(int width, int height) const {
    return colour_capture_fault({{"x", 0}, {"y", 0}, {"width", width}, {"height", height}}, 1600, 1000);
  }

  // Captures `area` (logical desktop pixels); what differs from a picture of
  // one colour (the root window's #3366cc unless told) `width` x `height`
  // pixels large, or "".
  std::string colour_capture_fault(const core::Json& area, int width, int height,
                                   std::array<std::uint8_t, 3> colour = {0x33, 0x66, 0xcc}) const {
    const BridgeAnswer shot = run_->call("capture_screen_area_absolute_to_file", area);
    if (!shot.ok) return shot.error();
    const auto picture = imaging::decode_image_file(shot.value.get<std::string>(), velmora::test::kept());
    if (!picture) return picture.error();
    const std::string size = std::to_string(picture->width) + "x" + std::to_string(picture->height);
    if (static_cast<int>(picture->width) != width || static_cast<int>(picture->height) != height) return size;
    for (std::size_t at = 0; at + 2 < picture->pixels.size(); at += picture->channels) {
      if (picture->pixels[at] != colour[0] || picture->pixels[at + 1] != colour[1] ||
          picture->pixels[at + 2] != colour[2]) {
        return size + " with a pixel of another colour at byte " + std::to_string(at) + ": " +
               std::to_string(picture->pixels[at]) + "," + std::to_string(picture->pixels[at + 1]) + "," +
               std::to_string(picture->pixels[at + 2]);
      }
    }
    return {};
  }

  // Paints the root window #3366cc once the davore shows, and waits until a
  // capture of the whole screen (`width` x `height` logical pixels) copies
  // it; what differs, or "".
  std::string painted_screen_capture_fault(int width, int height) const {
    const std::string main = window_id("main");
    if (main.empty()) return "no davore window: " + run_->err();
    if (!eventually([&] { return geometry(main).viewable; })) return "the davore never showed";
    (void)x({"xsetroot", "-solid", "#3366cc"});
    std::string seen;
    // The X server repaints what the hidden window uncovered at its own pace.
    (void)eventually([&] {
      seen = whole_screen_capture_fault(width, height);
      return seen.empty();
    });
    return seen;
  }

  // The X screen the test's server has: width x height x depth.
  std::string screen_ = "1600x1000x24";
  // Set for a screen that changes size while the program runs, as a monitor
  // plugged in or a resolution changed does (Xvfb's own screen never grows):
  // the test's server is then Xephyr, resizable, in a window on an Xvfb of
  // this size, and resize_screen changes it.
  std::string host_screen_;
  // Makes the Xephyr screen `width` x `height` (RandR tells its clients);
  // false when its window cannot be found.
  bool resize_screen(int width, int height) const {
    const EnvChanges host{{"DISPLAY", host_display_}};
    std::string window = run_process({tools_.at("xdotool"), "search", "--name", "Xephyr"}, host).out;
    window = window.substr(0, window.find('\n'));
    if (window.empty()) return false;
    return run_process({tools_.at("xdotool"), "windowsize", window, std::to_string(width), std::to_string(height)},
                       host).exit_code == 0;
  }
  // The davore window, shown at 900 x 640; empty when it does not show.
  std::string davore_window() {
    const std::string main = window_id("main");
    if (main.empty() || !eventually([&] { return geometry(main).viewable; })) return {};
    if (!run_->call("resize_davore", {{"width", 900}, {"height", 640}}).ok) return {};
    return main;
  }

  // Opens the davore until `events` hears it: the socket hears events once
  // an event to every window reaches it. Whether it heard.
  bool open_davore_heard_by(HeardEvents& events) {
    return eventually([&] {
      (void)run_->call("open_davore", {{"width", 900}, {"height", 640}});
      return events.heard("davore-opened");
    });
  }

  // Another program's window on the display (tests/program/dnd_peer.cpp),
  // placed at (left, top) once it shows; its X window id.
  std::string start_peer(std::vector<std::string> args, int left, int top) {
    const std::string title = "dnd-peer-" + args.front();
    args.insert(args.begin(), DND_PEER_PROGRAM);
    peer_ = std::make_unique<BackgroundProcess>(args, x_env());
    const auto ready = peer_->read_line();
    if (!ready || *ready != "ready") return {};
    std::string id;
    eventually([&] {
      id = x({"xdotool", "search", "--name", "^" + title + "$"});
      id = id.substr(0, id.find('\n'));
      return !id.empty();
    });
    (void)x({"xdotool", "windowmove", "--sync", id, std::to_string(left), std::to_string(top)});
    return id;
  }

  // The pointer's way from (x0, y0) to (x1, y1), in steps as a hand moves it.
  void move_pointer(int x0, int y0, int x1, int y1) const {
    constexpr int kSteps = 12;
    for (int step = 1; step <= kSteps; ++step) {
      (void)x({"xdotool", "mousemove", std::to_string(x0 + (x1 - x0) * step / kSteps),
               std::to_string(y0 + (y1 - y0) * step / kSteps)});
    }
  }

  static std::pair<int, int> centre(const Geometry& g) { return {g.x + g.width / 2, g.y + g.height / 2}; }

  // Drags from the other program's window `source` onto window `target` as
  // a hand does and lets go once `page` hears that the window took the drag
  // (it reports where the pointer is); the first `event` frame `page` hears
  // after that, or the last frame read when none came.
  core::Json drag_onto(const std::string& source, const std::string& target, PageSocket& page,
                       const std::string& event = "native-drop") const {
    const auto [from_x, from_y] = centre(geometry(source));
    const auto [to_x, to_y] = centre(geometry(target));
    (void)x({"xdotool", "mousemove", std::to_string(from_x), std::to_string(from_y), "mousedown", "1"});
    move_pointer(from_x, from_y, to_x, to_y);
    core::Json frame = core::Json::object();
    for (int frames = 0; frames < 500 && frame.value("event", "") != "native-drag-position"; ++frames) {
      frame = page.read_json();
    }
    (void)x({"xdotool", "mouseup", "1"});
    if (frame.value("event", "") != "native-drag-position") return frame;
    for (int frames = 0; frames < 500 && frame.value("event", "") != event; ++frames) frame = page.read_json();
    return frame;
  }

  std::map<std::string, std::string> tools_;
  std::unique_ptr<BackgroundProcess> peer_;
  std::unique_ptr<BackgroundProcess> xvfb_;
  std::unique_ptr<BackgroundProcess> nested_;  // Xephyr, with host_screen_
  std::string host_display_;
  std::unique_ptr<BackgroundProcess> window_manager_;
  std::string display_;
  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

}  // namespace velmora::test
