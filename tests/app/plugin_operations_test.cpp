// The plug-in operations pages call, through the access check, on the
// application as the program assembles it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "plugins/plugin_operations.hpp"
#include "app_fixture.hpp"
#include "context/plugin_catalogue.hpp"
#include "platform/clipboard.hpp"
#include "platform/dialogs.hpp"
#include "platform/system_services.hpp"
#include "shell/desktop.hpp"
#include "shell/virtual_desktop.hpp"

namespace velmora::app::testing {
namespace {

using namespace velmora::plugins;

// Records what it was asked to open; fails when told to.
class FakeOpener final : public platform::Opener {
 public:
  // Waiting or not, a target is recorded the same.
  core::Result<void> open(platform::MayWait, const std::string& target) override { return start(target); }
  // The target is recorded before the failure is looked at, so a call that fails is listed in
  // `opened()` too.
  core::Result<void> start(const std::string& target) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    changed_.notify_all();
    if (failure_) return core::fail(*failure_);
    return {};
  }
  // The failure stays set for every later call on this object, so a test sets it after the calls
  // that should succeed.
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  // Returns a copy made under the lock, so a test can compare it while another thread may still be
  // opening something.
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  // Guards the list and the failure text, since the test and the application may use this object
  // from different threads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

// Runs the assembled application with its opener, dialogs and clipboard replaced, so no test
// starts a browser, waits for a person or changes the desktop's clipboard.
class PluginOperationsTest : public ::testing::Test {
 protected:
  static shell::AppOptions options_with_data(const std::filesystem::path& dir) {
    shell::AppOptions options = test_options();
    options.app_data_dir = dir;
    return options;
  }

  PluginOperationsTest() : app_(real_registry(), options_with_data(data_.path())) {
    auto& services = app_.handle().services();
    services.set_opener(opener_);
    services.set_dialogs(dialogs_);
    // The empty owner makes a shared pointer that refers to the clipboard without owning it. The
    // clipboard belongs to the process and must not be deleted with the application.
    services.set_clipboard({std::shared_ptr<void>(), &platform::in_process_clipboard()});
    // That clipboard outlives each test, so it is emptied before and after; otherwise text copied
    // in one test could be seen in the next.
    platform::in_process_clipboard().reset();
  }
  ~PluginOperationsTest() override { platform::in_process_clipboard().reset(); }

