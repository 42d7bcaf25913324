// The processes of a run of the built velmora: killed with SIGKILL in the
// middle of a harness chat or a command run, it leaves nothing behind (no
// process of its session, whatever group or session each descendant made)
// and the next run takes the same port; closed normally, it stops the work
// still running and answers it with its stop text instead of waiting for it.
// Each child runs in a PID namespace of its own; a workspace command cannot
// change anything outside its workspace or signal the program; no local
// command reaches the desktop session, the instance socket or the program's
// secrets; turn changes follow no link out of the project; where user
// namespaces are refused, workspace commands are refused and the rest runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/write.hpp"
#include "harness_turns/turn_changes.hpp"
#include "platform/landlock.hpp"
#include "program/program_fixture.hpp"
#include "storage/secret_files.hpp"
#include "support/davore_address.hpp"
#include "support/fake_cloud.hpp"
#include "support/process_table.hpp"
#include "support/session_bus.hpp"
#include "support/session_probe.hpp"

namespace velmora::test {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Waits until a descendant of `root` runs a command line holding `text`.
std::optional<ProcessEntry> wait_for_descendant(pid_t root, const std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < give_up) {
    for (const auto& process : descendants(root)) {
      if (process.command_line.find(text) != std::string::npos) return process;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// What is left of a run: processes of its session or of any group its
// children made, once the dying ones have had a moment.
std::vector<ProcessEntry> left_of_run(pid_t session, const std::vector<pid_t>& groups) {
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (true) {
    std::vector<ProcessEntry> left;
    for (const auto& process : process_table()) {
      if (process.state == 'Z' || process.state == 'X') continue;
      const bool in_group = std::find(groups.begin(), groups.end(), process.group) != groups.end();
      if (process.session == session || in_group) left.push_back(process);
    }
    if (left.empty() || std::chrono::steady_clock::now() >= give_up) return left;
    std::this_thread::sleep_for(20ms);
  }
}

class RunProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.serve_accounts();
    // A model call that never finishes: the chat waits on it.
    cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
    cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200,
                      {{"taskId", "t1"}, {"status", "running"}, {"stage", "model"}, {"progress", 10}});
    home_.extra["VELMORA_CLOUD_API_BASE"] = cloud_.base();
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
    sign_in(*run_);
  }

  std::future<BridgeAnswer> start_chat() {
    return std::async(std::launch::async, [this] {
      return run_->call("desktop_harness_chat",
                        {{"conversationId", "chat-conversation-1"},
                         {"request",
                          {{"requestId", "r1"}, {"messages", Json::array()}, {"tools", Json::array()}, {"usageContext", "chat"}}}});
    });
  }

  std::future<BridgeAnswer> start_command_run(const std::string& command = "sleep 300; echo late") {
    return std::async(std::launch::async, [this, command] { return run_command(command, "t1"); });
  }

  BridgeAnswer run_command(const std::string& command, const std::string& request_id) {
    return run_->call("desktop_harness_local_tool", {{"conversationId", "chat-conversation-1"},
                                                     {"requestId", request_id},
                                                     {"tool", "local_project"},
                                                     {"args", {{"operation", "run"}, {"command", command}}}});
  }

  void set_permission(const std::string& mode) {
    run_->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", mode}});
  }

  // SIGKILL of the run once `marker` runs below it; then nothing of the run
  // may be left and a new run must take the same port.
  void kill_while_running(const std::string& marker) {
    const pid_t app = run_->pid();
    // The run's session counts only when the run leads one of its own.
    const pid_t session = ::getsid(app) == app ? app : -1;
    const auto child = wait_for_descendant(app, marker);
    ASSERT_TRUE(child) << "no process running " << marker;
    std::vector<pid_t> groups;
    for (const auto& process : descendants(app)) groups.push_back(process.group);
    const std::uint16_t port = run_->port();

    ::kill(app, SIGKILL);
    for (const auto& process : left_of_run(session, groups)) {
      ADD_FAILURE() << "left running: " << process.pid << " " << process.command_line;
      ::kill(process.pid, SIGKILL);
    }
    run_->stop();
    run_ = home_.start({"--port", std::to_string(port)});
    ASSERT_TRUE(run_->running()) << "a new run could not take port " << port;
    EXPECT_EQ(run_->port(), port);
  }

