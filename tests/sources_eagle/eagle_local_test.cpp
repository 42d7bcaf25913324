// The probes of a running Eagle and the restricted GET on its local
// interface, with loopback stand-ins in place of Eagle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sources/eagle/eagle_local.hpp"
#include "support/files.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support_net/socket_io.hpp"
#include "support/process_tree.hpp"

namespace velmora::sources::eagle {
namespace {

namespace fs = std::filesystem;

TEST(EagleApiGet, OnlyEaglesOwnAddressIsAsked) {
  for (const char* refused : {"http://localhost:41595/api/x", "http://127.0.0.1:41595/api", "https://127.0.0.1:41595/api/x",
                              "HTTP://127.0.0.1:41595/api/x", "http://127.0.0.1:41596/api/x", "http://127.0.0.1:41595/other",
                              ""}) {
    const auto answer = eagle_api_get(refused);
    ASSERT_FALSE(answer) << refused;
    EXPECT_EQ(answer.error(), "Eagle API 只允许访问本机 127.0.0.1:41595") << refused;
  }
}

TEST(EagleApiGet, PassesJsonOnAndReportsStatusAndBodyFaults) {
  test::LoopbackHttpServer eagle;
  eagle.route("GET", "/api/list", test::ScriptedResponse{200, {}, R"({"data":[1,2]})"});
  eagle.route("GET", "/api/empty", test::ScriptedResponse{200, {}, "[]"});
  eagle.route("GET", "/api/text", test::ScriptedResponse{200, {}, "not json"});
  eagle.route("GET", "/api/moved", test::redirect_to(eagle.url("/api/list")));
  const std::string prefix = eagle.url("/api/");

  // Surrounding blanks and line breaks are trimmed before the prefix check, which the leading
  // spaces would otherwise fail. The query string still reaches the server.
  const auto listed = eagle_api_get("  \n" + eagle.url("/api/list?x=1") + " \t", prefix);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, core::Json::parse(R"({"data":[1,2]})"));
  EXPECT_EQ(eagle.requests().back().query, "x=1");
  EXPECT_EQ(*eagle.requests().back().header("User-Agent"), "velmora");
  EXPECT_EQ(*eagle_api_get(eagle.url("/api/empty"), prefix), core::Json::array());

  const std::size_t before = eagle.request_count();
  EXPECT_EQ(eagle_api_get(eagle.url("/api/moved"), prefix).error(), "Eagle API 返回 HTTP 302");
  EXPECT_EQ(eagle.request_count(), before + 1);  // the redirect target was never asked
  EXPECT_EQ(eagle_api_get(eagle.url("/api/missing"), prefix).error(), "Eagle API 返回 HTTP 404");
  const auto text = eagle_api_get(eagle.url("/api/text"), prefix);
  ASSERT_FALSE(text);
  // Status 200 with a body that is not JSON is an error, not an empty result.
  EXPECT_TRUE(text.error().starts_with("error decoding response body")) << text.error();
  // The prefix exactly is a valid address.
  EXPECT_EQ(eagle_api_get(prefix, prefix).error(), "Eagle API 返回 HTTP 404");

  const std::uint16_t closed = test::closed_loopback_port();
  // The closed port is part of the prefix as well, so the address check passes and the call gets
  // as far as connecting.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(closed) + "/api/";
  const auto refused = eagle_api_get(nobody + "x", nobody);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("连接 Eagle 本地 API 失败：")) << refused.error();
}

TEST(EagleProbes, PortAndProcess) {
  // The socket has to stay in scope during the probe; closing it would free the port.
  const test::Socket listener = test::listen_loopback();
  EXPECT_TRUE(eagle_probe_port(test::local_port(listener.get())));
  EXPECT_FALSE(eagle_probe_port(test::closed_loopback_port()));

  // A program whose image name is EAGLE.EXE, run for the length of the probe.
  test::TempDir dir;
  // Running a copy gives the child process this name, which running /bin/sleep directly would not.
  const fs::path program = dir / "EAGLE.EXE";
  fs::copy_file("/bin/sleep", program);
  // The answer must be false before the child exists, or the later true would prove nothing. A
  // real Eagle running on the machine would fail the test here.
  EXPECT_EQ(eagle_probe_process(velmora::test::kept()), false);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // If exec fails, _exit ends the child at once, so it never goes on to run the rest of the tests
  // as a second copy of the process.
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool seen = false;
  // Until exec takes effect the child still runs the test's own image, so early probes may miss
  // it. Up to 200 tries with 10 ms pauses wait about two seconds, and a probe error counts as not
  // seen yet.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = eagle_probe_process(velmora::test::kept()).value_or(false);
    if (!seen) ::usleep(10'000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(seen);

  // A process directory that cannot be read is reported as an error, so it is not mistaken for
  // "not running".
  const auto unreadable = eagle_probe_process(velmora::test::kept(), dir / "no-proc");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("检测 Eagle 进程失败：")) << unreadable.error();
}

}  // namespace
}  // namespace velmora::sources::eagle
