// Plug-in instances found through their descriptor files and reached through
// the loopback relay; a LoopbackHttpServer stands in for the plug-in.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/write.hpp"
#include "rhino/beta_connections.hpp"
#include "support/files.hpp"
#include "support/results.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::rhino {
namespace {

using test::error_of;
using test::ok;

// Checks the way from a descriptor file to a relayed request in stages: names and fields are
// judged first, then a whole folder is read into a list, and finally a request goes to the
// instance found there. The tests start from one accepted descriptor and alter a field or two, so
// a refusal points at what was altered. Tests that need files make their own folder, and the steps
// that spoil later reads or calls come last in a test.
const std::string kToken(64, 'f');
const std::string kId(32, 'a');

// The defaults have the accepted shape, 64 characters for the token and 32 for the id, so a caller
// passes only what it wants to vary.
core::Json descriptor(std::string url, std::string token = kToken, std::string id = kId) {
  return core::Json{{"protocol", 1}, {"url", std::move(url)}, {"token", std::move(token)}, {"instanceId", std::move(id)}};
}

// The unnamed stream is destroyed at the end of its statement, which closes the file, so a read
// that follows sees the full text.
void write(const std::filesystem::path& file, const core::Json& value) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << core::write_json(value);
}

TEST(BetaDescriptors, FileNamesAndRules) {
  // The part between "connection-" and ".json" may be empty, but without the hyphen nothing may
  // follow "connection".
  for (const auto& [name, accepted] : std::vector<std::pair<std::string, bool>>{
           {"connection.json", true}, {"connection-a.json", true}, {"connection-.json", true},
           {"connections.json", false}, {"connection-.jso", false}, {"xconnection.json", false}}) {
    EXPECT_EQ(is_descriptor_file_name(name), accepted) << name;
  }
  // An explicit port is required, and a written port 80 is refused just like a missing one. One
  // closing slash makes no difference, while a host name is refused even if it means the same
  // machine.
  for (const auto& [url, accepted] : std::vector<std::pair<std::string, bool>>{
           {"http://127.0.0.1:41234", true}, {"http://127.0.0.1:41234/", true}, {"http://localhost:41234/", false},
           {"https://127.0.0.1:41234/", false}, {"http://127.0.0.1/", false}, {"http://127.0.0.1:80/", false},
           {"http://127.0.0.1:41234/api", false}, {"http://127.0.0.1:41234/?a=1", false},
           {"http://u@127.0.0.1:41234/", false}}) {
    EXPECT_EQ(parse_beta_descriptor(core::write_json(descriptor(url))).has_value(), accepted) << url;
  }
  // Differs from the default token only in letter case; the next one is only a character short.
  EXPECT_FALSE(parse_beta_descriptor(core::write_json(descriptor("http://127.0.0.1:1/", std::string(64, 'F')))));
  EXPECT_FALSE(parse_beta_descriptor(core::write_json(descriptor("http://127.0.0.1:1/", std::string(63, 'f')))));
  auto other_protocol = descriptor("http://127.0.0.1:1/");
  other_protocol["protocol"] = 2;
  EXPECT_FALSE(parse_beta_descriptor(core::write_json(other_protocol)));
}