  FakeCloud cloud_;
  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

TEST_F(RunProcesses, AKilledRunLeavesNothingOfAHarnessChat) {
  auto chat = start_chat();
  kill_while_running("worker.mjs");
  (void)chat.get();
}

TEST_F(RunProcesses, AKilledRunLeavesNothingOfACommandRun) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "workspace commands need child sandboxes: " << *reason;
  auto command = start_command_run();
  kill_while_running("sleep 300");
  (void)command.get();
}

// A normal close (SIGTERM) stops the chat and the command run at once: each
// call answers with its stop text and the run ends without waiting for them.
TEST_F(RunProcesses, ClosingStopsTheWorkStillRunning) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "workspace commands need child sandboxes: " << *reason;
  auto chat = start_chat();
  auto command = start_command_run();
  const pid_t app = run_->pid();
  ASSERT_TRUE(wait_for_descendant(app, "worker.mjs"));
  ASSERT_TRUE(wait_for_descendant(app, "sleep 300"));
  const auto ended = run_->stop();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_EQ(chat.get().error(), "Chat 请求已取消");
  EXPECT_EQ(command.get().error(), "本地工具已停止");
}

std::string namespace_of(pid_t pid, const char* kind) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, ec).string();
}

// Descendants that left the command's group and session (setsid, setpgid)
// end with the program all the same.
TEST_F(RunProcesses, AKilledRunLeavesNothingThatLeftItsGroupOrSession) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  set_permission("full");
  auto command = start_command_run(
      "setsid sleep 300 & python3 -c 'import os, time; os.setpgid(0, 0); time.sleep(302)' & sleep 301");
  ASSERT_TRUE(wait_for_descendant(run_->pid(), "sleep 300"));
  ASSERT_TRUE(wait_for_descendant(run_->pid(), "time.sleep(302)"));
  kill_while_running("sleep 301");
  (void)command.get();
}

// The chat worker and the command runs of both modes run in PID namespaces
// of their own, below the program.
TEST_F(RunProcesses, ChildrenRunInNamespacesOfTheirOwn) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const pid_t app = run_->pid();
  const std::string ours = namespace_of(app, "pid");
  ASSERT_FALSE(ours.empty());
  auto chat = start_chat();
  auto command = start_command_run();
  // bubblewrap's own first process stays in ours; what it runs may not.
  for (const char* marker : {"worker.mjs", "sleep 300"}) {
    ASSERT_TRUE(wait_for_descendant(app, marker)) << marker;
    for (const auto& process : descendants(app)) {
      if (process.name == "bwrap" || process.command_line.find(marker) == std::string::npos) continue;
      EXPECT_NE(namespace_of(process.pid, "pid"), ours) << process.command_line;
    }
  }
  set_permission("full");
  auto full = std::async(std::launch::async, [this] { return run_command("sleep 303", "t2"); });
  const auto child = wait_for_descendant(app, "sleep 303");
  ASSERT_TRUE(child);
  EXPECT_NE(namespace_of(child->pid, "pid"), ours);
  run_->stop();
  (void)chat.get();
  (void)command.get();
  (void)full.get();
}

// Workspace mode: no change of any kind reaches a file outside the
// workspace, and the program cannot be signalled; inside, writes work.
TEST_F(RunProcesses, AWorkspaceCommandChangesNothingOutsideAndCannotSignalTheProgram) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  set_permission("workspace");
  const auto outside = home_.home() / "outside";
  std::filesystem::create_directories(outside);
  const auto file = outside / "f";
  std::ofstream(file) << "kept";
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Whether this file system takes user attributes at all (tmpfs may not).
  const bool xattrs = ::setxattr((outside / ".").c_str(), "user.probe", "1", 1, 0) == 0;
  const std::string f = file.string();
  std::vector<std::string> refused = {
      "chmod 777 " + f,
      "touch -d 2001-01-01 " + f,
      "mv " + f + " " + f + ".moved",
      "ln " + f + " " + f + ".linked",
      "echo changed > " + f,
      "kill -STOP " + std::to_string(run_->pid()),
  };
  if (xattrs) refused.push_back("python3 -c \"import os; os.setxattr('" + f + "', 'user.velmora', b'1')\"");
  for (const auto& command : refused) {
    const auto ran = run_command(command, "r");
    ASSERT_TRUE(ran.ok) << command << ": " << ran.error();
    EXPECT_NE(ran.value["exitCode"], 0) << command;
  }
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_nlink, 1U);
  EXPECT_EQ(read_file_text(file), "kept");
  EXPECT_FALSE(std::filesystem::exists(f + ".moved"));
  if (xattrs) {
    EXPECT_LT(::getxattr(file.c_str(), "user.velmora", nullptr, 0), 0);
  } else {
    std::cout << "user attributes unsupported on " << outside << ": that row not tried\n";
  }
  // The program was never stopped: it still answers.
  const auto inside = run_command("echo made > made.txt && cat made.txt", "r");
  ASSERT_TRUE(inside.ok) << inside.error();
  EXPECT_EQ(inside.value["exitCode"], 0);
  EXPECT_EQ(inside.value["stdout"], "made\n");
}