  TempDir data_;
  // The fixture keeps its own share, so a test can set a failure or read the recorded targets
  // after handing the object to the application.
  std::shared_ptr<FakeOpener> opener_ = std::make_shared<FakeOpener>();
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  // Declared last, so it is built after the folder it uses and destroyed before the folder and the
  // fakes.
  TestApp app_;
};

// Every operation the access table grants a page has a bound Linux form or
// names why it has none; every operation of the host's table is bound.
TEST_F(PluginOperationsTest, EveryGrantedOperationHasAFormOrAReason) {
  // The table comes as a result that may hold an error, and the assertion stops the test before it
  // is dereferenced below.
  const auto& bound = bound_plugin_operations();
  ASSERT_TRUE(bound) << bound.error();
  for (const auto& plugin : context::plugin_catalogue()) {
    // The drop plug-in serves its page operations itself (src/drop, tested in tests/drop).
    if (plugin.plugin == "native-drop") continue;
    // Starting from the access table catches an operation that was granted to pages but neither
    // bound nor given a reason.
    for (const auto& operation : plugin.granted) {
      const std::string name = std::string(plugin.plugin) + "|" + std::string(operation);
      SCOPED_TRACE(name);
      EXPECT_TRUE(find_plugin_operation(plugin.plugin, operation) ||
                  plugin_operation_meaningless(plugin.plugin, operation));
    }
  }
  // Walks the ids by number, so it covers the table only while the ids run from 0 to the count
  // without gaps.
  for (std::size_t i = 0; i < kPluginOperationCount; ++i) {
    const auto id = static_cast<PluginOperationId>(i);
    SCOPED_TRACE(command_info(id).name);
    EXPECT_NE((*bound)->handler(id), nullptr);
    // The name pages call finds the same id.
    const std::string_view name = command_info(id).name;
    // Names have the form `plugin:fs|open`. The prefix `plugin:` is 7 characters long, so with the
    // bar at 9 the first part is 2 characters, "fs", and the rest from 10 is "open".
    const auto bar = name.find('|');
    EXPECT_EQ(find_plugin_operation(name.substr(7, bar - 7), name.substr(bar + 1)), id);
  }
  EXPECT_FALSE(find_plugin_operation("window", "no_such_operation"));
  // "open_x" begins with the name of a real operation, so this fails if a lookup accepts a
  // matching beginning.
  EXPECT_FALSE(find_plugin_operation("fs", "open_x"));
}

TEST_F(PluginOperationsTest, QueriesAnswerFromTheDesktopAndTheApp) {
  const auto window = app_.handle().desktop().window("main");
  ASSERT_TRUE(window);
  // The expected title, size and position are read from the window itself, so the test does not
  // depend on the values a window starts with.
  const auto state = window->state().value();
  // The path rows are worked out on the text alone: "/a", "b" and "../c" join to "/a/b/../c",
  // where ".." takes away "b" and leaves "/a/c". `extname` gives what follows the last dot, so
  // "y.tar.gz" has "gz". `basename` removes the given ending from "y.txt" and leaves "y".
  const struct {
    std::string command;
    core::Json args;
    core::Json expected;
  } cases[] = {
      {"plugin:window|title", core::Json::object(), state.title},
      {"plugin:window|is_visible", core::Json::object(), state.visible},
      {"plugin:window|outer_size", core::Json::object(), {{"width", state.size.width}, {"height", state.size.height}}},
      {"plugin:window|outer_position", {{"label", "main"}}, {{"x", state.position.x}, {"y", state.position.y}}},
      {"plugin:app|identifier", core::Json::object(), "com.velmora.app"},
      {"plugin:app|version", core::Json::object(), test_context().config.identity.version},
      {"plugin:path|join", {{"paths", {"/a", "b", "../c"}}}, "/a/c"},
      {"plugin:path|basename", {{"path", "/x/y.txt"}, {"ext", ".txt"}}, "y"},
      {"plugin:path|dirname", {{"path", "/x/y.txt"}}, "/x"},
      {"plugin:path|extname", {{"path", "/x/y.tar.gz"}}, "gz"},
      {"plugin:path|is_absolute", {{"path", "rel/x"}}, false},
      {"plugin:path|normalize", {{"path", "/a/./b/../c"}}, "/a/c"},
      {"plugin:path|resolve_directory", {{"directory", 14}, {"path", "logs/x.log"}}, (data_.path() / "logs/x.log").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Answer answer = app_.call(c.command, c.args);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, c.expected);
  }
  const Answer windows = app_.call("plugin:window|get_all_windows");
  ASSERT_TRUE(windows.ok);
  // Looks for the label among the answers and leaves room for other windows in the list.
  EXPECT_NE(std::ranges::find(windows.value, core::Json("main")), windows.value.end()) << windows.value;
}

TEST_F(PluginOperationsTest, ActionsChangeTheWindow) {
  // Each change is read back through its own query, so an action that answers success without
  // acting is caught.
  ASSERT_TRUE(app_.call("plugin:window|minimize").ok);
  EXPECT_EQ(app_.call("plugin:window|is_minimized").value, true);
  ASSERT_TRUE(app_.call("plugin:window|toggle_maximize").ok);
  EXPECT_EQ(app_.call("plugin:window|is_maximized").value, true);
  // The second call has to undo the first; with only one call, an operation that just maximizes
  // would pass as well.
  ASSERT_TRUE(app_.call("plugin:window|toggle_maximize").ok);
  EXPECT_EQ(app_.call("plugin:window|is_maximized").value, false);
  ASSERT_TRUE(app_.call("plugin:window|set_resizable", {{"value", false}}).ok);
  EXPECT_EQ(app_.call("plugin:window|is_resizable").value, false);
  // An explicit `label` picks the target window in place of the caller's own, and an unknown one
  // is an error, not a fall back to the caller.
  EXPECT_EQ(app_.call("plugin:window|title", {{"label", "nobody"}}).error(), "window not found");
}

// Arguments are read as the commands' are, with their texts naming the
// operation; the first that cannot be read rejects the call before it acts.
TEST_F(PluginOperationsTest, ArgumentsAreReadAsTheCommandsAre) {
  // Taken before the rejected calls and compared after them, to show that none of them changed the
  // window.
  const core::Json resizable = app_.call("plugin:window|is_resizable").value;
  // The row with the label "nobody" has two faults, an unknown window and no `value`. The answer
  // names `value`, so arguments are read before the window is looked up. A colour fails both for
  // too few channels and for 256, one above the limit. The path with U+0000 is built with its
  // length, 4, because a plain literal would end at that character.
  const struct {
    std::string command;
    core::Json args;
    std::string error;
  } cases[] = {
      {"plugin:window|set_resizable", {{"value", "no"}},
       "invalid args `value` for command `plugin:window|set_resizable`: invalid type: string \"no\", expected a boolean"},
      {"plugin:window|set_resizable", {{"label", "nobody"}},
       "invalid args `value` for command `plugin:window|set_resizable`: command plugin:window|set_resizable missing "
       "required key value"},
      {"plugin:path|basename", core::Json::object(),
       "invalid args `path` for command `plugin:path|basename`: command plugin:path|basename missing required key path"},
      {"plugin:path|resolve_directory", {{"directory", 14.5}},
       "invalid args `directory` for command `plugin:path|resolve_directory`: invalid type: floating point `14.5`, "
       "expected i32"},
      {"plugin:webview|set_webview_background_color", {{"value", {10, 20}}},
       "invalid args `value` for command `plugin:webview|set_webview_background_color`: expected 3 or 4 channels of 0 "
       "to 255"},
      {"plugin:webview|set_webview_background_color", {{"value", {10, 20, 256}}},
       "invalid args `value` for command `plugin:webview|set_webview_background_color`: expected 3 or 4 channels of 0 "
       "to 255"},
      {"plugin:event|emit_to", {{"event", "e"}, {"target", 3}},
       "invalid args `target` for command `plugin:event|emit_to`: expected a window label"},
      {"plugin:fs|read_text_file", {{"path", std::string("/a\0b", 4)}},
       "invalid args `path` for command `plugin:fs|read_text_file`: a path must not contain the character U+0000"},
  };
  for (const auto& c : cases) {
    // Commands repeat in the table, so the arguments are part of the trace to tell the rows apart.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(app_.call(c.command, c.args).error(), c.error);
  }
  EXPECT_EQ(app_.call("plugin:window|is_resizable").value, resizable);
}

TEST_F(PluginOperationsTest, OperationsWithoutMeaningSaySo) {
  for (const char* command_text : {"plugin:menu|new", "plugin:tray|new", "plugin:updater|check", "plugin:image|new"}) {
    const std::string command = command_text;
    SCOPED_TRACE(command);
    const Answer answer = app_.call(command);
    ASSERT_FALSE(answer.ok);
    // Only the beginning is compared, since the reason after the colon differs between operations.
    EXPECT_TRUE(answer.error().starts_with(command + " has no meaning on Linux: ")) << answer.error();
  }
  // A window drag means something on a display; the virtual desktop has no pointer for it.
  EXPECT_EQ(app_.call("plugin:window|start_dragging").error(), shell::kNoPointerDragText);
  // "SouthEast" is a direction that can be read, so the call gets as far as the desktop and is
  // refused there.
  EXPECT_EQ(app_.call("plugin:window|start_resize_dragging", {{"value", "SouthEast"}}).error(),
            shell::kNoPointerDragText);
  // "Up" is refused earlier, while the argument is read, so the text is about the variant and not
  // about dragging.
  EXPECT_NE(app_.call("plugin:window|start_resize_dragging", {{"value", "Up"}}).error().find("unknown variant `Up`"),
            std::string::npos);
  // So do the page's own operations; the virtual desktop shows no page for them.
  EXPECT_EQ(app_.call("plugin:webview|internal_toggle_devtools").error(), shell::kNoDeveloperToolsText);
  // Four channels, and null in the next call, are both readable values: the answer is the
  // desktop's refusal and not an argument error.
  EXPECT_EQ(app_.call("plugin:webview|set_webview_background_color", {{"value", {10, 20, 30, 128}}}).error(),
            shell::kNoPageBackgroundText);
  EXPECT_EQ(app_.call("plugin:webview|set_webview_background_color", {{"value", nullptr}}).error(),
            shell::kNoPageBackgroundText);
}

TEST_F(PluginOperationsTest, TheOpenerTakesAllowedAddressesAndReportsItsFailure) {
  EXPECT_TRUE(app_.call("plugin:opener|open_url", {{"url", "https://example.com/a"}}).ok);
  // This operation takes the address as `path` where the other takes `url`, yet both end at the
  // same opener.
  EXPECT_TRUE(app_.call("plugin:shell|open", {{"path", "mailto:a@example.com"}}).ok);
  EXPECT_EQ(app_.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).error(),
            "Not allowed to open url file:///etc/passwd");
  // The refused `file:` address is missing from the list, so it was stopped before the opener saw
  // it.
  EXPECT_EQ(opener_->opened(), (std::vector<std::string>{"https://example.com/a", "mailto:a@example.com"}));

