// The velmora program seen from outside: its command line, a second launch
// while one runs, and a page in headless Chromium calling a command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "commands/command_table.hpp"
#include "platform/dialogs.hpp"
#include "app_fixture.hpp"
#include "support/davore_address.hpp"
#include "support/chromium.hpp"
#include "support/subprocess.hpp"

namespace velmora::app {
namespace {

using test::run_process;
using testing::TempDir;

// This path comes from the VELMORA_PROGRAM macro at compile time. The tests run it as a child
// process, so they can judge it only by its exit code, output streams, page and files.
const std::string kProgram = VELMORA_PROGRAM;

// Each run gets its own app data and runtime folder, so runs never meet.
class ProgramTest : public ::testing::Test {
 protected:
  // Within one test, the background process and velmora() must both get this same environment:
  // sharing the runtime folder is what lets a second launch find the first.
  test::EnvChanges env() const {
    return {{"VELMORA_APP_DATA_DIR", (home_.path() / "data").string()},
            {"XDG_RUNTIME_DIR", runtime_.path().string()},
            {"HOME", home_.path().string()}};
  }
  // The arguments are taken by value so that the program's path can be put in front, because
  // run_process expects the whole argv including its first element.
  test::ProcessResult velmora(std::vector<std::string> args) const {
    args.insert(args.begin(), kProgram);
    return run_process(args, env());
  }