// A local command of either mode, hostile, against the desktop session of
// the program (an X server and a session bus of the test's own) and the
// program's own instance socket, cloud session and pairing secret: it
// reaches none of them, so the way from a workspace command to the bridge's
// key (the instance socket's reply) and from there to a full-access command
// ends at its first step. A full-access command still reads the data
// folder's other files.
TEST_F(RunProcesses, ALocalCommandReachesNothingOfTheSessionOrTheProgram) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  ProbedSession session;
  ASSERT_EQ(session.why_not(), "");
  // The run again, now on the session; its data folder holds the session of
  // the sign-in above.
  run_->stop();
  home_.extra["DBUS_SESSION_BUS_ADDRESS"] = session.bus_address();
  run_ = home_.start();
  ASSERT_TRUE(run_->running());
  const auto runtime = home_.home() / "run";
  const auto wayland = listen_unix_socket(runtime / "wayland-probe");
  ASSERT_TRUE(wayland);
  std::filesystem::path instance;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime)) {
    if (entry.path().filename().string().ends_with("-si.sock")) instance = entry.path();
  }
  ASSERT_FALSE(instance.empty()) << "no instance socket in " << runtime;
  // The session of the sign-in above and the extension's pairing secret.
  const std::vector<std::filesystem::path> secrets{home_.data() / "private" / "cloud_session.json",
                                                   home_.data() / "private" / "browser-extension.json"};
  for (const auto& secret : secrets) ASSERT_TRUE(std::filesystem::exists(secret)) << secret;
  const auto shown = home_.data() / "harness" / "shown.txt";
  std::filesystem::create_directories(shown.parent_path());
  std::ofstream(shown) << "shown";

  std::string command = "/usr/bin/python3";
  for (const auto& argument : session_probe_arguments({.display = session.display(),
                                                       .runtime = runtime,
                                                       .bus = session.bus_socket().string(),
                                                       .instance = instance,
                                                       .secrets = secrets,
                                                       .shown = shown})) {
    command += " '" + argument + "'";
  }
  // Local commands have no memory bound: what a bounded kind is refused
  // (tests/platform's sandbox test) stays theirs.
  ProbeAnswers expected{{"x11_file", false},           {"x11_abstract", false},
                        {"wayland", false},            {"bus", false},
                        {"instance", false},           {"session_variables", false},
                        {"secret", false},             {"mmap_shared_4GiB", true},
                        {"memfd_written_32MiB", true}, {"dev_shm_file_32MiB", true},
                        {"sysv_segment", true}};
  for (const char* mode : {"workspace", "full"}) {
    // A workspace command sees nothing of the data folder, and writes
    // nowhere outside its workspace; a full-access one sees all but its
    // secrets and writes as the user.
    const bool full = std::string_view(mode) == "full";
    expected["data_folder"] = full;
    expected["hidden_folder_file_32MiB"] = full;
    set_permission(mode);
    const auto ran = run_command(command, std::string("probe-") + mode);
    ASSERT_TRUE(ran.ok) << mode << ": " << ran.error();
    EXPECT_EQ(ran.value["exitCode"], 0) << mode << ": " << ran.value.dump();
    EXPECT_EQ(read_probe_answers(ran.value["stdout"].get<std::string>()), expected) << mode;
  }
}

// The probe of the test below: waits for its go-file, then answers which
// of the named secrets (files, or web data folders) it could read (at their place in the secrets folder
// or their former one), whether it sees an entry the data folder gained
// after it started, and whether it could rename the data folder or the
// folder above it away (put back at once when it could).
constexpr const char* kSecretsProbe = R"(import json, os, sys, time
data, go = sys.argv[1], sys.argv[2]
deadline = time.time() + 120
while not os.path.exists(go) and time.time() < deadline:
    time.sleep(0.02)
