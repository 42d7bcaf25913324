// Children on a machine without a network: velmora runs in a network
// namespace that holds its loopback only, as a laptop offline has, where
// pasta cannot start ("External interface not usable"). Every kind still
// does what it can locally: the capabilities host installs and lists a
// plug-in, serves its surface to the pages and runs an MCP server that
// reaches the local model server at its default address, and the local
// commands of both modes reach the host's loopback services they are given
// (the one their environment names, the local model server's default
// address, the npm registry of ~/.npmrc, the project's git remote),
// carried by the program's own forwarder, while an unnamed one stays out of
// reach. The user and the model are told once, in words, that the children
// run offline.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/program_fixture.hpp"
#include "support/fake_cloud.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::test {
namespace {

using core::Json;

// argv: NAME PORT ...; prints {"NAME": the body of GET /probe, or the errno's name}.
constexpr const char* kServiceProbe = R"(import errno, json, socket, sys
def service(port):
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=5)
        s.sendall(b'GET /probe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')
        answer = b''
        while chunk := s.recv(65536):
            answer += chunk
        if not answer:
            return 'closed'
        return answer.decode(errors='replace').split('\r\n\r\n', 1)[-1].strip()
    except OSError as error:
        return errno.errorcode.get(error.errno, type(error).__name__)
names = sys.argv[1::2]
ports = map(int, sys.argv[2::2])
print(json.dumps({name: service(port) for name, port in zip(names, ports)}))
)";

// An MCP server on standard input and output: its answer to "initialize"
// carries what the local model server at its default address answered it.
constexpr const char* kMcpServer = R"(import json, sys, urllib.request
for line in sys.stdin:
    message = json.loads(line)
    try:
        model = urllib.request.urlopen('http://127.0.0.1:11434/probe', timeout=5).read().decode()
    except OSError as error:
        model = str(error)
    print(json.dumps({'jsonrpc': '2.0', 'id': message['id'],
                      'result': {'serverInfo': {'name': 'roof-mcp', 'version': '1'}, 'model': model}}), flush=True)
)";

std::uint16_t port_of(const FakeCloud& server) {
  const std::string base = server.base();
  return static_cast<std::uint16_t>(std::stoul(base.substr(base.rfind(':') + 1)));
}