  // GoogleTest builds a new fixture object for each TEST_F, so these folders are never shared
  // between two tests.
  TempDir home_;
  TempDir runtime_;
};

TEST_F(ProgramTest, ListsEveryCommandWithItsAvailability) {
  const auto result = velmora({"--list-commands"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  // The index moves through the command table in step with the printed lines, so the order of the
  // output is checked along with its content.
  std::size_t index = 0;
  while (std::getline(lines, line)) {
    // This must stop the test before the table is read: one printed line too many would otherwise
    // index past its end.
    ASSERT_LT(index, commands::kCommandCount);
    const std::string name(commands::command_infos()[index].name);
    // Every command of the list is served by the built program.
    EXPECT_EQ(line, name + "\tavailable");
    ++index;
  }
  // The check inside the loop catches extra lines, and this one catches missing ones. With no
  // output at all the loop never runs, and only this line fails.
  EXPECT_EQ(index, commands::kCommandCount);
}

TEST_F(ProgramTest, InvokePrintsTheAnswerOrTheError) {
  // Four runs of the ten letters a to j make an unknown name of 40 bytes, which the error must
  // repeat in full.
  const std::string forty_bytes = "abcdefghijabcdefghijabcdefghijabcdefghij";
  // Exit code 0 comes with an answer, 1 with a command's error, and 2 with arguments that cannot
  // be used. Names match exactly: "list_assets " with a trailing blank and "List_assets" are both
  // unknown, and the first one's message therefore shows two blanks. "[1]" is valid JSON but no
  // object, so it ends with 2 and never reaches the complaint about the missing conversationId.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    // The text is compared whole, final newline included, so one additional line of output on
    // stderr breaks a case.
    std::string err;
  } cases[] = {
      {{"invoke", "desktop_harness_system_available"}, 0, "true\n", ""},
      {{"invoke", "desktop_harness_system_available", "--window", "note_1"}, 0, "false\n", ""},
      {{"invoke", forty_bytes}, 1, "", "Command " + forty_bytes + " not found\n"},
      {{"invoke", "list_assets "}, 1, "", "Command list_assets  not found\n"},
      {{"invoke", "List_assets"}, 1, "", "Command List_assets not found\n"},
      {{"invoke", "browser_extension_open_extension_page", R"({"browser":"firefox"})"},
       1,
       "",
       "invalid args `browser` for command `browser_extension_open_extension_page`: unknown variant `firefox`, "
       "expected `chrome` or `edge`\n"},
      {{"invoke", "browser_extension_open_extension_page", "{}"},
       1,
       "",
       "invalid args `browser` for command `browser_extension_open_extension_page`: command "
       "browser_extension_open_extension_page missing required key browser\n"},
      {{"invoke", "plugin:window|start_resize_dragging", "--window", "note_1"},
       1,
       "",
       "Command plugin:window|start_resize_dragging not allowed by ACL\n"},
      {{"invoke", "rhino_export_live_document"},
       1,
       "",
       "invalid args `conversationId` for command `rhino_export_live_document`: command rhino_export_live_document "
       "missing required key conversationId\n"},
      {{"invoke", "rhino_export_live_document", "[1]"}, 2, "", "the JSON arguments must be an object\n"},
      // invoke asks no desktop: a picker's failure says why it was not shown.
      {{"invoke", "choose_result_directory"},
       1,
       "",
       "channel closed: " + std::string(platform::kNoDialogAvailable) + "\n"},
      {{"invoke", "desktop_harness_choose_project", R"({"conversationId":"chat-conversation-1"})"},
       1,
       "",
       "未能打开文件夹选择器：" + std::string(platform::kNoDialogAvailable) + "\n"},
  };
  for (const auto& c : cases) {
    const auto result = velmora(c.args);
    // The second argument, the command's name, labels a failure, so each row needs at least two
    // arguments.
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(result.out, c.out) << c.args[1];
    EXPECT_EQ(result.err, c.err) << c.args[1];
  }
}

TEST_F(ProgramTest, HelpNamesEveryOption) {
  const auto result = velmora({"--help"});
  ASSERT_EQ(result.exit_code, 0);
  for (const char* option : {"invoke", "--list-commands", "--help", "--app-data", "--monitors", "--port", "--resources",
                             "--window", "--notification-open-canvas"}) {
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
  }
  // Every place the data folder may come from, in the order they are tried.
  std::size_t last = 0;
  // Each place must be found further on than the one before it. Since find returns the first
  // occurrence, the help text must not mention a later place ahead of an earlier one.
  for (const char* place : {"--app-data DIR", "$VELMORA_APP_DATA_DIR", "$XDG_DATA_HOME/com.velmora.app",
                            "~/.local/share/com.velmora.app", "the working folder"}) {
    const std::size_t at = result.out.find(place);
    // A missing place has to end the test here: npos is the largest size_t, so it would pass the
    // comparison below and then make every later place fail.
    ASSERT_NE(at, std::string::npos) << place;
    EXPECT_GT(at, last) << place;
    last = at;
  }
  EXPECT_EQ(velmora({"--no-such-option"}).exit_code, 2);
}

// Starts the application and returns the davore's address from its first line.
std::string wait_for_davore_url(test::BackgroundProcess& app) {
  // The caller has already started the process. This reads its first line, so it must come before
  // any other read of its output.
  const auto first_line = app.read_line();
  const auto line = first_line ? test::davore_address_from_line(*first_line) : std::nullopt;
  // A missing line, a line without an address and an address of the wrong form all give an empty
  // string, so callers need one check and can print the program's stderr.
  if (!line) return {};
  std::smatch match;
  static const std::regex url(R"((http://127\.0\.0\.1:\d+/\S+))");
  return std::regex_search(*line, match, url) ? match[1].str() : std::string();
}

TEST_F(ProgramTest, ASecondLaunchHandsItsArgumentsToTheRunningOne) {
  test::BackgroundProcess first({kProgram}, env());
  // Waiting for the first line before launching again ensures that the first process is already up
  // and the second launch has something to reach.
  const auto first_line = first.read_line();
  ASSERT_TRUE(first_line) << first.err();
  const auto address = test::davore_address_from_line(*first_line);
  ASSERT_TRUE(address) << *first_line;
  const std::string url = *address;
  // Its output is no terminal: the key is in the file its start line names.
  std::smatch named;
  const std::regex key_place(R"(its address with its key is in \S+ \(readable only by you\))");
  // The pattern has no groups, so named[0] is the whole phrase with the file's path. The second
  // launch must print the same phrase, which is why it is kept.
  ASSERT_TRUE(std::regex_search(*first_line, named, key_place)) << *first_line;

  const auto second = velmora({"--notification-open-canvas", "com.velmora.app.canvas-notification://open/c1"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  // It tells where the running one is, but not the page's key: whatever can
  // reach the instance socket gets no way into the bridge from it.
  const std::string origin = url.substr(0, url.find('/', std::string_view("http://").size()));
  EXPECT_EQ(second.out,
            "Velmora is running at " + origin + "; the davore was brought forward (" + named[0].str() + ")\n");
  EXPECT_EQ(second.out.find("token"), std::string::npos) << second.out;

  // The running one reports the hand-over on stderr once it has read it.
  EXPECT_TRUE(first.wait_for_err("canvas-notification://open/c1")) << first.err();
  // Ending the process is only right after the wait above, as it could otherwise stop before it
  // has read the hand-over. The checks below then look at the stderr collected up to its end.
  const auto ended = first.terminate();
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_NE(ended.err.find("--notification-open-canvas"), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("canvas-notification://open/c1"), std::string::npos) << ended.err;
}

TEST_F(ProgramTest, APageInChromiumCallsACommand) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  test::BackgroundProcess app({kProgram}, env());
  const std::string url = wait_for_davore_url(app);
  ASSERT_FALSE(url.empty()) << app.err();

  // The wait accepts a rejected call too, so a refusal shows up in the checks below instead of as
  // a wait that never ends. The ?. covers the time before the answer element exists: undefined is
  // in neither state, so the condition is false.
  const auto dom = test::chromium_page_html(url, "['resolved', 'rejected'].includes(document.getElementById('answer')?.dataset.state)",
                                            test::with_action(test::page_call_action("desktop_harness_system_available", "{}")));
  ASSERT_TRUE(dom) << dom.error();
  EXPECT_NE(dom->find(R"(data-state="resolved")"), std::string::npos) << *dom;
  EXPECT_NE(dom->find(">true<"), std::string::npos) << *dom;
  // The plug-ins' page scripts came with the page.
  EXPECT_NE(dom->find("plugin:opener|open_url"), std::string::npos);

  // Without the token the bridge serves nothing.
  const auto bare = url.substr(0, url.find('?'));
  // Everything after the question mark is dropped and only the window's name is put back. No
  // answer element can be expected here, so the wait is for the document itself to finish loading.
  const auto refused = test::chromium_page_html(bare + "?window=main", "document.readyState === 'complete'");
  ASSERT_TRUE(refused) << refused.error();
  // Chromium still gets some document, so the proof of refusal is that the page's own data-state
  // markup is absent from it.
  EXPECT_EQ(refused->find("data-state"), std::string::npos) << *refused;
  EXPECT_EQ(app.terminate().exit_code, 0);
}

// A file command through the program's command line.
TEST(FilesProgram, InvokeGetResultDirectoryOnAFreshDirectory) {
  TempDir root;
  const auto app_data = root.path() / "fresh";
  // The data folder is given by the --app-data option here, not by the environment variable the
  // fixture above uses.
  const auto result = run_process({kProgram, "invoke", "get_result_directory", "{}", "--app-data", app_data.string()},
                                  {{"HOME", root.path().string()}, {"XDG_RUNTIME_DIR", root.path().string()}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, R"({"directory":")" + (app_data / "generated").string() + "\",\"customized\":false}\n");
  // Asking for the directory only works out its path: neither "generated" nor the data folder
  // above it may be created by the question.
  EXPECT_FALSE(std::filesystem::exists(app_data));
}

// Arguments too long for the command line come from a file or standard input;
// unusable ones exit 2, as --help says.
TEST(InvokeArguments, FromAFileOrStandardInput) {
  TempDir root;
  const auto file = root.path() / "args.json";
  // Far past the 128 KiB a single command-line argument may hold.
  const std::string padding(300 * 1024, 'p');
  std::ofstream(file) << R"({"proxy":" 10.0.0.1:3128 ", "unused":")" << padding << "\"}";
  std::ofstream(root.path() / "list.json") << "[1]";
  const test::EnvChanges env = {{"VELMORA_APP_DATA_DIR", (root.path() / "data").string()},
                                {"XDG_RUNTIME_DIR", root.path().string()},
                                {"HOME", root.path().string()}};
  // With sh -c, the words after the script become $0 and $1, here the program and the input file.
  // The lone "-" makes invoke read standard input, and exec lets the program replace the shell, so
  // the exit code is its own.
  const std::string from_stdin = "exec \"$0\" invoke set_network_proxy - < \"$1\"";
  const struct {
    std::vector<std::string> argv;
    int exit_code;
    std::string out;
    // Only a part of the message is looked for, since the rest may vary, for example with the
    // temporary path.
    std::string err_part;
  } cases[] = {
      {{kProgram, "invoke", "set_network_proxy", "@" + file.string()}, 0, "\"http://10.0.0.1:3128\"\n", ""},
      {{"/bin/sh", "-c", from_stdin, kProgram, file.string()}, 0, "\"http://10.0.0.1:3128\"\n", ""},
      {{kProgram, "invoke", "set_network_proxy", "@" + (root.path() / "missing.json").string()}, 2, "",
       "cannot read the JSON arguments file"},
      {{kProgram, "invoke", "set_network_proxy", "@" + (root.path() / "list.json").string()}, 2, "",
       "the JSON arguments must be an object"},
      {{"/bin/sh", "-c", from_stdin, kProgram, "/dev/null"}, 2, "", "invalid JSON arguments"},
  };
  for (const auto& c : cases) {
    // The last argument names the input file, so it tells the failing case apart.
    SCOPED_TRACE(c.argv.back());
    const auto result = run_process(c.argv, env);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
  }
}

// With a chosen data root, nothing is written into the home folder; the
// root is made owner-only.
TEST(InvokeArguments, AChosenDataRootLeavesHomeUntouched) {
  TempDir home;
  TempDir scratch;
  // Neither "made" nor "root" exists yet, so the program has to create both levels, and both are
  // checked for their permissions below.
  const auto root = scratch.path() / "made" / "root";
  // The XDG folders are left unset so that values from the tester's own session cannot redirect a
  // write. Their standard defaults lie under HOME, where a stray file would be noticed.
  const auto result = run_process({kProgram, "invoke", "set_network_proxy", R"({"proxy":"10.0.0.1:3128"})"},
                                  {{"VELMORA_APP_DATA_DIR", root.string()},
                                   {"XDG_RUNTIME_DIR", scratch.path().string()},
                                   {"XDG_DATA_HOME", std::nullopt},
                                   {"XDG_STATE_HOME", std::nullopt},
                                   {"XDG_CONFIG_HOME", std::nullopt},
                                   {"XDG_CACHE_HOME", std::nullopt},
                                   {"HOME", home.path().string()}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) written.push_back(entry.path());
  // GoogleTest evaluates the streamed message only on failure, so front() is never called on an
  // empty list.
  EXPECT_TRUE(written.empty()) << written.front();
  // This shows that the command did store something, so the empty home folder does not merely mean
  // that nothing was written.
  EXPECT_TRUE(std::filesystem::exists(root / "private" / "network_proxy.txt"));
  for (const auto& folder : {root, root.parent_path()}) {
    // The mask keeps the nine read, write and execute bits and ignores special ones such as
    // setgid. The result must be 0700, so a folder made with 0755 fails.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all)
        << folder;
  }
}

// A network command through the program's command line.
TEST(ProxyCommands, FromTheCommandLine) {
  TempDir home;
  // All calls share one data folder, and each one is a process of its own.
  const auto invoke = [&](std::string args) {
    return run_process({kProgram, "invoke", "set_network_proxy", std::move(args)},
                        {{"VELMORA_APP_DATA_DIR", (home.path() / "data").string()},
                         {"XDG_RUNTIME_DIR", home.path().string()},
                         {"HOME", home.path().string()}});
  };
  const auto stored = invoke(R"({"proxy":" 10.0.0.1:3128 "})");
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(stored.out, "\"http://10.0.0.1:3128\"\n");
  const auto refused = invoke(R"({"proxy":"http=;https="})");
  EXPECT_NE(refused.exit_code, 0);
  // The text is looked for in both streams together, so the test does not depend on which one
  // carries it.
  EXPECT_NE((refused.out + refused.err).find("代理地址无效"), std::string::npos) << refused.out << refused.err;
}

}  // namespace
}  // namespace velmora::app