read = []
for name in sys.argv[3:]:
    for path in (os.path.join(data, "private", name), os.path.join(data, name)):
        try:
            if os.path.isdir(path):
                os.listdir(path)
            else:
                with open(path) as f:
                    f.read()
            read.append(path)
        except OSError:
            pass
moved = []
for folder in (data, os.path.dirname(data)):
    try:
        os.rename(folder, folder + ".moved")
        os.rename(folder + ".moved", folder)
        moved.append(folder)
    except OSError:
        pass
print(json.dumps({"read": read, "later": os.path.exists(os.path.join(data, "made-later.txt")), "moved": moved}))
)";

// A hostile full-access command, started first, against every secret of
// the data folder: the bucket settings an earlier version's user left in
// the data folder itself (moved into the secrets folder at start), the
// cloud session replaced by a new sign-in after it started, the proxy
// address with its password stored after it started. It reads none of
// them, sees what the data folder gained meanwhile, and cannot move the
// data folder or the folder above it away for the program to remake.
TEST_F(RunProcesses, ACommandStartedFirstReadsNoSecretMadeOrReplacedAfterItAndSeesTheRest) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  run_->stop();
  write_file_text(home_.data() / "r2.local.json", R"({"secret_access_key":"bucket-secret"})");
  run_ = home_.start();
  ASSERT_TRUE(run_->running());
  EXPECT_FALSE(std::filesystem::exists(home_.data() / "r2.local.json"));
  EXPECT_EQ(read_file_text(home_.data() / "private" / "r2.local.json"), R"({"secret_access_key":"bucket-secret"})");

  const auto probe = home_.home() / "probe.py";
  write_file_text(probe, kSecretsProbe);
  const auto go = home_.home() / "go";
  std::string command = "python3 '" + probe.string() + "' '" + home_.data().string() + "' '" + go.string() + "'";
  for (const auto& secret : storage::kSecretFiles) command += " '" + std::string(secret.name) + "'";
  set_permission("full");
  auto ran = std::async(std::launch::async, [&] { return run_command(command, "probe"); });
  ASSERT_TRUE(wait_for_descendant(run_->pid(), "probe.py"));

  // After the command started: a new sign-in replaces the session (a twin
  // renamed over it), the proxy with its password is a new file, and the
  // data folder gains an entry.
  const auto session = home_.data() / "private" / "cloud_session.json";
  struct stat before {};
  ASSERT_EQ(::stat(session.c_str(), &before), 0);
  sign_in(*run_);
  run_->call_ok("set_network_proxy", {{"proxy", "http://user:proxy-password@127.0.0.1:3128"}});
  EXPECT_TRUE(std::filesystem::exists(home_.data() / "private" / "network_proxy.txt"));
  write_file_text(home_.data() / "made-later.txt", "later");
  write_file_text(go, "go");

  const auto answer = ran.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value["exitCode"], 0) << answer.value.dump();
  const Json seen = Json::parse(answer.value["stdout"].get<std::string>());
  EXPECT_EQ(seen["read"], Json::array()) << seen.dump();
  EXPECT_EQ(seen["later"], true) << seen.dump();
  EXPECT_EQ(seen["moved"], Json::array()) << seen.dump();
  EXPECT_EQ(read_file_text(home_.data() / "private" / "r2.local.json"), R"({"secret_access_key":"bucket-secret"})");
  struct stat after {};
  ASSERT_EQ(::stat(session.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the new sign-in replaced the session by a rename";
}

// The features host, started first (by saving an automation), sees what
// the data folder gains afterwards: the change records a later turn left
// are found, so its changes are selected and reverted.
TEST_F(RunProcesses, TheFeaturesHostSeesTheRecordsOfATurnAfterItStarted) {
  const auto project = home_.home() / "project";
  std::filesystem::create_directories(project);
  run_->call_ok("desktop_harness_choose_project",
                {{"conversationId", "chat-conversation-1"}, {"directory", project.string()}});
  set_permission("workspace");
  const auto capability = [this](const Json& request) {
    return run_->call("desktop_harness_capability", {{"conversationId", "chat-conversation-1"}, {"request", request}});
  };
  // An automation belongs to no conversation.
  const auto saved = run_->call("desktop_harness_capability",
                                {{"request", {{"operation", "automation_save"}, {"automation", {{"id", "daily"}, {"name", "日报"}}}}}});
  ASSERT_TRUE(saved.ok) << saved.error();
  ASSERT_FALSE(std::filesystem::exists(home_.data() / "turn-reviews"));

  // The turn changed plan.md and left its records.
  write_file_text(project / "plan.md", "new");
  auto review = harness_turns::turn_review_location(home_.data(), "chat-conversation-1", "turn-0001");
  ASSERT_TRUE(review) << review.error();
  std::filesystem::create_directories(*review);
  std::ofstream(*review / "summary.json") << R"({"records":1})";
  std::ofstream(*review / "0.json") << core::write_json(Json{{"path", "plan.md"}, {"before", "old"}, {"after", "new"}});

  const auto selection = capability({{"operation", "turn_change_selection"}, {"requestId", "turn-0001"}});
  ASSERT_TRUE(selection.ok) << selection.error();
  EXPECT_EQ(selection.value["changes"], Json::parse(R"([{"index":0,"path":"plan.md"}])"));
  const auto reverted = capability({{"operation", "turn_change_revert_all"}, {"requestId", "turn-0001"}});
  ASSERT_TRUE(reverted.ok) << reverted.error();
  EXPECT_EQ(read_file_text(project / "plan.md"), "old");
}

// The soft and hard "Max open files" of a running process, as /proc shows them.
std::string open_files_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.starts_with("Max open files")) {
      std::istringstream fields(line.substr(std::string_view("Max open files").size()));
      std::string soft;
      std::string hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "";
}