  // The address in the next call is an allowed one, so the error can come only from the opener,
  // and it must reach the page word for word.
  opener_->fail_with("Launcher \"xdg-open\" \"https://example.com/b\" failed with exit status: 4");
  EXPECT_EQ(app_.call("plugin:opener|open_url", {{"url", "https://example.com/b"}}).error(),
            "Launcher \"xdg-open\" \"https://example.com/b\" failed with exit status: 4");
}

TEST_F(PluginOperationsTest, ClipboardEventsAndDialogs) {
  ASSERT_TRUE(app_.call("plugin:clipboard-manager|write_text", {{"text", "copied 文字"}}).ok);
  // Seven ASCII bytes and two characters of three bytes each make 13. The text is stored as plain
  // UTF-8, with no zero byte at the end.
  EXPECT_EQ(platform::in_process_clipboard().get(platform::kClipboardText),
            (std::vector<std::uint8_t>{'c', 'o', 'p', 'i', 'e', 'd', ' ', 0xe6, 0x96, 0x87, 0xe5, 0xad, 0x97}));

  // Both are captured by reference in the subscription below, so they are declared first and
  // destroyed after it.
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  // The subscription is kept in a variable so that it lives through the calls that follow.
  auto subscription = app_.handle().events().subscribe_all([&](const shell::EmittedEvent& event) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(event.event + " " + event.payload.dump());
  });
  ASSERT_TRUE(app_.call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}).ok);
  // The target is given here in its object form, with a kind and a label. No payload is sent, and
  // the listener sees null.
  ASSERT_TRUE(app_.call("plugin:event|emit_to", {{"target", {{"kind", "Window"}, {"label", "main"}}}, {"event", "pong"}}).ok);
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{R"(ping {"n":1})", "pong null"}));
  }

  // A message dialog belongs to the page; the save dialog's choice opens the file scope.
  EXPECT_NE(app_.call("plugin:dialog|message", {{"message", "hi"}}).error().find("shown by the page"), std::string::npos);
  // The path lies beside the data folder, not in it, so the write below cannot succeed through the
  // ordinary scope. Using the temporary folder's name in the file name keeps runs from sharing one
  // file.
  const auto chosen = data_.path().parent_path() / ("chosen-" + data_.path().filename().string() + ".txt");
  // The answer is queued before the call, because the scripted dialog has nobody to ask.
  dialogs_->push_save_answer(platform::DialogAnswer(chosen.string()));
  EXPECT_EQ(app_.call("plugin:dialog|save", {{"options", {{"defaultPath", "a.txt"}}}}).value, chosen.string());
  // The folder picker reads its start folder from the options too.
  EXPECT_EQ(app_.call("plugin:dialog|open", {{"options", {{"directory", true}, {"defaultPath", "/srv"}}}}).value, nullptr);
  // The size is asserted first because `front()` on an empty list is undefined.
  ASSERT_EQ(dialogs_->folder_requests().size(), 1u);
  EXPECT_EQ(dialogs_->folder_requests().front().start_folder, std::filesystem::path("/srv"));
  // The same kind of path is forbidden in `FilesStayInsideTheirScope`; here it may be written
  // because the save dialog returned it.
  EXPECT_TRUE(app_.call("plugin:fs|write_file", {{"path", chosen.string()}, {"data", "saved"}}).ok);
  std::ifstream in(chosen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "saved");
  // Removed by hand, since the file lies outside the temporary folder.
  std::filesystem::remove(chosen);
}

