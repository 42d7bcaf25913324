// The folder, open and save pickers of velmora on a display: GTK's own file
// chooser (no desktop portal here), answered with the keyboard as a user
// does: Ctrl+L, the path typed, Enter; or Escape. Zenity and kdialog on PATH
// are stand-ins that only note being called: on the GTK desktop nothing may.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/dialogs.hpp"
#include "program/gtk_desktop_fixture.hpp"
#include "support/session_bus.hpp"

namespace velmora::test {
namespace {

using core::Json;
namespace fs = std::filesystem;

class GtkFileChooserProgram : public GtkDesktopProgram {
 protected:
  void SetUp() override {
    const fs::path helpers = home_.home() / "helpers";
    fs::create_directories(helpers);
    // Noted in the helpers' temporary folder, the one place of the user's they may change.
    fs::create_directories(helpers_called().parent_path());
    home_.extra["TMPDIR"] = helpers_called().parent_path().string();
    for (const char* helper : {"zenity", "kdialog"}) {
      std::ofstream(helpers / helper) << "#!/bin/sh\necho \"$0 $*\" >> \"$TMPDIR/helpers-called\"\nexit 1\n";
      fs::permissions(helpers / helper, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    home_.extra["PATH"] = helpers.string() + ":" + (path ? path : "/usr/bin:/bin");
    GtkDesktopProgram::SetUp();
  }

  void TearDown() override {
    EXPECT_FALSE(fs::exists(helpers_called())) << read_file_text(helpers_called());
    GtkDesktopProgram::TearDown();
  }

  fs::path helpers_called() const { return home_.home() / "tmp" / "helpers-called"; }

  // velmora's windows the X server shows now.
  std::vector<std::string> shown_windows() const {
    std::istringstream found(x({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(run_->pid())}));
    std::vector<std::string> ids;
    for (std::string id; std::getline(found, id);) ids.push_back(id);
    return ids;
  }

  bool shows(const std::string& id) const { return geometry(id).viewable; }

  // The file chooser velmora shows, once it shows; empty when none does.
  std::string chooser() const {
    std::string found;
    eventually([&] {
      for (const std::string& id : shown_windows()) {
        if (x({"xprop", "-id", id, "WM_WINDOW_ROLE"}).find("\"GtkFileChooserDialog\"") != std::string::npos) {
          found = id;
        }
      }
      return !found.empty();
    });
    return found;
  }

  // The chooser's question whether to replace an existing file (a dialog
  // of its own over the chooser) as it shows now; empty when none.
  std::string replace_question(const std::string& chooser_id) const {
    for (const std::string& id : shown_windows()) {
      std::smatch owner;
      const std::string transient = x({"xprop", "-id", id, "WM_TRANSIENT_FOR"});
      if (std::regex_search(transient, owner, std::regex(R"(window id # (0x[0-9a-f]+))")) &&
          std::stoul(owner[1], nullptr, 16) == std::stoul(chooser_id)) {
        return id;
      }
    }
    return {};
  }

  // Enter on the chooser until it ends or asks whether to replace a file.
  // GTK's list of completions, when it pops up under the typed path, takes
  // the first Enter for itself; the chooser answers the next.
  void enter(const std::string& chooser_id) const {
    for (int press = 0; press < 4; ++press) {
      // In one run of xdotool: when the chooser is gone, no key goes
      // anywhere else.
      (void)x({"xdotool", "windowactivate", "--sync", chooser_id, "key", "Return"});
      if (eventually([&] { return !shows(chooser_id) || !replace_question(chooser_id).empty(); },
                     std::chrono::seconds(10))) {
        return;
      }
    }
  }

  // Types `path` over the chooser's location (Ctrl+L shows it, the whole
  // field is replaced) and presses Enter. Keys typed before the field has
  // the focus, or while the chooser's completion rewrites it, miss it on a
  // busy machine: what the field holds is copied out and checked, and typed
  // again until it is the path.
  void type_path(const std::string& chooser_id, const fs::path& path) const {
    for (int attempt = 0; attempt < 4; ++attempt) {
      keys(chooser_id, {"ctrl+l", "ctrl+a", "text:" + path.string()});
      keys(chooser_id, {"ctrl+a", "ctrl+c"});
      if (x({"xclip", "-o", "-selection", "clipboard"}) == path.string()) break;
    }
    enter(chooser_id);
  }

  // Calls `command` as the davore's page does; `user` answers the file
  // chooser it opens, whose title is kept in `title_`. The command's answer.
  BridgeAnswer pick(const std::string& command, const Json& args,
                    const std::function<void(const std::string&)>& user) {
    BridgeAnswer answer;
    std::thread calling([&] { answer = run_->call(command, args); });
    const std::string shown = chooser();
    if (!shown.empty()) {
      const std::string name = x({"xprop", "-id", shown, "_NET_WM_NAME"});
      const auto quote = name.find('"');
      title_ = quote == std::string::npos ? "" : name.substr(quote + 1, name.rfind('"') - quote - 1);
      user(shown);
    }
    // A chooser that never showed or never ended: the run's end closes it,
    // so the call answers and the test reports what went wrong.
    if (shown.empty() || !eventually([&] { return !shows(shown); })) {
      ADD_FAILURE() << command << ": " << (shown.empty() ? "no file chooser showed" : "the chooser stayed") << "\n"
                    << run_->err();
      (void)run_->stop();
    }
    calling.join();
    return answer;
  }

  // A conversation with one attachment, a file in the home folder.
  void add_conversation(const std::string& id) const {
    const fs::path attachment = home_.home() / "sketch.txt";
    std::ofstream(attachment) << "a sketch";
    run_->call_ok("chat_upsert_conversation", {{"conversation",
                                                {{"id", id}, {"title", "Lamp"}, {"model", "m"}, {"createdAt", 1},
                                                 {"updatedAt", 1}, {"archived", false}}}});
    run_->call_ok("chat_upsert_message", {{"message",
                                           {{"id", "u1"}, {"conversationId", id}, {"content", "x"}, {"role", "user"},
                                            {"status", "completed"}, {"createdAt", 1}}}});
    run_->call_ok("chat_upsert_attachment", {{"attachment",
                                              {{"id", "att-1"}, {"messageId", "u1"}, {"type", "file"},
                                               {"path", attachment.string()}, {"createdAt", 1}}}});
  }

  std::string title_;
};

bool is_zip(const fs::path& file) { return read_file_text(file).starts_with("PK\x03\x04"); }

// Every command that asks for a folder answers the folder typed into the
// chooser, each in its own form.
TEST_F(GtkFileChooserProgram, TheFolderTypedInTheChooserIsTheAnswer) {
  ASSERT_FALSE(window_id("main").empty()) << run_->err();
  const fs::path folder = home_.home() / "picked folder";
  fs::create_directories(folder);
  const fs::path elsewhere = home_.home() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    std::string command;
    Json args;
    std::string title;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"choose_result_directory", Json::object(), "选择生成结果保存目录",
       {{"directory", folder.string()}, {"customized", true}}},
      {"desktop_harness_choose_project", {{"conversationId", "chat-conv-1"}}, "选择本会话可使用的项目文件夹",
       fs::canonical(folder).string()},
      {"plugin:dialog|open",
       {{"options", {{"directory", true}, {"title", "Pick a folder"}, {"defaultPath", elsewhere.string()}}}},
       "Pick a folder",
       folder.string()},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.command);
    const BridgeAnswer answer = pick(one.command, one.args, [&](const std::string& id) { type_path(id, folder); });
    EXPECT_EQ(title_, one.title);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, one.answer);
  }
  // The choice of a result folder is kept.
  EXPECT_EQ(run_->call_ok("get_result_directory")["directory"], folder.string());
}

