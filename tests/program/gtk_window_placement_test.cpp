// Window commands that move or size a window, answered by what X shows: a
// window shown again comes back where the command put it, and a correction
// of the window manager that the command's own clamp also makes is no
// failure (gtk_desktop_fixture.hpp: Xvfb and openbox, a 1600 x 1000 screen
// that is all work area).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "program/gtk_desktop_fixture.hpp"
#include "support/process_table.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {
namespace {

using core::Json;

bool at(const Geometry& g, int x, int y, int width, int height) {
  return g.x == x && g.y == y && g.width == width && g.height == height;
}

class GtkWindowPlacementProgram : public GtkDesktopProgram {
 protected:
  BridgeAnswer call(const std::string& command, const Json& args, const std::string& caller = "main") {
    return run_->call(command, args, caller);
  }

  bool active(const std::string& id) const { return x({"xdotool", "getactivewindow"}).find(id) == 0; }
  bool hidden(const std::string& id) const { return !geometry(id).viewable; }
};

TEST_F(GtkWindowPlacementProgram, AWindowShownAgainComesBackWhereTheCommandPutIt) {
  const std::string main = davore_window();
  ASSERT_FALSE(main.empty()) << run_->err();
  // The user moves the davore; closed and opened again it docks at the
  // work area's right edge, centred, as X shows it and the program says.
  (void)x({"xdotool", "windowmove", "--sync", main, "200", "150"});
  ASSERT_TRUE(eventually([&] { return geometry(main).x == 200; }));
  ASSERT_TRUE(call("close_davore", Json::object()).ok);
  ASSERT_TRUE(eventually([&] { return hidden(main); }));
  const BridgeAnswer opened = call("open_davore", {{"width", 900}, {"height", 640}});
  ASSERT_TRUE(opened.ok) << opened.error();
  EXPECT_TRUE(eventually([&] { return geometry(main).viewable && at(geometry(main), 700, 180, 900, 640); }))
      << x({"xwininfo", "-id", main});
  const BridgeAnswer edge = call("get_davore_right_edge", Json::object());
  ASSERT_TRUE(edge.ok) << edge.error();
  EXPECT_EQ(edge.value.get<double>(), 1600);

  // A note the user moved, hidden and shown again at its place.
  const Json note_place = {{"label", "note_1"}, {"x", 100}, {"y", 120}, {"width", 300}, {"height", 200}};
  ASSERT_TRUE(call("show_note_window", note_place).ok);
  const std::string note = window_id("note_1");
  ASSERT_FALSE(note.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return geometry(note).viewable && at(geometry(note), 100, 120, 300, 200); }))
      << x({"xwininfo", "-id", note});
  (void)x({"xdotool", "windowmove", "--sync", note, "600", "500"});
  ASSERT_TRUE(eventually([&] { return geometry(note).x == 600; }));
  ASSERT_TRUE(call("hide_note_window", {{"label", "note_1"}}).ok);
  ASSERT_TRUE(eventually([&] { return hidden(note); }));
  ASSERT_TRUE(call("show_note_window", note_place).ok);
  EXPECT_TRUE(eventually([&] { return geometry(note).viewable && at(geometry(note), 100, 120, 300, 200); }))
      << x({"xwininfo", "-id", note});
}

// A command whose window grows past the screen's right edge, which the
// window manager keeps on the screen: the command's own clamp puts it
// where the window manager did, so it answers null and goes on to its next
// step (the focus, where it has one).
struct Correction {
  std::string what;
  std::string label;  // the window that calls, and is placed
  std::vector<std::pair<std::string, Json>> before;
  std::string command;
  Json args;
  std::function<bool(const Geometry&)> holds;
  bool focuses = false;
};