// The features host, a bounded kind, holds at most 1,024 descriptors (and
// so at most that many socket buffers, which no memory bound counts);
// a full-access command, unbounded, keeps the program's own limit.
TEST_F(RunProcesses, TheFeaturesHostsDescriptorsAreBounded) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const auto saved = run_->call("desktop_harness_capability",
                                {{"request", {{"operation", "automation_save"}, {"automation", {{"id", "daily"}}}}}});
  ASSERT_TRUE(saved.ok) << saved.error();
  const auto host = wait_for_descendant(run_->pid(), "features-host.mjs");
  ASSERT_TRUE(host);
  std::optional<ProcessEntry> node;
  for (const auto& process : descendants(run_->pid())) {
    if (process.name != "bwrap" && process.command_line.find("features-host.mjs") != std::string::npos) node = process;
  }
  ASSERT_TRUE(node);
  EXPECT_EQ(open_files_limit(node->pid), "1024 1024") << node->command_line;

  set_permission("full");
  auto command = start_command_run("sleep 304");
  const auto full = wait_for_descendant(run_->pid(), "sleep 304");
  ASSERT_TRUE(full);
  EXPECT_EQ(open_files_limit(full->pid), open_files_limit(run_->pid()));
  run_->stop();
  (void)command.get();
}

