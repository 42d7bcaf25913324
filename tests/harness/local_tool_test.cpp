// desktop_harness_local_tool: the permission gate, the workspace root and
// scratch folder, and calls of the stand-in local-tools script.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

#include <fstream>
#include <future>

#include "conversations/conversation_id.hpp"
#include "harness/local_tools.hpp"
#include "harness/request_registration.hpp"
#include "harness_fixture.hpp"
#include "support/files.hpp"

namespace velmora::harness {
namespace {

using testing::HarnessApp;

// Sends one request through the app's command table and hands back the raw answer, so a caller can
// look at either the value or the error. The default id "t1" matters: the cancel cases pass that
// same id to cancel_harness_request while the call is running.
test::Answer local_tool(HarnessApp& h, const std::string& tool, const core::Json& args,
                        const std::string& key = "chat-conversation-1", const std::string& request_id = "t1") {
  return h.app->call("desktop_harness_local_tool",
                     {{"conversationId", key}, {"requestId", request_id}, {"tool", tool}, {"args", args}});
}

// Stores the mode for one conversation. Cases that skip this call run in the conversation's
// initial mode, which the scratch folder and confinement checks below rely on being workspace
// mode.
void set_mode(HarnessApp& h, const char* mode, const std::string& key = "chat-conversation-1") {
  h.app->call_ok("desktop_harness_permission", {{"conversationId", key}, {"permission", mode}});
}

// Each request here has to fail with one exact text. No sandbox is needed, because the refusal
// comes before a tool is started.
TEST(LocalToolGate, RefusalsBeforeAnythingStarts) {
  const std::string kRefused(kToolNotAllowedText);
  const std::string kKey = "chat-conversation-1";
  // The rows go from mode to shape to content. An array in place of an argument object, a number
  // as operation and the capital in "Local_project" are refused even in full mode. The last two
  // rows pass the gate and fail on the command's own rules: an extra "cwd" is rejected, and " " is
  // rejected although it is one character long, so blank text does not count as a command.
  const struct {
    const char* mode;
    std::string tool;
    core::Json args;
    std::string key;
    std::string error;
  } cases[] = {
      {"read_only", "local_project", {{"operation", "write"}, {"path", "a.txt"}}, "chat-conversation-1", kRefused},
      {"workspace", "local_project", {{"operation", "ssh"}}, "chat-conversation-1", kRefused},
      {"workspace", "desktop_control", {{"operation", "click"}}, "chat-conversation-1", kRefused},
      {"full", "local_project", core::Json::array(), "chat-conversation-1", kRefused},
      {"full", "local_project", {{"operation", 1}}, "chat-conversation-1", kRefused},
      {"full", "Local_project", {{"operation", "list"}}, "chat-conversation-1", kRefused},
      {"workspace", "local_computer", {{"operation", "list"}}, "chat-conversation-1", kRefused},
      {"full", "local_computer", {{"operation", "list"}}, "chat-conversation", "请在 Windows 主聊天中使用本机工具"},
      {"full", "desktop_control", {{"operation", "screenshot"}}, "chat-conversation-1", "本地工具不可用"},
      {"full", "local_computer", {{"operation", "run_command"}, {"command", "ls"}, {"cwd", "/"}}, kKey,
       "run_command 仅接受 operation、command 和 timeoutMs"},
      {"full", "local_computer", {{"operation", "run_command"}, {"command", " "}}, kKey,
       "command 需要 1 至 4000 个字符的有效命令"},
  };
  HarnessApp h;
  for (const auto& c : cases) {
    // The app is shared by the whole table and a mode stays until it is replaced. Without this
    // line the workspace row for local_computer would inherit "full" from the row before it and
    // miss its refusal.
    set_mode(h, c.mode, c.key);
    EXPECT_EQ(local_tool(h, c.tool, c.args, c.key).error(), c.error) << c.mode << " " << c.tool << " " << c.args;
  }
  // The request itself is well formed and the conversation is in full mode by now. What differs
  // from local_tool's calls is the extra argument "note_1", and that alone gets the conversation
  // refused.
  EXPECT_EQ(h.app->call("desktop_harness_local_tool",
                        {{"conversationId", "chat-conversation-1"}, {"requestId", "t"}, {"tool", "local_project"},
                         {"args", {{"operation", "list"}}}},
                        "note_1")
                .error(),
            "无效的Velmora会话");
}

// Compares the tempDir of three answers: none for a write, the scratch folder for a mkdir in
// workspace mode, and none again for a mkdir in full mode.
TEST(LocalTool, WritesInTheWorkspaceAndGivesRunsAScratchFolder) {
  VELMORA_SKIP_WITHOUT_SANDBOXES();
  HarnessApp h;
  const auto workspace = conversations::harness_working_directory(h.data.path(), "chat-conversation-1");
  auto wrote = local_tool(h, "local_project", {{"operation", "write"}, {"path", "a.txt"}, {"content", "你好"}});
  ASSERT_TRUE(wrote.ok) << wrote.error();
  EXPECT_EQ(wrote.value["tempDir"], nullptr);
  std::ifstream in(workspace / "a.txt");
  // Reads the file back as raw bytes, so a change of encoding or an added line end would fail
  // here.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "你好");

  auto made = local_tool(h, "local_project", {{"operation", "mkdir"}, {"path", "sub"}});
  ASSERT_TRUE(made.ok) << made.error();
  // The expected folder lies under the user's state directory and not inside the workspace, so
  // scratch files do not mix with the project's own files.
  EXPECT_EQ(made.value["tempDir"], (h.home / ".local/state" / h.app->handle().identifier() / "harness-scratch").string());
  EXPECT_TRUE(std::filesystem::is_directory(workspace / "sub"));

  set_mode(h, "full");
  // The chosen project is the same folder the earlier calls wrote to, so the folder is no reason
  // for the scratch path to vanish from the next answer.
  h.app->call_ok("desktop_harness_choose_project",
                 {{"conversationId", "chat-conversation-1"}, {"directory", workspace.string()}});
  auto full = local_tool(h, "local_project", {{"operation", "mkdir"}, {"path", "sub2"}});
  ASSERT_TRUE(full.ok) << full.error();
  EXPECT_EQ(full.value["tempDir"], nullptr);
}

// Shows how the script's reply becomes the call's outcome: a text under "error" fails the call,
// any other kind of "error" is ignored, and a reply without "result" is a failure of its own.
TEST(LocalTool, ScriptErrorsAndMissingResultsAreErrors) {
  VELMORA_SKIP_WITHOUT_SANDBOXES();
  HarnessApp h;
  // A set `result` means the call must succeed with that value; an empty one means `error` is
  // compared. In the first row the error is the number 5, so the result 1 gets through. In the
  // second it is the text "x", which wins over the result beside it.
  const struct {
    core::Json answer;
    std::optional<core::Json> result;
    std::string error;
  } cases[] = {
      {{{"error", 5}, {"result", 1}}, core::Json(1), ""},
      {{{"error", "x"}, {"result", 1}}, std::nullopt, "x"},
      {core::Json::array(), std::nullopt, "本地工具未返回结果"},
      {{{"other", true}}, std::nullopt, "本地工具未返回结果"},
  };
  for (const auto& c : cases) {
    // Replaces the scripted replies on each turn, so a row gets its own answer and nothing is left
    // over from the row before.
    h.runtime.script_answers({{"local-tools", {c.answer}}});
    auto answer = local_tool(h, "local_project", {{"operation", "list"}});
    if (c.result) {
      ASSERT_TRUE(answer.ok) << answer.error();
      EXPECT_EQ(answer.value, *c.result);
    } else {
      EXPECT_EQ(answer.error(), c.error) << c.answer;
    }
  }
}

TEST(LocalTool, CancellingStopsTheCallAndFreesItsId) {
  VELMORA_SKIP_WITHOUT_SANDBOXES();
  HarnessApp h;
  h.state->limits.cancel = std::chrono::milliseconds(200);
  // The null entry keeps the call from being answered. It has to stay pending, since the loop
  // below ends only when a cancel finds "t1" registered.
  h.runtime.script_answers({{"local-tools", {nullptr}}});
  // The call blocks until it is answered or stopped, so it runs on a second thread while this one
  // cancels it. The lambda borrows `h`, which is declared earlier and so outlives the future.
  auto call = std::async(std::launch::async, [&] { return local_tool(h, "local_project", {{"operation", "list"}}); });
  // The call is registered once it reaches the script; cancel it as soon as it is.
  // Polled, not spun: a spinning test thread starves the script on two cores.
  while (!cancel_harness_request(*h.agent, "t1")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(call.get().error(), kToolStoppedText);
  // Drops the scripted silence, so the next call can finish.
  h.runtime.script_answers(core::Json::object());
  // Uses the id "t1" again. It succeeds only if the cancelled call gave up its registration.
  EXPECT_TRUE(local_tool(h, "local_project", {{"operation", "list"}}).ok);
}

// The local computer tool on a temporary folder that a mount table of the
// test's own calls a local disk (the system's temporary folder may be a RAM disk).
std::filesystem::path local_disk_for(HarnessApp& h, const test::TempDir& disk) {
  // The path points into `disk`, so the folder has to stay alive for as long as local computer
  // calls are made on this app.
  h.state->local_computer.mounts_file = disk / "mounts";
  // One entry in the usual mount table form: device, mount point, file system, options and two
  // numbers. Mounting "/" as ext4 covers each path below it, the temporary folder included. The
  // unnamed stream is closed at the end of the statement, so the line is on disk before the first
  // call reads it.
  std::ofstream(disk / "mounts") << "/dev/vda / ext4 rw 0 0\n";
  return disk.path();
}

TEST(LocalTool, LocalComputerRequestsRunNativelyWithoutTheRuntime) {
  HarnessApp h;
  set_mode(h, "full");
  test::TempDir disk;
  const auto folder = local_disk_for(h, disk);
  // With the runtime folder gone, whatever depends on it has to fail. The file operations below
  // still succeed, which shows that they are handled without it.
  std::filesystem::remove_all(h.runtime.runtime());

  auto made = local_tool(h, "local_computer",
                         {{"operation", "create_text"}, {"path", (folder / "a.txt").string()}, {"content", "你好"}});
  ASSERT_TRUE(made.ok) << made.error();
  // The count is in bytes and not characters: two Chinese characters at three UTF-8 bytes each
  // make 6.
  EXPECT_EQ(made.value["bytes"], 6);
  auto read = local_tool(h, "local_computer", {{"operation", "read_text"}, {"path", (folder / "a.txt").string()}});
  ASSERT_TRUE(read.ok) << read.error();
  EXPECT_EQ(read.value["content"], "你好");
  // A path of the wrong type is reported as a bad argument and not converted to the text "5".
  EXPECT_EQ(local_tool(h, "local_computer", {{"operation", "read_text"}, {"path", 5}}).error(), "本机工具参数无效");
  // Only the command runner needs the harness runtime.
  EXPECT_EQ(local_tool(h, "local_computer", {{"operation", "run_command"}, {"command", "true"}}).error(),
            "Zandel 运行组件不可用");
}

// First checks what a run_command is turned into, using a script that returns its own request,
// then runs a real command the same way.
TEST(LocalTool, RunCommandIsAFullAccessRunInTheHomeFolder) {
  HarnessApp h;
  set_mode(h, "full");
  // "$request" stands for the message the script received, so `start` below holds exactly what was
  // sent to it.
  h.runtime.script_answers({{"local-tools", {{{"result", "$request"}}}}});
  auto start =
      local_tool(h, "local_computer", {{"operation", "run_command"}, {"command", " ls "}, {"timeoutMs", 5000}});
  ASSERT_TRUE(start.ok) << start.error();
  EXPECT_EQ(start.value["type"], "start");
  // The request came in as local_computer with run_command and goes out as local_project with run,
  // rooted in the home folder and with full access.
  EXPECT_EQ(start.value["tool"], "local_project");
  EXPECT_EQ(start.value["root"], h.home.path().string());
  EXPECT_EQ(start.value["sandboxMode"], "danger-full-access");
  // Keys are dumped in alphabetical order, which makes the text comparable. The spaces around " ls
  // " are kept: blanks count when a command is checked for being empty, but the command itself is
  // passed on as written.
  EXPECT_EQ(start.value["args"].dump(), R"({"command":" ls ","operation":"run","timeoutMs":5000})");

  // Clears the echo, so the command below is really carried out.
  h.runtime.script_answers(core::Json::object());
  auto ran =
      local_tool(h, "local_computer",
                 {{"operation", "run_command"}, {"command", "pwd -P; echo 错误 >&2; printf '%s' \"$TEMP\"; exit 3"}});
  // The command ends with status 3 and the call still succeeds. A failing command is a result to
  // report, not an error of the tool.
  ASSERT_TRUE(ran.ok) << ran.error();
  EXPECT_EQ(ran.value["exitCode"], 3);
  // `pwd -P` prints the path with symbolic links resolved, so the expected home folder is resolved
  // too. A set TEMP would show up after the newline.
  EXPECT_EQ(ran.value["stdout"], std::filesystem::canonical(h.home.path()).string() + "\n");  // no TEMP in full mode
  EXPECT_EQ(ran.value["stderr"], "错误\n");
  EXPECT_EQ(ran.value["timedOut"], false);
}

TEST(LocalTool, CommandRunsKeepToTheirTimeLimitAndOutputCap) {
  HarnessApp h;
  set_mode(h, "full");
  // The command would take 20 seconds and gets 300 ms. It is killed, so there is a signal name and
  // no exit code; code that reads exitCode must accept null.
  auto slow =
      local_tool(h, "local_computer", {{"operation", "run_command"}, {"command", "sleep 20"}, {"timeoutMs", 300}});
  ASSERT_TRUE(slow.ok) << slow.error();
  EXPECT_EQ(slow.value["timedOut"], true);
  EXPECT_EQ(slow.value["exitCode"], nullptr);
  EXPECT_EQ(slow.value["signal"], "SIGKILL");

  // Writes 70,000 bytes against a cap of 65,536 per stream: the first 65,536 are kept and 4,464
  // dropped. The short text on stderr arrives whole and with its own flag unset, so one loud
  // stream does not cut the other.
  auto loud =
      local_tool(h, "local_computer",
                 {{"operation", "run_command"}, {"command", "head -c 70000 /dev/zero | tr '\\0' a; echo done >&2"}});
  ASSERT_TRUE(loud.ok) << loud.error();
  EXPECT_EQ(loud.value["stdout"], std::string(65'536, 'a'));
  EXPECT_EQ(loud.value["stdoutTruncated"], true);
  EXPECT_EQ(loud.value["stderr"], "done\n");
  EXPECT_EQ(loud.value["stderrTruncated"], false);

  // A program left running keeps the pipes open; the answer does not wait
  // for it (else the call would run into the host's limit).
  auto left = local_tool(h, "local_computer",
                         {{"operation", "run_command"}, {"command", "sleep 100 & echo started"}, {"timeoutMs", 1000}});
  ASSERT_TRUE(left.ok) << left.error();
  EXPECT_EQ(left.value["stdout"], "started\n");
  // The shell itself ended normally after starting the background sleep, so this is a plain exit
  // and not a timeout.
  EXPECT_EQ(left.value["exitCode"], 0);
}

// Both variables must name the same scratch folder. The command prints them with a colon between
// and no line end, so the output can be compared as one string.
TEST(LocalTool, WorkspaceRunsGetTheScratchFolderAsTemp) {
  VELMORA_SKIP_WITHOUT_SANDBOXES();
  HarnessApp h;
  auto ran = local_tool(h, "local_project", {{"operation", "run"}, {"command", "printf '%s' \"$TEMP:$TMPDIR\""}});
  ASSERT_TRUE(ran.ok) << ran.error();
  const auto scratch = (h.home / ".local/state" / h.app->handle().identifier() / "harness-scratch").string();
  EXPECT_EQ(ran.value["stdout"], scratch + ":" + scratch);
  EXPECT_EQ(ran.value["cwd"], conversations::harness_working_directory(h.data.path(), "chat-conversation-1").string());
}

TEST(LocalTool, CancellingACommandRunEndsTheCommand) {
  HarnessApp h;
  set_mode(h, "full");
  h.state->limits.cancel = std::chrono::milliseconds(500);
  // Found by its command line: the command runs in a PID namespace of its
  // own, so its own idea of its pid means nothing here.
  const auto marker = h.home / "cancel-marker";
  // The marker path is the inner shell's last argument, which makes its command line unique.
  // `exec` replaces the outer shell, whose command line holds the marker too, so one process
  // matches and not two. The `:` after the sleep keeps the inner shell alive as the parent instead
  // of letting it turn into the sleep.
  auto call = std::async(std::launch::async, [&] {
    return local_tool(h, "local_computer",
                      {{"operation", "run_command"}, {"command", "exec /bin/sh -c 'sleep 30; :' " + marker.string()}});
  });
  std::vector<pid_t> found;
  // Ends when the command shows up or when the call returns early, so a refused run cannot hang
  // the loop. The 10 ms wait is also the pause between two looks at the process list.
  while ((found = testing::processes_running(marker)).empty() &&
         call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
  }
  // The message is evaluated only if the check fails. This matters because get() may be called
  // once: on success the answer is still there to be taken further down.
  ASSERT_EQ(found.size(), 1U) << call.get().error();
  const pid_t command = found.front();
  EXPECT_TRUE(testing::process_exists(command));
  ASSERT_TRUE(cancel_harness_request(*h.agent, "t1"));
  EXPECT_EQ(call.get().error(), kToolStoppedText);
  // The answer alone would not prove that the command stopped, so the process itself is watched
  // until it is gone.
  EXPECT_TRUE(testing::process_ends(command));
}

// Workspace mode: the shipped script's own writes and the commands it runs
// stay inside the workspace and its scratch folder, wherever a path leads.
TEST(LocalTool, WorkspaceModeKeepsWritesInsideTheWorkspace) {
  VELMORA_SKIP_WITHOUT_SANDBOXES();
  HarnessApp h;
  const auto workspace = conversations::harness_working_directory(h.data.path(), "chat-conversation-1");
  test::TempDir outside;
  // Besides showing that an ordinary write works, this leaves the workspace folder in place, which
  // the link on the next line needs.
  ASSERT_TRUE(local_tool(h, "local_project", {{"operation", "write"}, {"path", "in.txt"}, {"content", "ok"}}).ok);
  std::filesystem::create_directory_symlink(outside.path(), workspace / "out");

  // The command tries an absolute path outside the workspace. The call succeeds, since the shell
  // did run, and the blocked redirection shows up as a non-zero exit code.
  auto escaped = local_tool(h, "local_project",
                            {{"operation", "run"}, {"command", "echo pwned > " + (outside / "x").string()}});
  ASSERT_TRUE(escaped.ok) << escaped.error();
  EXPECT_NE(escaped.value["exitCode"], 0);
  EXPECT_FALSE(std::filesystem::exists(outside / "x"));

  // Here the tool does the writing, through a link that lies inside the workspace but leads out of
  // it. Unlike the run above, the call itself fails.
  auto linked = local_tool(h, "local_project", {{"operation", "write"}, {"path", "out/y"}, {"content", "pwned"}});
  EXPECT_FALSE(linked.ok);
  EXPECT_FALSE(std::filesystem::exists(outside / "y"));

  // The counterpart to the two refusals: the scratch folder and the workspace stay writable. With
  // `&&`, exit code 0 needs both writes to succeed.
  auto inside = local_tool(h, "local_project",
                           {{"operation", "run"}, {"command", "echo a > \"$TMPDIR/t\" && echo b > made.txt"}});
  ASSERT_TRUE(inside.ok) << inside.error();
  EXPECT_EQ(inside.value["exitCode"], 0) << inside.value;
  EXPECT_TRUE(std::filesystem::exists(workspace / "made.txt"));
}

// Makes this process (and what it starts) see a kernel without Landlock.
void hide_landlock() {
  // Loads the number of the system call and compares it with landlock_create_ruleset. On a match
  // the jump skips 0 instructions and reaches the ENOSYS return, the answer of a kernel that lacks
  // the call. Otherwise it skips 1 and lands on the allow. The offsets count instructions, so
  // adding a line between them changes where they lead.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_create_ruleset, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // The first call lets a process without privileges install a filter. Neither setting can be
  // undone, and child processes inherit both, so this must not run in the main test process.
  // Status 90 keeps a failed setup apart from the 0 and 1 used below.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::_Exit(90);
  }
}

// Without Landlock a workspace run is refused, never run unconfined. The
// check runs in a process of its own whose kernel calls hide Landlock.
TEST(LocalTool, WorkspaceModeWithoutLandlockRefusesAndRunsNothing) {
  // This style starts the test program afresh for the child instead of continuing from a plain
  // fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The filter goes in before the app is built, so the app and the processes it starts are
  // covered. Status 0 needs both halves: an error that begins with the expected text, and no
  // made.txt left behind. Leaving through _Exit skips the destructors.
  EXPECT_EXIT(
      {
        hide_landlock();
        HarnessApp h;
        const auto workspace = conversations::harness_working_directory(h.data.path(), "chat-conversation-1");
        const auto run = local_tool(h, "local_project", {{"operation", "run"}, {"command", "echo b > made.txt"}});
        const bool refused = !run.ok && run.error().starts_with(kNoConfinementText);
        std::_Exit(refused && !std::filesystem::exists(workspace / "made.txt") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LocalToolTimeLimit, RunsTakeTheirTimeoutPlusGrace) {
  // A run gets its own timeout plus 30,000 ms: 5,000 gives 35,000. A timeout of 900,000 is first
  // cut to 600,000 and gives 630,000. Negative, fractional and text values fall back to 150,000,
  // which fits 120,000 plus the same grace. Anything that is not a local_project run keeps the
  // 105,000 passed in, whatever its timeoutMs says.
  const struct {
    std::string tool;
    std::string operation;
    core::Json timeout;
    long long ms;
  } cases[] = {
      {"local_project", "run", 5000, 35'000},    {"local_project", "run", 900'000, 630'000},
      {"local_project", "run", -1, 150'000},     {"local_project", "run", 2.5, 150'000},
      {"local_project", "run", "9", 150'000},    {"local_project", "write", 5000, 105'000},
      {"desktop_control", "run", 5000, 105'000},
  };
  for (const auto& c : cases) {
    LocalToolStart start;
    start.tool = c.tool;
    start.args = {{"operation", c.operation}, {"timeoutMs", c.timeout}};
    EXPECT_EQ(local_tool_time_limit(start, std::chrono::milliseconds(105'000)).count(), c.ms) << c.tool << start.args;
  }
}

}  // namespace
}  // namespace velmora::harness