TEST_F(GtkWindowPlacementProgram, AWindowManagersCorrectionTheCommandAlsoMakesIsNoFailure) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  const std::string pet = show_pet();
  ASSERT_FALSE(pet.empty()) << run_->err();
  const auto docked = std::pair{std::string("snap_to_right"), Json{{"width", 880}, {"height", 600}}};
  const std::vector<Correction> cases = {
      {"the davore opened larger than the screen", "main", {{"resize_davore", {{"width", 900}, {"height", 640}}}},
       "open_davore", {{"width", 5000}, {"height", 5000}},
       [](const Geometry& g) { return at(g, 40, 24, 1560, 976); }, true},
      {"the calling window grown at the right edge", "main", {docked}, "resize_current_window",
       {{"width", 920}, {"height", 600}}, [](const Geometry& g) { return g.width == 920 && g.x + g.width == 1600; }},
      {"bounds grown keeping the right edge", "main", {docked}, "sys_update_bounds",
       {{"width", 950}, {"height", 600}, {"keepRight", true}},
       [](const Geometry& g) { return g.width == 950 && g.x + g.width == 1600; }},
      {"the davore grown from its left edge past the right edge", "main", {docked}, "resize_davore_from_right",
       {{"width", 1000}, {"height", 600}}, [](const Geometry& g) { return g.width == 1000 && g.x == 600; }},
      {"the pet's panel opened in the screen's corner", "desktop-pet", {}, "desktop_pet_panel", {{"expanded", true}},
       [](const Geometry& g) { return g.width > 120 && g.x + g.width <= 1600 && g.y + g.height <= 1000; }, true},
  };
  // The pet sits in the screen's bottom-right corner.
  (void)x({"xdotool", "windowmove", "--sync", pet, "1470", "870"});
  ASSERT_TRUE(eventually([&] { return geometry(pet).x == 1470; }));
  for (const Correction& c : cases) {
    const std::string id = window_id(c.label);
    for (const auto& [command, args] : c.before) ASSERT_TRUE(call(command, args, c.label).ok) << c.what;
    const BridgeAnswer answer = call(c.command, c.args, c.label);
    EXPECT_TRUE(answer.ok) << c.what << ": " << answer.error();
    if (answer.ok) {
      EXPECT_TRUE(answer.value.is_null()) << c.what << ": " << answer.value.dump();
    }
    EXPECT_TRUE(eventually([&] { return c.holds(geometry(id)); }, std::chrono::seconds(10)))
        << c.what << "\n" << x({"xwininfo", "-id", id});
    if (c.focuses) {
      EXPECT_TRUE(eventually([&] { return active(id); })) << c.what;
    }
  }
}

// A workbench tab is a part of the davore's window, as the davore stays on
// top: owned by it, above it where the pointer finds it, and moving with it
// however the davore moves (the user's drag, a command).
TEST_F(GtkWindowPlacementProgram, AWorkbenchTabStaysAboveTheDavoreAndMovesWithIt) {
  const std::string main = davore_window();
  ASSERT_FALSE(main.empty()) << run_->err();
  // Signed in: the front end lifts the login gate, and the davore is on top.
  ASSERT_TRUE(call("set_main_login_gate_active", {{"active", false}}).ok);
  ASSERT_TRUE(eventually([&] { return has_state(main, "_NET_WM_STATE_ABOVE"); }));
  LoopbackHttpServer site;
  site.route("GET", "/tab", ScriptedResponse{.headers = {{"Content-Type", "text/html"}}, .body = "<p>tab</p>"});
  const std::string tab_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const BridgeAnswer opened = call("workbench_browser_tab", {{"tab", tab_id},
                                                             {"request", {{"operation", "open"},
                                                                          {"url", site.url("/tab")},
                                                                          {"bounds", {{"x", 20},
                                                                                      {"y", 30},
                                                                                      {"width", 400},
                                                                                      {"height", 300}}}}}});
  ASSERT_TRUE(opened.ok) << opened.error();
  const std::string tab = window_id("workbench-browser-" + tab_id);
  ASSERT_FALSE(tab.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return geometry(tab).viewable; }));
  EXPECT_EQ(transient_for(tab), main) << x({"xprop", "-id", tab});

  const auto tab_in_place = [&] { return shown_in(tab, main, 20, 30, 400, 300); };
  EXPECT_TRUE(eventually(tab_in_place)) << x({"xwininfo", "-id", tab});

  // The user drags the davore 150 px to the left; then a command moves it.
  const Geometry before = geometry(main);
  (void)x({"xdotool", "windowmove", "--sync", main, std::to_string(before.x - 150), std::to_string(before.y)});
  EXPECT_TRUE(eventually([&] { return geometry(main).x == before.x - 150 && tab_in_place(); }))
      << x({"xwininfo", "-id", tab});
  ASSERT_TRUE(call("move_current_window_by", {{"dx", -40}, {"dy", 25}}).ok);
  EXPECT_TRUE(eventually([&] { return geometry(main).x == before.x - 190 && tab_in_place(); }))
      << x({"xwininfo", "-id", tab});
}