// A network namespace with its loopback only, kept by a process of its
// own; the test's threads join it to serve and to call the program there.
class LoopbackOnlyNetwork {
 public:
  LoopbackOnlyNetwork()
      : holder_({"/usr/bin/unshare", "--net", "/bin/sh", "-c",
                 "/usr/sbin/ip link set lo up && echo up && exec sleep 100000"}) {
    ready_ = holder_.read_line() == std::optional<std::string>("up");
    if (ready_) net_ = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~LoopbackOnlyNetwork() {
    if (net_ >= 0) ::close(net_);
  }
  bool ready() const { return ready_ && net_ >= 0; }
  std::string path() const { return "/proc/" + std::to_string(holder_.pid()) + "/ns/net"; }
  // What runs a program inside it.
  std::vector<std::string> launcher() const { return {"/usr/bin/nsenter", "--net=" + path(), "--"}; }
  // Runs `work` on a thread of this process that has joined the namespace:
  // the sockets it makes are the namespace's, whichever thread uses them later.
  template <class F>
  void inside(F work) const {
    std::thread([&] {
      ASSERT_EQ(::setns(net_, CLONE_NEWNET), 0) << std::strerror(errno);
      work();
    }).join();
  }

 private:
  BackgroundProcess holder_;
  bool ready_ = false;
  int net_ = -1;
};

// The port the running capabilities host of `data` was given for its
// surface, read from its environment.
std::optional<std::uint16_t> surface_port_of_host(const std::filesystem::path& data) {
  const std::string home = "ZANDEL_HOME=" + (data / "harness").string();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream file(entry.path() / "environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::optional<std::uint16_t> port;
    bool ours = false;
    std::istringstream entries(environment);
    for (std::string variable; std::getline(entries, variable, '\0');) {
      if (variable == home) ours = true;
      if (variable.starts_with("VELMORA_PLUGIN_SURFACE_PORT=")) port = std::stoi(variable.substr(28));
    }
    if (ours && port) return port;
  }
  return std::nullopt;
}

class OfflineChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
    if (::geteuid() != 0) GTEST_SKIP() << "joining the program's network namespace from the test needs root";
    network_ = std::make_unique<LoopbackOnlyNetwork>();
    ASSERT_TRUE(network_->ready()) << "no network namespace with its loopback only could be made";
    network_->inside([&] {
      cloud_ = std::make_unique<FakeCloud>();
      named_ = std::make_unique<FakeCloud>();
      npm_ = std::make_unique<FakeCloud>();
      git_ = std::make_unique<FakeCloud>();
      unnamed_ = std::make_unique<FakeCloud>();
    });
    ASSERT_TRUE(cloud_ && unnamed_);
    cloud_->serve_accounts();
    named_->reply("GET", "/probe", {.status = 200, .headers = {}, .body = "named", .delay = {}, .fault = Fault::none});
    npm_->reply("GET", "/probe", {.status = 200, .headers = {}, .body = "npm", .delay = {}, .fault = Fault::none});
    git_->reply("GET", "/probe", {.status = 200, .headers = {}, .body = "git", .delay = {}, .fault = Fault::none});
    unnamed_->reply("GET", "/probe", {.status = 200, .headers = {}, .body = "unnamed", .delay = {}, .fault = Fault::none});
    // The local model server at its default address: the port is the
    // namespace's own, free whatever the machine runs.
    write_file_text(home_.home() / "ollama" / "probe", "ollama");
    std::vector<std::string> ollama = network_->launcher();
    ollama.insert(ollama.end(), {"/usr/bin/python3", "-u", "-m", "http.server", "11434", "--bind", "127.0.0.1",
                                 "--directory", (home_.home() / "ollama").string()});
    ollama_ = std::make_unique<BackgroundProcess>(ollama);
    ASSERT_TRUE(ollama_->read_line().has_value()) << ollama_->err();
    write_file_text(home_.home() / ".npmrc", "registry=" + npm_->base() + "/\n");
    home_.extra["VELMORA_CLOUD_API_BASE"] = cloud_->base();
    home_.extra["npm_config_registry"] = named_->base() + "/";
    run_ = home_.start({}, network_->launcher());
    ASSERT_TRUE(run_->running());
    inside([&] { sign_in(*run_); });
  }

  template <class F>
  void inside(F work) {
    network_->inside(work);
  }
  BridgeAnswer call(const std::string& command, const Json& args) {
    BridgeAnswer answer;
    inside([&] { answer = run_->call(command, args); });
    return answer;
  }

  std::unique_ptr<LoopbackOnlyNetwork> network_;
  std::unique_ptr<FakeCloud> cloud_, named_, npm_, git_, unnamed_;
  std::unique_ptr<BackgroundProcess> ollama_;
  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

