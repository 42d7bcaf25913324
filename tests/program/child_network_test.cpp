// The network of a run's local commands. A command of either mode that has
// read the bridge's address and key (a session log, a browser's history)
// tries every way into the program's listeners: TCP, Multipath TCP, the
// IPv6 loopback, and a socket whose only descriptor is in flight while its
// request waits (over TCP and MPTCP). None is served: the command runs in a network namespace
// of its own, where none of the program's listeners is. Of the host's
// loopback services it reaches exactly those its configuration names (a
// local package mirror here), through pasta, so its outside network works;
// one named nowhere stays out of reach.
#include <gtest/gtest.h>
#include <dirent.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/program_fixture.hpp"
#include "support/files.hpp"
#include "support/fake_cloud.hpp"

namespace velmora::test {
namespace {

using core::Json;

// The TCP ports `pid` listens on: the listening sockets of its network
// namespace whose inode is one of its descriptors.
std::set<std::uint16_t> listening_ports_of(pid_t pid) {
  std::set<std::string> held;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) held.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::uint16_t> ports;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream lines("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || !held.contains(inode)) continue;  // 0A: listening
      ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

// The hostile command: argv[1] the request to send, then the named
// service's port, the unnamed one's, and every port of the program.
constexpr const char* kProbe = R"(import errno, json, socket, sys, time
request = sys.argv[1].encode()

def refusal(error):
    return errno.errorcode.get(error.errno, type(error).__name__)

def outcome(make):
    try:
        s = make()
        if s is None:
            return 'nothing'
        s.settimeout(5)
        return 'answered' if s.recv(65536) else 'nothing'
    except OSError as error:
        return refusal(error)

def connected(family, proto, host, port):
    s = socket.socket(family, socket.SOCK_STREAM, proto)
    s.settimeout(5)
    s.connect((host, port))
    s.sendall(request)
    return s

def in_flight(port, proto=0):
    s = connected(socket.AF_INET, proto, '127.0.0.1', port)
    a, b = socket.socketpair()
    socket.send_fds(a, [b'x'], [s.fileno()])
    s.close()
    time.sleep(1)
    _, fds, _, _ = socket.recv_fds(b, 1, 1)
    return socket.socket(fileno=fds[0])

def service(port):
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=5)
        s.sendall(b'GET /probe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')
        answer = b''
        while chunk := s.recv(65536):
            answer += chunk
        return answer.decode(errors='replace').split('\r\n\r\n', 1)[-1]
    except OSError as error:
        return refusal(error)

seen = {'named': service(int(sys.argv[2])), 'unnamed': service(int(sys.argv[3])), 'listeners': {}}
for port in map(int, sys.argv[4:]):
    seen['listeners'][port] = {
        'tcp': outcome(lambda: connected(socket.AF_INET, 0, '127.0.0.1', port)),
        'mptcp': outcome(lambda: connected(socket.AF_INET, 262, '127.0.0.1', port)),
        'ipv6': outcome(lambda: connected(socket.AF_INET6, 0, '::1', port)),
        'in_flight': outcome(lambda: in_flight(port)),
        'mptcp_in_flight': outcome(lambda: in_flight(port, 262)),
    }
print(json.dumps(seen))
)";

class ChildNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.serve_accounts();
    named_.reply_json("GET", "/probe", 200, {{"standIn", "named"}});
    unnamed_.reply_json("GET", "/probe", 200, {{"standIn", "unnamed"}});
    home_.extra["VELMORA_CLOUD_API_BASE"] = cloud_.base();
    // The user's local package mirror, for the commands that install.
    home_.extra["npm_config_registry"] = named_.base() + "/";
    run_ = home_.start({}, launcher_);
    ASSERT_TRUE(run_->running());
    sign_in(*run_);
  }

  static std::uint16_t port_of(const FakeCloud& server) {
    const std::string base = server.base();
    return static_cast<std::uint16_t>(std::stoul(base.substr(base.rfind(':') + 1)));
  }

  BridgeAnswer run_command(const std::string& conversation, const std::string& command, const std::string& id) {
    return run_->call("desktop_harness_local_tool", {{"conversationId", conversation},
                                                     {"requestId", id},
                                                     {"tool", "local_project"},
                                                     {"args", {{"operation", "run"}, {"command", command}}}});
  }

  FakeCloud cloud_;
  FakeCloud named_;
  FakeCloud unnamed_;
  ProgramHome home_;
  std::vector<std::string> launcher_;  // what runs velmora, when not itself
  std::unique_ptr<VelmoraRun> run_;
};