// A page's window drags (the plug-in operations) are the window system's
// move and resize with the mouse button held down.
TEST_F(GtkWindowPlacementProgram, APagesWindowDragsMoveAndResizeItWithTheMouse) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  ASSERT_TRUE(
      call("show_note_window", {{"label", "note_1"}, {"x", 700}, {"y", 500}, {"width", 300}, {"height", 200}}).ok);
  const std::string note = window_id("note_1");
  ASSERT_FALSE(note.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return geometry(note).viewable && geometry(note).x == 700; }));
  const Geometry before = geometry(note);
  (void)x({"xdotool", "mousemove", "--window", note, "150", "100", "mousedown", "1"});
  const BridgeAnswer dragged = call("plugin:window|start_dragging", Json::object(), "note_1");
  EXPECT_TRUE(dragged.ok) << dragged.error();
  EXPECT_TRUE(follows_the_mouse(note, before)) << x({"xwininfo", "-id", note});
  (void)x({"xdotool", "mouseup", "1"});

  // The davore in workbench mode may be resized: dragged by its right edge
  // (its corners are round and let the pointer through), it follows the mouse.
  const std::string main = window_id("main");
  ASSERT_TRUE(call("set_main_workbench_active", {{"active", true}}).ok);
  ASSERT_TRUE(call("resize_davore_anchored",
                   {{"rightAnchorPx", 1400}, {"topAnchorPx", 100}, {"widthPx", 900}, {"heightPx", 640}}).ok);
  ASSERT_TRUE(eventually([&] { return at(geometry(main), 500, 100, 900, 640); })) << x({"xwininfo", "-id", main});
  (void)x({"xdotool", "windowactivate", "--sync", main});
  (void)x({"xdotool", "mousemove", "--window", main, "895", "320", "mousedown", "1"});
  const BridgeAnswer resized = call("plugin:window|start_resize_dragging", {{"value", "East"}});
  EXPECT_TRUE(resized.ok) << resized.error();
  EXPECT_TRUE(eventually([&] {
    (void)x({"xdotool", "mousemove", "1495", "420"});
    const Geometry now = geometry(main);
    return now.x == 500 && now.y == 100 && now.width > 950 && now.height == 640;
  })) << x({"xwininfo", "-id", main});
  (void)x({"xdotool", "mouseup", "1"});
}

// The davore's page process is killed: the page is loaded again in a new
// one, and the window stays as it was.
TEST_F(GtkWindowPlacementProgram, AKilledPageProcessReloadsThePageOnly) {
  const std::string main = davore_window();
  ASSERT_FALSE(main.empty()) << run_->err();
  ASSERT_TRUE(call("resize_davore_anchored",
                   {{"rightAnchorPx", 1440}, {"topAnchorPx", 20}, {"widthPx", 1280}, {"heightPx", 920}}).ok);
  ASSERT_TRUE(eventually([&] { return at(geometry(main), 160, 20, 1280, 920); })) << x({"xwininfo", "-id", main});
  ASSERT_TRUE(eventually([&] { return page_text(main).find("window main") != std::string::npos; }));
  const auto pages = [&] {
    std::vector<pid_t> found;
    for (const ProcessEntry& one : descendants(run_->pid())) {
      if (one.state != 'Z' && one.name.starts_with("WebKitWebProces")) found.push_back(one.pid);
    }
    return found;
  };
  std::vector<pid_t> killed;
  ASSERT_TRUE(eventually([&] {
    killed = pages();
    return !killed.empty();
  }));
  for (pid_t page : killed) ::kill(page, SIGKILL);
  ASSERT_TRUE(eventually([&] {
    const std::vector<pid_t> now = pages();
    return !now.empty() && std::ranges::none_of(now, [&](pid_t one) { return std::ranges::count(killed, one) > 0; });
  }));
  // The page shows again, in the window as it was.
  EXPECT_TRUE(eventually([&] { return page_text(main).find("window main") != std::string::npos; }));
  EXPECT_TRUE(at(geometry(main), 160, 20, 1280, 920)) << x({"xwininfo", "-id", main});
  EXPECT_TRUE(geometry(main).viewable);
}

// A later launch brings back a davore the user minimized, twice: by the
// time the launch has its answer, the window manager shows the davore again
// (mapped, its WM_STATE normal, not hidden) where the user left it, and the
// answer says it was brought forward.
TEST_F(GtkWindowPlacementProgram, ALaterLaunchBringsAMinimizedDavoreBackBeforeItAnswers) {
  const std::string main = davore_window();
  ASSERT_FALSE(main.empty()) << run_->err();
  const auto minimized = [&] {
    const std::string state = x({"xprop", "-id", main, "WM_STATE", "_NET_WM_STATE"});
    return state.find("Iconic") != std::string::npos || state.find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  };
  for (const int left : {300, 120}) {
    SCOPED_TRACE("minimized at x " + std::to_string(left));
    (void)x({"xdotool", "windowmove", "--sync", main, std::to_string(left), "100"});
    ASSERT_TRUE(eventually([&] { return geometry(main).x == left; })) << x({"xwininfo", "-id", main});
    (void)x({"xdotool", "windowminimize", "--sync", main});
    ASSERT_TRUE(eventually([&] { return minimized() && !geometry(main).viewable; })) << x({"xprop", "-id", main});

    const ProcessResult later = run_process({kVelmoraProgram}, home_.environment());
    EXPECT_EQ(later.exit_code, 0) << later.err;
    EXPECT_NE(later.out.find("; the davore was brought forward"), std::string::npos) << later.out;
    // Checked as soon as the launch has ended, not waited for.
    EXPECT_FALSE(minimized()) << x({"xprop", "-id", main});
    const Geometry back = geometry(main);
    EXPECT_TRUE(back.viewable) << x({"xwininfo", "-id", main});
    EXPECT_EQ(back.x, left) << x({"xwininfo", "-id", main});
  }
}