TEST_F(OfflineChildren, PlugInsAndLocalCommandsWorkAndTheUserIsToldOnce) {
  // A plug-in installs from a chat's archive, is listed, and its surface's
  // page is served to the pages through the port the program gave it.
  const std::string conversation = "chat-conversation-1";
  ASSERT_TRUE(call("desktop_harness_permission", {{"conversationId", conversation}, {"permission", "full"}}).ok);
  const TempDir work;
  write_file_text(work / "package" / "package.json", R"({"name":"roof-tools","version":"1.2.0"})");
  const auto archive = work / "roof-tools.tgz";
  ASSERT_EQ(run_process({"/usr/bin/tar", "czf", archive.string(), "-C", work.path().string(), "package"}).exit_code, 0);
  inside([&] { attach_chat_file(*run_, conversation, "roof-tools", archive); });
  const auto installed =
      call("desktop_harness_capability", {{"conversationId", conversation},
                                          {"request", {{"operation", "plugin_install_chat_attachment"},
                                                       {"attachmentId", "roof-tools"}}}});
  ASSERT_TRUE(installed.ok) << installed.error() << "\n" << run_->err();
  const auto listed = call("desktop_harness_capability", {{"request", {{"operation", "plugin_list"}}}});
  ASSERT_TRUE(listed.ok) << listed.error();
  ASSERT_EQ(listed.value["plugins"].size(), 1u) << listed.value;
  EXPECT_EQ(listed.value["plugins"][0]["id"], "roof-tools");
  const auto opened = call("desktop_harness_capability", {{"request", {{"operation", "plugin_ui_open"}}}});
  ASSERT_TRUE(opened.ok) << opened.error();
  EXPECT_EQ(opened.value, Json({{"opened", true}}));
  const auto surface = surface_port_of_host(home_.data());
  ASSERT_TRUE(surface.has_value()) << "no capabilities host of this run found";
  std::string page;
  inside([&] {
    page = exchange(*surface, "GET /davore-plugin-launch?ticket=none HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Connection: close\r\n\r\n");
  });
  // The surface's own answer to a ticket it never issued.
  EXPECT_TRUE(page.starts_with("HTTP/1.1 404")) << page;
  EXPECT_NE(page.find("\r\n\r\n"), std::string::npos) << page;
  EXPECT_NE(page.substr(page.find("\r\n\r\n")).find("not found"), std::string::npos) << page;

  // An MCP server runs in the same host, and reaches the local model
  // server at its default address.
  const auto mcp_script = home_.home() / "mcp.py";
  std::ofstream(mcp_script) << kMcpServer;
  const auto mcp = call("desktop_harness_capability",
                        {{"request", {{"operation", "mcp_probe"}, {"command", "/usr/bin/python3"},
                                      {"args", {mcp_script.string()}}}}});
  ASSERT_TRUE(mcp.ok) << mcp.error();
  EXPECT_EQ(mcp.value, Json({{"serverInfo", {{"name", "roof-mcp"}, {"version", "1"}}}, {"model", "ollama"}}));

  // Local commands of both modes reach what they are given of the host's
  // loopback, and nothing else: not the program's own bridge.
  const TempDir project;
  write_file_text(project / ".git" / "config",
                  "[remote \"origin\"]\n\turl = " + git_->base() + "/roof-tools.git\n");
  const auto root = std::filesystem::canonical(project.path());
  ASSERT_TRUE(call("desktop_harness_choose_project", {{"conversationId", conversation}, {"directory", root.string()}}).ok);
  const auto script = home_.home() / "probe.py";
  std::ofstream(script) << kServiceProbe;
  const std::string command = "python3 '" + script.string() + "' named " + std::to_string(port_of(*named_)) +
                              " ollama 11434 npm " + std::to_string(port_of(*npm_)) + " git " +
                              std::to_string(port_of(*git_)) + " unnamed " + std::to_string(port_of(*unnamed_)) +
                              " bridge " + std::to_string(run_->port());
  std::vector<std::string> errors;
  for (const char* mode : {"workspace", "workspace", "full", "full"}) {
    ASSERT_TRUE(call("desktop_harness_permission", {{"conversationId", conversation}, {"permission", mode}}).ok);
    const auto ran = call("desktop_harness_local_tool",
                          {{"conversationId", conversation},
                           {"requestId", std::string("probe-") + mode + std::to_string(errors.size())},
                           {"tool", "local_project"},
                           {"args", {{"operation", "run"}, {"command", command}}}});
    ASSERT_TRUE(ran.ok) << mode << ": " << ran.error();
    ASSERT_EQ(ran.value["exitCode"], 0) << mode << ": " << ran.value.dump();
    Json seen = Json::parse(ran.value["stdout"].get<std::string>());
    // Nothing listens there in the command's namespace; Landlock refuses
    // the program's ports first where the kernel has its TCP rules.
    EXPECT_TRUE(seen["bridge"] == "ECONNREFUSED" || seen["bridge"] == "EACCES") << mode << ": " << seen;
    seen.erase("bridge");
    EXPECT_EQ(seen, Json({{"named", "named"}, {"ollama", "ollama"}, {"npm", "npm"}, {"git", "git"},
                          {"unnamed", "ECONNREFUSED"}}))
        << mode;
    errors.push_back(ran.value["stderr"].get<std::string>());
  }
  // Told once per kind, in words: the first command of each mode hears
  // what is missing and what to do, the next one nothing.
  for (const std::size_t first : {0u, 2u}) {
    EXPECT_NE(errors[first].find("子进程只能离线运行"), std::string::npos) << errors[first];
    EXPECT_NE(errors[first].find("请连接网络后重试"), std::string::npos) << errors[first];
    EXPECT_EQ(errors[first + 1].find("离线"), std::string::npos) << errors[first + 1];
  }
  // The user, once for the run, on its standard error.
  const std::string said = run_->stop().err;
  const auto first = said.find("子进程只能离线运行");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("子进程只能离线运行", first + 1), std::string::npos) << said;
}

}  // namespace
}  // namespace velmora::test