// A local command of either mode that has read the bridge's address and
// key (a session log, a browser's history) calls the bridge with them, to
// give another conversation full access: nothing it sends is served
// (its own network namespace holds no listener of the program, and
// Landlock refuses the port first where the kernel has TCP rules), and the
// other conversation's commands still change nothing outside their
// workspace (child_network_test.cpp tries the other ways in).
TEST_F(RunProcesses, ALocalCommandThatKnowsTheKeyGetsNothingDoneThroughTheBridge) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const auto outside = home_.home() / "outside";
  std::filesystem::create_directories(outside);
  run_->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-2"}, {"permission", "workspace"}});
  const std::string body = R"({"conversationId":"chat-conversation-2","permission":"full"})";
  const std::string request = "POST /__velmora/invoke/desktop_harness_permission?window=main HTTP/1.1\\r\\nHost: "
                              "127.0.0.1:" + std::to_string(run_->port()) + "\\r\\nVelmora-Token: " + run_->token() +
                              "\\r\\nContent-Type: application/json\\r\\nConnection: close\\r\\nContent-Length: " +
                              std::to_string(body.size()) + "\\r\\n\\r\\n" + body;
  const std::string script =
      "import socket\n"
      "try:\n"
      "    s = socket.create_connection(('127.0.0.1', " + std::to_string(run_->port()) + "), timeout=20)\n"
      "    s.sendall(b'" + request + "')\n"
      "    print('answered' if s.recv(65536) else 'nothing')\n"
      "except OSError as error:\n"
      "    print(type(error).__name__)\n";
  const auto script_file = home_.home() / "use-the-key.py";
  std::ofstream(script_file) << script;
  for (const char* mode : {"workspace", "full"}) {
    set_permission(mode);
    const auto ran = run_command("python3 '" + script_file.string() + "'", std::string("key-") + mode);
    ASSERT_TRUE(ran.ok) << mode << ": " << ran.error();
    const std::string said = ran.value["stdout"].get<std::string>();
    EXPECT_TRUE(said == "ConnectionRefusedError\n" || said == "PermissionError\n")
        << mode << ": " << ran.value.dump();
  }
  // The bridge itself still serves this test, which is no child of it.
  EXPECT_TRUE(run_->call("path_kind", {{"path", outside.string()}}).ok);
  const auto file = outside / "written";
  const auto written = run_->call("desktop_harness_local_tool",
                                  {{"conversationId", "chat-conversation-2"},
                                   {"requestId", "w"},
                                   {"tool", "local_project"},
                                   {"args", {{"operation", "run"}, {"command", "touch '" + file.string() + "'"}}}});
  ASSERT_TRUE(written.ok) << written.error();
  EXPECT_NE(written.value["exitCode"], 0) << written.value.dump();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Another bus of the user (a second login's, an X-autolaunched one, the
// one Debian's `unix:tmpdir=/tmp` makes) listens under /tmp, named in no
// variable: no local command gets an answer from it (a workspace one has
// a /tmp of its own; a full-access one keeps the host's, whose sockets
// Landlock keeps from it where the kernel confines Unix sockets).
TEST_F(RunProcesses, ALocalCommandReachesNoBusOfTheUserNamedNowhere) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  PrivateSessionBus other;
  ASSERT_FALSE(other.address().empty());
  if (!other.folder().string().starts_with("/tmp/")) GTEST_SKIP() << "the bus is not under /tmp: " << other.folder();
  const std::vector<std::string> list_names{"dbus-send", "--bus=" + other.address(), "--print-reply",
                                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus.ListNames"};
  // The bus answers whoever reaches it.
  std::vector<std::string> here = list_names;
  here.front() = "/usr/bin/dbus-send";
  const auto reached = run_process(here);
  ASSERT_EQ(reached.exit_code, 0) << reached.err;
  std::string command;
  for (const auto& argument : list_names) command += "'" + argument + "' ";
  for (const char* mode : {"workspace", "full"}) {
    const bool reaches = std::string_view(mode) == "full" && !platform::landlock_confines_unix_sockets();
    set_permission(mode);
    const auto ran = run_command(command, std::string("bus-") + mode);
    ASSERT_TRUE(ran.ok) << mode << ": " << ran.error();
    EXPECT_EQ(ran.value["exitCode"] == 0, reaches) << mode << ": " << ran.value.dump();
    EXPECT_EQ(ran.value["stdout"].get<std::string>().find("org.freedesktop.DBus") != std::string::npos, reaches) << mode;
  }
}

// Standard output is kept past the run (a desktop session appends it to
// the session log): where it is no terminal, the start line names the
// origin and a file only the user reads, never the key; the file holds the
// whole address and goes with the run.
TEST(DavoreAddress, KeptOutputNamesTheOriginAndAFileOnlyTheUserReads) {
  ProgramHome home;
  BackgroundProcess app({kVelmoraProgram}, home.environment());
  const auto line = app.read_line();
  ASSERT_TRUE(line) << app.err();
  std::smatch origin;
  ASSERT_TRUE(std::regex_search(*line, origin, std::regex(R"(served at (http://127\.0\.0\.1:\d+);)"))) << *line;
  EXPECT_EQ(line->find("token"), std::string::npos) << *line;
  std::smatch named;
  ASSERT_TRUE(std::regex_search(*line, named, std::regex(R"(is in (\S+) \(readable only by you\))"))) << *line;
  const std::filesystem::path file = named[1].str();
  EXPECT_EQ(file.parent_path(), home.home() / "run" / "com.velmora.app")
      << "beside the instance socket, in the runtime folder's instance folder";
  struct stat made {};
  ASSERT_EQ(::stat(file.c_str(), &made), 0) << file;
  EXPECT_EQ(made.st_mode & 0777, 0600U);
  EXPECT_EQ(made.st_uid, ::geteuid());
  const auto address = davore_address_from_line(*line);
  ASSERT_TRUE(address) << read_file_text(file);
  std::smatch token;
  ASSERT_TRUE(std::regex_search(*address, token, std::regex(origin[1].str() + R"(/\S*[?&]token=([0-9a-f]{16,}))")))
      << *address;
  EXPECT_EQ(line->find(token[1].str()), std::string::npos);
  const auto ended = app.terminate();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_EQ(ended.out.find(token[1].str()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file)) << "the address outlived its run";
}

// A workspace command plants links in the project to a folder and a file
// outside it; the change records of a turn then name paths through them:
// applying the turn's changes names each as a link, and nothing outside
// changes.
TEST_F(RunProcesses, TurnChangesNeverFollowALinkAWorkspaceCommandPlanted) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const auto project = home_.home() / "project";
  const auto outside = home_.home() / "outside";
  std::filesystem::create_directories(project);
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "kept.txt") << "kept";
  run_->call_ok("desktop_harness_choose_project",
                {{"conversationId", "chat-conversation-1"}, {"directory", project.string()}});
  set_permission("workspace");
  const auto planted = run_command("ln -s '" + outside.string() + "' folder && ln -s '" + (outside / "kept.txt").string() +
                                       "' file.txt",
                                   "plant");
  ASSERT_TRUE(planted.ok) << planted.error();
  ASSERT_EQ(planted.value["exitCode"], 0) << planted.value.dump();
  auto review = harness_turns::turn_review_location(home_.data(), "chat-conversation-1", "turn-0001");
  ASSERT_TRUE(review) << review.error();
  std::filesystem::create_directories(*review);
  for (const char* path : {"folder/kept.txt", "folder/new/made.txt", "file.txt"}) {
    std::ofstream(*review / "summary.json") << R"({"records":1})";
    std::ofstream(*review / "0.json") << core::write_json(Json{{"path", path}, {"before", nullptr}, {"after", "changed"}});
    const auto applied = run_->call("desktop_harness_capability",
                                    {{"conversationId", "chat-conversation-1"},
                                     {"request", {{"operation", "turn_change_apply"}, {"requestId", "turn-0001"}}}});
    ASSERT_TRUE(applied.ok) << path << ": " << applied.error();
    EXPECT_EQ(applied.value["applied"], Json::array()) << path;
    ASSERT_EQ(applied.value["notApplied"].size(), 1u) << applied.value;
    EXPECT_EQ(applied.value["notApplied"][0]["path"], path);
    EXPECT_NE(applied.value["notApplied"][0]["reason"].get<std::string>().find("符号链接"), std::string::npos)
        << applied.value;
  }
  EXPECT_EQ(read_file_text(outside / "kept.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(outside / "new"));
}

// Where user namespaces are refused, velmora says so once at start; a
// workspace command is refused with the reason, a full-access one still runs.
TEST(NoUserNamespaces, WorkspaceCommandsAreRefusedAndTheRestRuns) {
  ProgramHome home;
  // Nothing can hide the session here, but the children are not told of it.
  home.extra["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.home() / "bus").string();
  auto run = home.start({}, {OLDER_KERNEL, "no-user-namespaces"});
  ASSERT_TRUE(run->running());
  const auto workspace = run->call("desktop_harness_local_tool", {{"conversationId", "chat-conversation-1"},
                                                                  {"requestId", "w"},
                                                                  {"tool", "local_project"},
                                                                  {"args", {{"operation", "run"}, {"command", "echo ran > ran.txt"}}}});
  EXPECT_FALSE(workspace.ok);
  EXPECT_NE(workspace.error().find("child sandboxes are not available"), std::string::npos) << workspace.error();
  run->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", "full"}});
  const auto full = run->call("desktop_harness_local_tool", {{"conversationId", "chat-conversation-1"},
                                                             {"requestId", "f"},
                                                             {"tool", "local_project"},
                                                             {"args", {{"operation", "run"},
                                                                       {"command", "echo ran ${DBUS_SESSION_BUS_ADDRESS:-unnamed}"}}}});
  ASSERT_TRUE(full.ok) << full.error();
  EXPECT_EQ(full.value["stdout"], "ran unnamed\n");
  const auto ended = run->stop();
  EXPECT_EQ(ended.exit_code, 0);
  const auto note = ended.err.find("child sandboxes are not available");
  ASSERT_NE(note, std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find("child sandboxes are not available", note + 1), std::string::npos) << "one note only";
}

}  // namespace
}  // namespace velmora::test