// The pet shows, first and again after its hiding, without taking the
// keyboard focus from the davore the user types in; a note shown takes it.
TEST_F(GtkWindowPlacementProgram, ThePetShowsWithoutTakingTheKeyboardFocus) {
  const std::string main = davore_window();
  ASSERT_FALSE(main.empty()) << run_->err();
  const auto shown_with_davore_active = [&](const std::string& shown) {
    (void)x({"xdotool", "windowactivate", "--sync", main});
    EXPECT_TRUE(eventually([&] { return active(main); }));
    const std::string pet = show_pet();
    ASSERT_FALSE(pet.empty()) << shown << ": " << run_->err();
    // The window manager decides on the focus as it maps the window.
    EXPECT_TRUE(active(main)) << shown << " took the focus";
  };
  shown_with_davore_active("the new pet");
  ASSERT_TRUE(call("desktop_pet_hide", Json::object()).ok);
  ASSERT_TRUE(eventually([&] { return hidden(window_id("desktop-pet")); }));
  shown_with_davore_active("the pet shown again");

  ASSERT_TRUE(call("show_note_window", {{"label", "note_1"}}).ok);
  const std::string note = window_id("note_1");
  EXPECT_TRUE(eventually([&] { return active(note); }));
}

// The pet's panel opened to be typed in takes the keys from the program
// the user typed in (a small GTK window), and as it folds gives them back
// to it: the keys typed after the fold reach the program again, and none
// typed into the open panel did. Typed into the open panel's call form,
// "desktop_pet_hide" hides the pet: the keys reached the panel's page.
TEST_F(GtkWindowPlacementProgram, ThePetsOpenPanelTakesTheKeysAndGivesThemBackAsItFolds) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  EnvChanges peer_env = x_env();
  peer_env["GDK_BACKEND"] = "x11";
  BackgroundProcess peer({DND_PEER_PROGRAM, "keys"}, peer_env);
  ASSERT_EQ(peer.read_line(), "ready") << peer.err();
  std::string typer;
  ASSERT_TRUE(eventually([&] {
    typer = x({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(peer.pid())});
    typer = typer.substr(0, typer.find('\n'));
    return !typer.empty();
  }));
  std::string said;
  const auto peer_says = [&](const std::string& end) {
    return eventually([&] {
      while (const auto line = peer.read_line(std::chrono::milliseconds(200))) said = *line;
      return said.ends_with(end);
    });
  };
  (void)x({"xdotool", "windowactivate", "--sync", typer});
  ASSERT_TRUE(eventually([&] { return active(typer); }));
  (void)x({"xdotool", "type", "before"});
  ASSERT_TRUE(peer_says("before")) << said;
  const std::string pet = show_pet();
  ASSERT_FALSE(pet.empty()) << run_->err();
  ASSERT_TRUE(active(typer));

  ASSERT_TRUE(call("desktop_pet_panel", {{"expanded", true}}, "desktop-pet").ok);
  EXPECT_TRUE(eventually([&] { return active(pet); }));
  (void)x({"xdotool", "type", "lost"});
  ASSERT_TRUE(call("desktop_pet_panel", {{"expanded", false}}, "desktop-pet").ok);
  EXPECT_TRUE(eventually([&] { return active(typer); })) << x({"xdotool", "getactivewindow"});
  (void)x({"xdotool", "type", "after"});
  EXPECT_TRUE(peer_says("after")) << said;
  EXPECT_EQ(said.find("lost"), std::string::npos) << said;

  ASSERT_TRUE(call("desktop_pet_panel", {{"expanded", true}}, "desktop-pet").ok);
  ASSERT_TRUE(eventually([&] { return active(pet); }));
  (void)x({"xdotool", "key", "Tab", "type", "desktop_pet_hide"});
  (void)x({"xdotool", "key", "Return"});
  EXPECT_TRUE(eventually([&] { return call("desktop_pet_status", Json::object()).value.is_null(); }))
      << "the keys typed into the open panel did not reach it";
}

}  // namespace
}  // namespace velmora::test