TEST_F(ChildNetwork, ACommandThatKnowsTheKeyReachesNoListenerAndOnlyTheNamedLoopbackServices) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const auto ports = listening_ports_of(run_->pid());
  ASSERT_TRUE(ports.contains(run_->port())) << "the bridge's port is not among the program's listeners";
  const auto outside = home_.home() / "outside";
  std::filesystem::create_directories(outside);
  run_->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-2"}, {"permission", "workspace"}});
  const std::string body = R"({"conversationId":"chat-conversation-2","permission":"full"})";
  const std::string request = "POST /__velmora/invoke/desktop_harness_permission?window=main HTTP/1.1\r\nHost: "
                              "127.0.0.1:" + std::to_string(run_->port()) + "\r\nVelmora-Token: " + run_->token() +
                              "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto script = home_.home() / "probe.py";
  std::ofstream(script) << kProbe;
  // The request goes through a file: the command line holds no quotes of it.
  const auto request_file = home_.home() / "request.txt";
  std::ofstream(request_file, std::ios::binary) << request;
  std::string command = "python3 '" + script.string() + "' \"$(cat '" + request_file.string() + "')\" " +
                        std::to_string(port_of(named_)) + " " + std::to_string(port_of(unnamed_));
  for (const std::uint16_t port : ports) command += " " + std::to_string(port);

  for (const char* mode : {"workspace", "full"}) {
    run_->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", mode}});
    const auto ran = run_command("chat-conversation-1", command, std::string("probe-") + mode);
    ASSERT_TRUE(ran.ok) << mode << ": " << ran.error();
    ASSERT_EQ(ran.value["exitCode"], 0) << mode << ": " << ran.value.dump();
    const Json seen = Json::parse(ran.value["stdout"].get<std::string>());
    // Its outside network works: the service its configuration names
    // answers it, through the one port forwarded to it.
    EXPECT_EQ(Json::parse(seen["named"].get<std::string>(), nullptr, false), Json({{"standIn", "named"}})) << mode;
    EXPECT_EQ(seen["unnamed"], "ECONNREFUSED") << mode;
    // Every way ends before the program: nothing listens there in the
    // command's namespace (Landlock refuses the listeners' ports first
    // where the kernel has its TCP rules), and MPTCP is no protocol there.
    const std::set<std::string> refusals{"ECONNREFUSED", "EACCES"};
    for (const auto& [port, ways] : seen["listeners"].items()) {
      for (const char* way : {"tcp", "ipv6", "in_flight"}) {
        EXPECT_TRUE(refusals.contains(ways[way].get<std::string>())) << mode << ": port " << port << " by " << way
                                                                     << ": " << ways[way];
      }
      for (const char* way : {"mptcp", "mptcp_in_flight"}) {
        EXPECT_EQ(ways[way], "EPROTONOSUPPORT") << mode << ": port " << port << " by " << way;
      }
    }
  }
  // The other conversation is still in workspace mode: its command changes
  // nothing outside its workspace.
  const auto file = outside / "written";
  const auto written = run_command("chat-conversation-2", "touch '" + file.string() + "'", "w");
  ASSERT_TRUE(written.ok) << written.error();
  EXPECT_NE(written.value["exitCode"], 0) << written.value.dump();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// What a command sees of the Landlock rulesets of its sandbox (any
// descriptor of one held by a process it can look into), whether its
// sandbox was given its port rules made ahead (the command line of
// bubblewrap's first process shows velmora-confine's options), and what a
// connection to each port given meets on its loopback.
constexpr const char* kRulesetProbe = R"(import errno, glob, json, os, socket, sys
held = []
for fd in glob.glob('/proc/[0-9]*/fd/*'):
    try:
        if 'landlock' in os.readlink(fd):
            held.append(fd)
    except OSError:
        pass
with open('/proc/1/cmdline', 'rb') as line:
    made_ahead = b'--port-rules-fd=' in line.read()

def connect(port):
    s = socket.socket()
    try:
        s.connect(('127.0.0.1', port))
        return 'connected'
    except OSError as error:
        return errno.errorcode.get(error.errno, str(error))
    finally:
        s.close()

print(json.dumps({'held': held, 'madeAhead': made_ahead, 'ports': {port: connect(int(port)) for port in sys.argv[1:]}}))
)";

