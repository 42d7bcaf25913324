// The client settings the updater applies to each client it builds.
#include <gtest/gtest.h>

#include <map>

#include "net/http_client.hpp"
#include "net/updater_client_settings.hpp"

namespace velmora::net {
namespace {

// The lambda owns a copy of the map, so the lookup stays valid after the argument is gone. An
// absent name gives nullopt, which differs from a variable that is set but empty.
platform::EnvLookup environment(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
}

TEST(UpdaterClientSettings, DirectRouteSetsTimeOutsOnly) {
  ClientConfig mine;
  mine.user_agent = "updater";
  mine.total_timeout = std::chrono::seconds(600);
  // The caller's user agent and 600 second total limit must come through, while the connect and
  // read limits are filled in.
  const ClientConfig applied = apply_updater_client_settings(*direct_updater_client_settings(), mine);
  EXPECT_EQ(applied.connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(applied.read_timeout, std::chrono::seconds(30));
  EXPECT_FALSE(applied.proxy);
  EXPECT_EQ(applied.user_agent, "updater");
  EXPECT_EQ(applied.total_timeout, std::chrono::seconds(600));
}

TEST(UpdaterClientSettings, ProxyRouteKeepsLoopbackDirect) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string no_proxy;
  };
  // NO_PROXY wins over no_proxy when both are set. The loopback names always lead the list, so
  // with neither variable it ends in a bare comma.
  const std::vector<Case> cases = {
      {{{"NO_PROXY", "intranet"}, {"no_proxy", "other"}}, "127.0.0.1,localhost,::1,intranet"},
      {{{"no_proxy", "other"}}, "127.0.0.1,localhost,::1,other"},
      {{}, "127.0.0.1,localhost,::1,"},
  };
  for (const Case& c : cases) {
    auto settings = proxied_updater_client_settings("proxy.example:8080", environment(c.env));
    ASSERT_TRUE(settings);
    const ClientConfig check = apply_updater_client_settings(**settings, {});
    const ClientConfig download = apply_updater_client_settings(**settings, {});
    EXPECT_EQ(check.proxy, "http://proxy.example:8080");
    EXPECT_EQ(download.proxy, check.proxy);
    EXPECT_EQ(check.no_proxy, c.no_proxy);
    EXPECT_EQ((*settings)->proxy->url, "http://proxy.example:8080");  // unchanged by applying
  }
  // The unclosed bracket is refused when the settings are built, before any client exists.
  EXPECT_FALSE(proxied_updater_client_settings("http://[bad", environment({})));
}

}  // namespace
}  // namespace velmora::net
