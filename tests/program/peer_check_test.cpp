// Whom the program's listeners serve while its children run: a client of
// the user that keeps its descriptors to itself (non-dumpable, as agents
// and browsers make themselves) is answered while a sandbox runs, by a run
// that cannot look into that client (an ordinary user's; as root, the run
// is an ordinary user in a user namespace of its own), also on many
// connections made at once (judged side by side on the io threads).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "program/program_fixture.hpp"
#include "support/process_table.hpp"
#include "support/subprocess.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// A Python client calling `path_kind` on `connections` connections of its
// own, all made before any request is written (so that they wait in the
// listener's queue together), which first makes itself non-dumpable when
// `hidden` (nobody else may read its descriptors then). Prints each
// answer's status line, or "nothing".
std::vector<std::string> client_command(const VelmoraRun& run, bool hidden, int connections) {
  const std::string body = R"({"path":"/"})";
  const std::string request = "POST /__velmora/invoke/path_kind?window=main HTTP/1.1\\r\\nHost: 127.0.0.1:" +
                              std::to_string(run.port()) + "\\r\\nVelmora-Token: " + run.token() +
                              "\\r\\nContent-Type: application/json\\r\\nConnection: close\\r\\nContent-Length: " +
                              std::to_string(body.size()) + "\\r\\n\\r\\n" + body;
  const std::string script =
      "import ctypes, socket\n"
      "if " + std::string(hidden ? "True" : "False") + ":\n"
      "    assert ctypes.CDLL(None, use_errno=True).prctl(4, 0, 0, 0, 0) == 0  # PR_SET_DUMPABLE\n"
      "made = [socket.create_connection(('127.0.0.1', " + std::to_string(run.port()) + "), timeout=60)\n"
      "        for _ in range(" + std::to_string(connections) + ")]\n"
      "for s in made:\n"
      "    s.sendall(b'" + request + "')\n"
      "for s in made:\n"
      "    answer = b''\n"
      "    try:\n"
      "        while chunk := s.recv(65536):\n"
      "            answer += chunk\n"
      "    except ConnectionResetError:\n"
      "        pass\n"
      "    print(answer.split(b'\\r\\n')[0].decode() if answer else 'nothing', flush=True)\n";
  return {"/usr/bin/python3", "-c", script};
}

// The status lines of the answers the client of client_command gets.
std::string call_from_client(const VelmoraRun& run, bool hidden, int connections) {
  const ProcessResult ran = run_process(client_command(run, hidden, connections));
  return ran.out + ran.err;
}

BridgeAnswer run_command(VelmoraRun& run, const std::string& command, const std::string& id) {
  return run.call("desktop_harness_local_tool", {{"conversationId", "chat-conversation-1"},
                                                 {"requestId", id},
                                                 {"tool", "local_project"},
                                                 {"args", {{"operation", "run"}, {"command", command}}}});
}

// Starts `command` as a local command of `mode` and waits until it runs.
std::future<BridgeAnswer> start_command(VelmoraRun& run, const std::string& mode, const std::string& command,
                                        const std::string& marker) {
  run.call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", mode}});
  auto answer = std::async(std::launch::async, [&run, command] { return run_command(run, command, "held"); });
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < give_up) {
    for (const auto& process : descendants(run.pid())) {
      if (process.command_line.find(marker) != std::string::npos) return answer;
    }
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "the command never ran: " << command;
  return answer;
}

TEST(PeerCheck, AClientThatKeepsItsDescriptorsToItselfIsAnsweredWhileASandboxRuns) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  ProgramHome home;
  std::vector<std::string> launcher;
  // Root may read every process's descriptors; an ordinary user may not
  // read those of a non-dumpable one.
  if (::geteuid() == 0) launcher = {"/usr/bin/unshare", "--user", "--map-user=1000", "--map-group=1000"};
  auto run = home.start({}, launcher);
  ASSERT_TRUE(run->running());
  auto held = start_command(*run, "workspace", "sleep 61", "sleep 61");
  struct Case {
    bool hidden;
    int connections;
  };
  for (const Case c : {Case{true, 1}, Case{false, 1}, Case{true, 8}, Case{false, 8}}) {
    std::string answered;
    for (int i = 0; i < c.connections; ++i) answered += "HTTP/1.1 200 OK\n";
    EXPECT_EQ(call_from_client(*run, c.hidden, c.connections), answered)
        << (c.hidden ? "non-dumpable, " : "dumpable, ") << c.connections << " connections";
  }
  EXPECT_EQ(run->stop().exit_code, 0);
  (void)held.wait_for(10s);
}

}  // namespace
}  // namespace velmora::test