// The preview's open picker answers the file typed into it, with its text.
TEST_F(GtkFileChooserProgram, TheFileTypedInTheOpenPickerIsPreviewed) {
  ASSERT_FALSE(window_id("main").empty()) << run_->err();
  const fs::path page = home_.home() / "site" / "first page.html";
  fs::create_directories(page.parent_path());
  std::ofstream(page) << "\xEF\xBB\xBF<p>hello</p>";
  const BridgeAnswer answer =
      pick("workbench_pick_preview_file", Json::object(), [&](const std::string& id) { type_path(id, page); });
  EXPECT_EQ(title_, "打开网页或代码文件");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json({{"path", page.string()}, {"content", "<p>hello</p>"}, {"truncated", false}}));
}

// The export's save picker writes the archive where the typed path says; a
// path that names an existing file is replaced only once the user says so
// in the chooser's own question, and left as it was when the user declines.
TEST_F(GtkFileChooserProgram, TheSavePickerWritesThereAndAsksBeforeReplacing) {
  ASSERT_FALSE(window_id("main").empty()) << run_->err();
  add_conversation("chat-conv-1");
  const Json args = {{"conversationId", "chat-conv-1"}};
  const Json exported = {{"files", 1}, {"missing", Json::array()}};
  const fs::path target = home_.home() / "exports" / "lamp log.zip";
  fs::create_directories(target.parent_path());

  BridgeAnswer answer = pick("chat_export_workspace", args, [&](const std::string& id) { type_path(id, target); });
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, exported);
  EXPECT_TRUE(is_zip(target));

  // Declined: the chooser stays for another choice, then is cancelled.
  std::ofstream(target, std::ios::trunc) << "kept";
  answer = pick("chat_export_workspace", args, [&](const std::string& id) {
    type_path(id, target);
    const std::string question = replace_question(id);
    ASSERT_FALSE(question.empty()) << "no question whether to replace the file";
    keys(question, {"Escape"});
    EXPECT_TRUE(eventually([&] { return replace_question(id).empty(); }));
    EXPECT_TRUE(shows(id));
    keys(id, {"Escape"});
  });
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_EQ(read_file_text(target), "kept");

  // Accepted (Enter takes the question's default, to replace the file).
  answer = pick("chat_export_workspace", args, [&](const std::string& id) {
    type_path(id, target);
    const std::string question = replace_question(id);
    ASSERT_FALSE(question.empty()) << "no question whether to replace the file";
    keys(question, {"Return"});
  });
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, exported);
  EXPECT_TRUE(is_zip(target));
}

