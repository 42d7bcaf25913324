// The proxy commands through the dispatcher, and the asynchronous client cache.
#include <gtest/gtest.h>

#include "net/client_builders.hpp"
#include "net_app_fixture.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support_net/loopback_proxy.hpp"

namespace velmora::net {
namespace {

using namespace std::chrono_literals;

// The calls build on one another: each get reads what the set before it stored, so their order
// matters.
TEST(ProxyCommands, StoreClearAndRefuse) {
  testing::NetApp app;
  EXPECT_EQ(app.call("get_network_proxy").value, "");
  EXPECT_EQ(app.call("set_network_proxy", {{"proxy", " 10.0.0.1:3128 "}}).value, "http://10.0.0.1:3128");
  EXPECT_EQ(app.call("get_network_proxy").value, "http://10.0.0.1:3128");
  // Both entries name a scheme but no address, so nothing usable is left to store.
  EXPECT_EQ(app.call("set_network_proxy", {{"proxy", "http=;https="}}).error(), "代理地址无效");
  // "auto" clears the setting: the reply is empty and the stored file must be gone, not just
  // blank.
  EXPECT_EQ(app.call("set_network_proxy", {{"proxy", "auto"}}).value, "");
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "private" / "network_proxy.txt"));
}

TEST(AsyncClientCache, SharesClientsByTheirSettings) {
  testing::TempFolder dir;
  NetworkEnvironment environment;
  std::string no_proxy;
  // Captures no_proxy by reference, so assigning it later changes what the same lookup finds. An
  // empty value counts as unset.
  environment.environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "NO_PROXY" && !no_proxy.empty()) return no_proxy;
    return std::nullopt;
  };
  const ProxyLookup lookup{dir.path(), environment};
  // This clock moves only when advanced, so entry lifetimes can be tested without waiting.
  core::ManualClock clock;
  AsyncClientCache cache(clock);

  const auto direct = cache.get(lookup, 10s, true).value();
  EXPECT_NE(direct.primary, nullptr);
  EXPECT_EQ(direct.direct, nullptr) << "no fallback without a proxy";
  EXPECT_EQ(cache.get(lookup, 10s, true)->primary, direct.primary);
  // The timeout and the flag are both part of the key: changing either gives another client, while
  // the identical call above shares one.
  EXPECT_NE(cache.get(lookup, 11s, true)->primary, direct.primary);
  EXPECT_NE(cache.get(lookup, 10s, false)->primary, direct.primary);

  // The lookup made earlier must see this change, as must the cache, though the clock has not
  // moved.
  environment.system_proxy = fixed_system_proxy(true, "10.9.9.9:1");
  const auto proxied = cache.get(lookup, 10s, true).value();
  EXPECT_NE(proxied.primary, direct.primary) << "a changed proxy is a new key at once";
  ASSERT_NE(proxied.direct, nullptr);
  EXPECT_EQ(proxied.primary->config().proxy, "http://10.9.9.9:1");
  // With a proxy in force the entry carries a second client that bypasses it, for use as a
  // fallback.
  EXPECT_EQ(proxied.direct->config().proxy, std::nullopt);
  no_proxy = "127.0.0.1";
  EXPECT_EQ(cache.get(lookup, 10s, true)->primary->config().no_proxy, "127.0.0.1");

  clock.advance(AsyncClientCache::kLifetime);
  EXPECT_NE(cache.get(lookup, 10s, true)->primary, proxied.primary) << "entries expire after 300 s";
  // Nine timeouts, none of them 10 s, give nine more keys; the cache must stand at its capacity
  // afterwards.
  for (int seconds = 1; seconds <= 9; ++seconds) (void)cache.get(lookup, std::chrono::seconds(seconds), true);
  EXPECT_EQ(cache.size(), AsyncClientCache::kCapacity);
}

TEST(AsyncClient, AnswersThroughAFuture) {
  test::LoopbackHttpServer server;
  server.route("GET", "/a", test::ScriptedResponse{.status = 200, .headers = {}, .body = "async", .delay = {}, .fault = {}});
  const auto client = build_async_client(std::nullopt, 5s, false).value();
  // send returns a future, and get blocks until the answer or the error is there.
  auto answer = client->send(get_request(server.url("/a"))).get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "async");
  EXPECT_EQ(*server.requests().at(0).header("user-agent"), "velmora");
}

TEST(AsyncClient, RoutesThroughItsProxyButNotForNoProxyHosts) {
  test::LoopbackProxy proxy;
  test::LoopbackHttpServer server;
  NetworkEnvironment environment;
  // Answers the lower-case name, while the cache test answers NO_PROXY: either spelling must work.
  environment.environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "no_proxy") return std::string("localhost");
    return std::nullopt;
  };
  const auto client = build_async_client(proxy.url(), 5s, true, environment).value();
  ASSERT_TRUE(client->send(get_request(server.url("/"))).get());
  EXPECT_EQ(proxy.log().size(), 1u);
  ASSERT_TRUE(client->send(get_request("http://localhost:" + std::to_string(server.port()) + "/")).get());
  EXPECT_EQ(proxy.log().size(), 1u);
  // A scheme without a host fails while the client is built, before there is a future to wait for.
  EXPECT_EQ(build_async_client("http://", 5s, true).error(), "代理配置无效：builder error: invalid proxy address");
}

}  // namespace
}  // namespace velmora::net