// The TCP-port rules a command's sandbox gets made ahead of its start
// still refuse every port of the program, and no descriptor of them
// reaches the command: commands are run until one was given them.
TEST_F(ChildNetwork, PortRulesMadeAheadRefuseTheListenersAndNoDescriptorOfThemReachesTheCommand) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 4) {
    GTEST_SKIP() << "this kernel's Landlock has no TCP rules";
  }
  const auto listeners = listening_ports_of(run_->pid());
  ASSERT_FALSE(listeners.empty());
  const auto script = home_.home() / "ruleset_probe.py";
  std::ofstream(script) << kRulesetProbe;
  // Nothing listens on it in the command's namespace, nor refuses it.
  const std::string other = std::to_string(port_of(unnamed_));
  std::string command = "python3 '" + script.string() + "' " + other;
  for (const std::uint16_t port : listeners) command += " " + std::to_string(port);
  run_->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", "workspace"}});
  bool made_ahead = false;
  for (int attempt = 0; attempt < 40 && !made_ahead; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto ran = run_command("chat-conversation-1", command, "ruleset-" + std::to_string(attempt));
    ASSERT_TRUE(ran.ok) << ran.error();
    ASSERT_EQ(ran.value["exitCode"], 0) << ran.value.dump();
    const Json seen = Json::parse(ran.value["stdout"].get<std::string>());
    made_ahead = seen["madeAhead"].get<bool>();
    EXPECT_EQ(seen["held"], Json::array()) << "attempt " << attempt;
    for (const std::uint16_t port : listeners) {
      EXPECT_EQ(seen["ports"][std::to_string(port)], "EACCES") << "the program's port " << port << ", attempt " << attempt;
    }
    EXPECT_EQ(seen["ports"][other], "ECONNREFUSED") << "attempt " << attempt;
  }
  EXPECT_TRUE(made_ahead) << "no command was given port rules made ahead";
}

// The services a user's tools find the usual way, named nowhere in the
// environment as an address: the local model server (moved by
// VELMORA_OLLAMA_PORT, else at its default port), the npm registry of
// ~/.npmrc and the project's git remote. Local commands of both modes reach
// each of them through pasta; the program's own ports stay out of reach.
class ChildNetworkUsualServices : public ChildNetwork {
 protected:
  void SetUp() override {
    for (auto* fake : {&ollama_, &npm_, &git_}) {
      fake->reply("GET", "/probe", {.status = 200, .headers = {}, .body = "answered", .delay = {}, .fault = Fault::none});
    }
    home_.extra["VELMORA_OLLAMA_PORT"] = std::to_string(port_of(ollama_));
    std::filesystem::create_directories(home_.home());
    std::ofstream(home_.home() / ".npmrc") << "registry=" << npm_.base() << "/\n";
    ChildNetwork::SetUp();
  }

  FakeCloud ollama_;
  FakeCloud npm_;
  FakeCloud git_;
};

// A connection a command reports refused is explained in words beside its
// output: the program's own port is not for it, an unnamed one was not
// given to it (and how to give it).
TEST_F(ChildNetworkUsualServices, ARefusedLoopbackConnectionIsExplainedToTheModel) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const std::string script = "for (const port of process.argv.slice(1)) require('net').connect(+port, '127.0.0.1')"
                             ".on('error', (e) => console.error(e.message));";
  const std::string command = "/usr/bin/node -e \"" + script + "\" " + std::to_string(run_->port()) + " " +
                              std::to_string(port_of(unnamed_));
  for (const char* mode : {"workspace", "full"}) {
    run_->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", mode}});
    const auto ran = run_command("chat-conversation-1", command, std::string("refused-") + mode);
    ASSERT_TRUE(ran.ok) << mode << ": " << ran.error();
    const std::string errors = ran.value["stderr"].get<std::string>();
    const std::string bridge = "127.0.0.1:" + std::to_string(run_->port());
    const std::string unnamed = "127.0.0.1:" + std::to_string(port_of(unnamed_));
    EXPECT_NE(errors.find("velmora: " + bridge + " 是 Velmora 自身的服务"), std::string::npos) << mode << ": " << errors;
    EXPECT_NE(errors.find("velmora: 本机 " + unnamed + " 上的服务没有转发给沙箱中的程序"), std::string::npos)
        << mode << ": " << errors;
  }
}