// The save picker of the page's dialog layer opens in the folder of the
// default path, with its name filled in: Enter alone saves there.
TEST_F(GtkFileChooserProgram, TheSavePickerOffersTheDefaultPath) {
  ASSERT_FALSE(window_id("main").empty()) << run_->err();
  const fs::path folder = home_.home() / "plans";
  fs::create_directories(folder);
  const BridgeAnswer answer =
      pick("plugin:dialog|save", {{"options", {{"title", "Save the plan"}, {"defaultPath", (folder / "plan.md").string()}}}},
           [&](const std::string& id) { enter(id); });
  EXPECT_EQ(title_, "Save the plan");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, (folder / "plan.md").string());
}

// Escape is the user's no: every picker's command answers its "cancelled"
// result, never an error, and nothing is chosen or written.
TEST_F(GtkFileChooserProgram, EscapeInTheChooserIsTheCancelledAnswer) {
  ASSERT_FALSE(window_id("main").empty()) << run_->err();
  add_conversation("chat-conv-1");
  const Json result_directory = run_->call_ok("get_result_directory");
  const std::vector<std::tuple<std::string, Json, Json>> cases = {
      {"choose_result_directory", Json::object(), result_directory},
      {"desktop_harness_choose_project", {{"conversationId", "chat-conv-1"}}, nullptr},
      {"plugin:dialog|open", {{"options", {{"directory", true}}}}, nullptr},
      {"workbench_pick_preview_file", Json::object(), nullptr},
      {"chat_export_workspace", {{"conversationId", "chat-conv-1"}}, nullptr},
      {"plugin:dialog|save", {{"options", {{"defaultPath", "plan.md"}}}}, nullptr},
  };
  for (const auto& [command, args, cancelled] : cases) {
    SCOPED_TRACE(command);
    const BridgeAnswer answer = pick(command, args, [&](const std::string& id) { keys(id, {"Escape"}); });
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, cancelled);
  }
  EXPECT_EQ(run_->call_ok("desktop_harness_project", {{"conversationId", "chat-conv-1"}}), nullptr);
}