TEST(BetaDescriptors, FolderReading) {
  test::TempDir dir;
  EXPECT_TRUE(ok(read_beta_descriptors(dir / "missing")).empty());

  auto first = descriptor("http://127.0.0.1:5000/");
  // An unknown field has to survive reading: the whole object is compared with the result below.
  first["extra"] = "kept";
  write(dir / "connection-b.json", first);
  auto same = first;
  same["processId"] = 0;  // another file for the same instance: dropped, not a conflict
  write(dir / "connection-c.json", same);
  auto dead = descriptor("http://127.0.0.1:5001/", kToken, std::string(32, 'b'));
  dead["processId"] = static_cast<std::uint64_t>(::getpid());  // alive, but not rhino.exe
  write(dir / "connection-d.json", dead);
  auto background = descriptor("http://127.0.0.1:5002/", kToken, std::string(32, '0'));
  background["backgroundOnly"] = true;
  write(dir / "connection.json", background);
  std::ofstream(dir / "connection-e.json") << "{not json";
  std::filesystem::create_symlink(dir / "connection-b.json", dir / "connection-f.json");

  auto found = ok(read_beta_descriptors(dir.path()));
  // Six entries leave two: c repeats b's instance, d fails the process check, e does not parse and
  // the link f adds nothing. The copy kept is b's, since c's would carry a processId.
  ASSERT_EQ(found.size(), 2u);
  // Instance ids decide this order; by file name, connection-b.json would come before
  // connection.json.
  EXPECT_EQ(found[0]["instanceId"], std::string(32, '0'));
  EXPECT_EQ(found[1], first);
  // The background instance stays in the full list but is withheld from pages, as is the token.
  const auto pages = page_connections(found);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]["instanceId"], kId);
  EXPECT_FALSE(pages[0].contains("token"));

  // Same instance and URL but another token, so neither file can be preferred and the whole read
  // fails. It is written last because the folder cannot be read after it.
  write(dir / "connection-g.json", descriptor("http://127.0.0.1:5000/", std::string(64, '1')));
  EXPECT_EQ(error_of(read_beta_descriptors(dir.path())),
            "Conflicting Rhino instance descriptors; refusing ambiguous routing");
}

TEST(BetaRequest, RelaysWithTheTokenAndJudgesTheAnswer) {
  test::TempDir dir;
  test::LoopbackHttpServer plugin;
  write(dir / "connection.json", descriptor(plugin.url("/")));
  plugin.route("POST", "/mcp", test::ScriptedResponse{200, {}, R"({"jsonrpc":"2.0","id":1,"result":7})"});
  plugin.route("POST", "/velmora/ack", test::ScriptedResponse{404, {}, R"({"error":"no such slot"})"});
  plugin.route("POST", "/velmora/heartbeat", test::ScriptedResponse{500, {}, ""});

  const core::Json body{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "x"}};
  EXPECT_EQ(ok(send_rhino_beta_request(dir.path(), kId, "/mcp", body))["result"], 7);
  const auto sent = plugin.requests().at(0);
  // The descriptor's URL ends in a slash and the route begins with one, yet the plug-in must see a
  // single slash.
  EXPECT_EQ(sent.path, "/mcp");
  EXPECT_EQ(*sent.header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(*sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.body, core::write_json(body));

  // An error status with a JSON error text passes that text on; the empty 500 answer below has
  // none and gets a fixed message.
  EXPECT_EQ(error_of(send_rhino_beta_request(dir.path(), kId, "/velmora/ack", body)), "no such slot");
  EXPECT_EQ(error_of(send_rhino_beta_request(dir.path(), kId, "/velmora/heartbeat", body)), "Rhino 没有返回有效 JSON");
  // Routes are matched exactly, so a closing slash, other letter case, a longer path or a query is
  // refused.
  for (const auto* path : {"/mcp/", "/MCP", "/velmora/heartbeat/x", "/velmora/heartbeat?x=1"}) {
    EXPECT_EQ(error_of(send_rhino_beta_request(dir.path(), kId, path, body)), kRouteRefusedText) << path;
  }
  EXPECT_EQ(error_of(send_rhino_beta_request(dir.path(), std::string(32, 'c'), "/mcp", body)), kUnknownInstanceText);
  const core::Json large = std::string(kMaxBetaRequestBytes - 1, 'x');  // two quotes make it one byte over
  EXPECT_EQ(error_of(send_rhino_beta_request(dir.path(), kId, "/mcp", large)), "Rhino 请求过大");
  // The descriptor file is still there, so the instance is found and the failure comes from the
  // connection itself.
  plugin.stop();
  EXPECT_EQ(error_of(send_rhino_beta_request(dir.path(), kId, "/mcp", body)), "Rhino 本机连接中断或正忙，请检查面板和文档");
}

TEST(BetaRequest, TrimsEveryTrailingSlash) {
  EXPECT_EQ(trim_trailing_slashes("http://127.0.0.1:1//"), "http://127.0.0.1:1");
  EXPECT_EQ(trim_trailing_slashes("a\\"), "a\\");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
}

}  // namespace
}  // namespace velmora::rhino