TEST_F(PluginOperationsTest, FilesStayInsideTheirScope) {
  const auto inside = (data_.path() / "notes" / "a.txt").string();
  // This fixture makes no `notes` folder, so the test makes it through the plug-in before writing
  // into it.
  ASSERT_TRUE(app_.call("plugin:fs|mkdir", {{"path", (data_.path() / "notes").string()}}).ok);
  // 104 and 105 are the bytes of "hi"; `data` may be a list of bytes, as here, or text, as in the
  // calls below.
  ASSERT_TRUE(app_.call("plugin:fs|write_file", {{"path", inside}, {"data", {104, 105}}}).ok);
  EXPECT_EQ(app_.call("plugin:fs|read_text_file", {{"path", inside}}).value, "hi");
  EXPECT_EQ(app_.call("plugin:fs|exists", {{"path", inside}}).value, true);
  EXPECT_EQ(app_.call("plugin:fs|read_dir", {{"path", (data_.path() / "notes").string()}}).value,
            core::Json::parse(R"([{"name":"a.txt","isDirectory":false,"isFile":true,"isSymlink":false}])"));
  // Three ways out of the scope: an absolute path elsewhere, one that starts in the data folder
  // and leaves it by "..", and a relative one with no base folder.
  for (const std::string& path : {std::string("/etc/passwd"), (data_.path() / ".." / "x").string(), std::string("rel.txt")}) {
    SCOPED_TRACE(path);
    // The error repeats the path as the page sent it, with ".." still in place.
    EXPECT_EQ(app_.call("plugin:fs|read_text_file", {{"path", path}}).error(), "forbidden path: " + path);
    EXPECT_EQ(app_.call("plugin:fs|write_file", {{"path", path}, {"data", "x"}}).error(), "forbidden path: " + path);
  }
}

}  // namespace
}  // namespace velmora::app::testing