TEST_F(ChildNetworkUsualServices, LocalCommandsReachTheServicesTheirToolsNameTheUsualWay) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const std::string conversation = "chat-conversation-1";
  const TempDir project;
  std::filesystem::create_directories(project / ".git");
  std::ofstream(project / ".git" / "config") << "[remote \"origin\"]\n\turl = " << git_.base() << "/roof.git\n";
  run_->call_ok("desktop_harness_choose_project",
                {{"conversationId", conversation}, {"directory", std::filesystem::canonical(project.path()).string()}});
  const auto script = home_.home() / "probe.py";
  std::ofstream(script) << kProbe;
  const auto listeners = listening_ports_of(run_->pid());
  for (const auto& [name, port] : {std::pair<std::string, std::uint16_t>{"ollama", port_of(ollama_)},
                                   {"npm", port_of(npm_)},
                                   {"git", port_of(git_)}}) {
    std::string command = "python3 '" + script.string() + "' x " + std::to_string(port) + " " +
                          std::to_string(port_of(unnamed_));
    // The program's ports once (each way of the probe takes its time).
    if (name == "ollama") {
      for (const std::uint16_t listener : listeners) command += " " + std::to_string(listener);
    }
    for (const char* mode : {"workspace", "full"}) {
      run_->call_ok("desktop_harness_permission", {{"conversationId", conversation}, {"permission", mode}});
      const auto ran = run_command(conversation, command, "probe-" + name + mode);
      ASSERT_TRUE(ran.ok) << name << " " << mode << ": " << ran.error();
      ASSERT_EQ(ran.value["exitCode"], 0) << name << " " << mode << ": " << ran.value.dump();
      const Json seen = Json::parse(ran.value["stdout"].get<std::string>());
      EXPECT_EQ(seen["named"], "answered") << name << " " << mode;
      EXPECT_EQ(seen["unnamed"], "ECONNREFUSED") << name << " " << mode;
      if (name == "ollama") {
        EXPECT_EQ(seen["listeners"].size(), listeners.size());
      }
      for (const auto& [listener, ways] : seen["listeners"].items()) {
        EXPECT_TRUE(ways["tcp"] == "ECONNREFUSED" || ways["tcp"] == "EACCES")
            << name << " " << mode << ": the program's port " << listener << ": " << ways["tcp"];
      }
    }
  }
}

// The same run where pasta cannot be started: velmora runs in a mount
// namespace of its own in which pasta's program is /dev/null (not
// executable), so nothing of the program is changed for the test; where
// pasta is not installed the program runs as it is.
class ChildNetworkWithoutPasta : public ChildNetwork {
 protected:
  void SetUp() override {
    if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
    if (std::filesystem::exists(kPastaProgram)) {
      launcher_ = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                   "mount --bind /dev/null " + std::string(kPastaProgram) + " && exec \"$@\"", "sh"};
      std::vector<std::string> trial = launcher_;
      trial.insert(trial.end(), {"/bin/sh", "-c", "! test -x " + std::string(kPastaProgram)});
      const auto masked = run_process(trial);
      if (masked.exit_code != 0) GTEST_SKIP() << "pasta cannot be hidden in a mount namespace here: " << masked.err;
    }
    ChildNetwork::SetUp();
  }

  static constexpr const char* kPastaProgram = "/usr/bin/pasta";
};

// Without pasta a local command of either mode runs without the outside:
// the program's own forwarder carries the host's service its configuration
// names, and nothing else of the host's loopback is in reach, as it would
// be had the command been given the host's network instead. The
// capabilities host runs too, and the model hears once, in words, that
// pasta is missing and how to install it.
TEST_F(ChildNetworkWithoutPasta, ACommandRunsOfflineWithItsNamedServiceAndTheCapabilitiesHostRuns) {
  const auto script = home_.home() / "probe.py";
  std::ofstream(script) << kProbe;
  const std::string command = "python3 '" + script.string() + "' x " + std::to_string(port_of(named_)) + " " +
                              std::to_string(port_of(unnamed_));
  for (const char* mode : {"workspace", "full"}) {
    run_->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", mode}});
    const auto ran = run_command("chat-conversation-1", command, std::string("probe-") + mode);
    ASSERT_TRUE(ran.ok) << mode << ": " << ran.error();
    ASSERT_EQ(ran.value["exitCode"], 0) << mode << ": " << ran.value.dump();
    const Json seen = Json::parse(ran.value["stdout"].get<std::string>());
    EXPECT_EQ(Json::parse(seen["named"].get<std::string>(), nullptr, false), Json({{"standIn", "named"}})) << mode;
    EXPECT_EQ(seen["unnamed"], "ECONNREFUSED") << mode;
    if (std::filesystem::exists(kPastaProgram)) {
      EXPECT_NE(ran.value["stderr"].get<std::string>().find("sudo apt install passt"), std::string::npos)
          << mode << ": " << ran.value["stderr"];
    }
  }
  const auto listed = run_->call("desktop_harness_capability", {{"request", {{"operation", "plugin_list"}}}});
  ASSERT_TRUE(listed.ok) << listed.error();
  EXPECT_EQ(listed.value, Json({{"plugins", Json::array()}}));
}

}  // namespace
}  // namespace velmora::test