// Without a display nothing can show a picker: the commands say so with an
// error, never with the answer of a user who cancelled.
TEST(NoDisplayPickers, APickerThatCannotShowIsAnErrorNotACancel) {
  ProgramHome home;
  // No zenity or kdialog either: nothing on PATH but the system's folders
  // without them.
  home.extra["PATH"] = "/nonexistent";
  const auto run = home.start();
  ASSERT_TRUE(run->running());
  const BridgeAnswer preview = run->call("workbench_pick_preview_file");
  ASSERT_FALSE(preview.ok);
  EXPECT_EQ(preview.error(), platform::kNoDialogAvailable);
  const BridgeAnswer exported = run->call("plugin:dialog|save", {{"options", {{"defaultPath", "plan.md"}}}});
  ASSERT_FALSE(exported.ok);
  EXPECT_EQ(exported.error(), platform::kNoDialogAvailable);
  EXPECT_EQ(run->stop().exit_code, 0);
}


// GTK's chooser told to use the desktop portal (GTK_USE_PORTAL=1, as many
// desktops set it), on a session bus whose portal owns its name and answers
// nothing, its properties included.
class GtkPortalChooserProgram : public GtkFileChooserProgram {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.start_fake_desktop(FAKE_DESKTOP_PROGRAM, {"--file-chooser", "mute"})) << bus_.log();
    home_.extra["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    home_.extra["GTK_USE_PORTAL"] = "1";
    GtkFileChooserProgram::SetUp();
  }

  PrivateSessionBus bus_;
};

// A portal that never answers is not a user who never does: the picker
// answers, well before the generous wait here, that the portal did not
// answer, and changes nothing. The desktop stays usable meanwhile.
TEST_F(GtkPortalChooserProgram, APickerWhosePortalNeverAnswersSaysSo) {
  ASSERT_FALSE(window_id("main").empty()) << run_->err();
  const Json before = run_->call_ok("get_result_directory");
  auto picked = std::async(std::launch::async, [&] { return run_->call("choose_result_directory"); });
  // The program waits 5 s for the portal; six times that leaves room for a busy machine.
  const bool answered =
      picked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!answered) {
    ADD_FAILURE() << "choose_result_directory did not answer\n" << bus_.log() << run_->err();
    (void)run_->stop();
  }
  const BridgeAnswer answer = picked.get();
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(),
            "channel closed: the file chooser was not shown: the desktop portal did not answer within 5 s");
  // The portal was asked, and kept silent.
  EXPECT_NE(bus_.log().find("unanswered org.freedesktop.DBus.Properties GetAll"), std::string::npos) << bus_.log();
  // No chooser of GTK's own came up in its place, and the choice is unchanged.
  for (const std::string& id : shown_windows()) {
    EXPECT_EQ(x({"xprop", "-id", id, "WM_WINDOW_ROLE"}).find("GtkFileChooserDialog"), std::string::npos);
  }
  EXPECT_EQ(run_->call_ok("get_result_directory"), before);
  EXPECT_FALSE(window_id("main").empty()) << run_->err();
}

}  // namespace
}  // namespace velmora::test
