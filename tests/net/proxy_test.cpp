// The proxy text rules, the user's setting file and the order of the proxy sources.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "net/effective_proxy.hpp"
#include "net/proxy_setting.hpp"
#include "net/proxy_url.hpp"
#include "net_test_support.hpp"

namespace velmora::net {
namespace {

TEST(NormalizeProxyUrl, FollowsTheListAndBareForms) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt},
      {"  Auto  ", std::nullopt},
      {"SYSTEM", std::nullopt},
      {"127.0.0.1:7890", "http://127.0.0.1:7890"},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {"http=10.0.0.1:8080;https=10.0.0.1:8443", "http://10.0.0.1:8443"},
      {"HTTP = 10.0.0.1:80 ; ftp=10.0.0.3:21", "http://10.0.0.1:80"},
      {"socks=10.0.0.2:1080", "socks5h://10.0.0.2:1080"},
      {"http=;ftp=10.0.0.3:21", "http://10.0.0.3:21"},
      {"http=;https=", std::nullopt},
      {"https=a:1;https=b:2", "http://b:2"},
      {"socks5=socks4://h:1", "socks4://h:1"},
      {"ftp=10.0.0.3:21", "http://ftp=10.0.0.3:21"},
      {"\u3000 10.0.0.1:3128 \t", "http://10.0.0.1:3128"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_proxy_url(text), expected) << text;
}

class ProxySettingTest : public ::testing::Test {
 protected:
  testing::TempFolder dir_;
  core::SeededRandom random_{37};
  std::filesystem::path file() const { return dir_.path() / "private" / "network_proxy.txt"; }
};

TEST_F(ProxySettingTest, StoresTheNormalisedUrlAndClearsForResetWords) {
  EXPECT_EQ(read_network_proxy_setting(dir_.path()), "");
  ASSERT_EQ(store_network_proxy_setting(dir_.path(), " 10.0.0.1:3128 ", random_), "http://10.0.0.1:3128");
  EXPECT_EQ(testing::read_file(file()), "http://10.0.0.1:3128");
  EXPECT_EQ(read_network_proxy_setting(dir_.path()), "http://10.0.0.1:3128");
  // Only the setting file is left behind: the temporary file was moved over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);

  ASSERT_EQ(store_network_proxy_setting(dir_.path(), "auto", random_), "");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(store_network_proxy_setting(dir_.path(), "system", random_), "") << "clearing a missing file is no failure";
}

// A proxy address can carry "user:pass@": only the owner may read the file,
// also when it replaces one written before with wider access.
TEST_F(ProxySettingTest, TheSettingIsReadableByTheOwnerOnly) {
  testing::write_file(file(), "http://old:1");
  std::filesystem::permissions(file(), std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  ASSERT_TRUE(store_network_proxy_setting(dir_.path(), "http://user:pass@10.0.0.1:3128", random_));
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_network_proxy_setting(dir_.path()), "http://user:pass@10.0.0.1:3128");
}

// A pipe in the setting's place is no setting, and reading it never blocks.
TEST_F(ProxySettingTest, APipeInTheSettingsPlaceIsNoSetting) {
  std::filesystem::create_directories(file().parent_path());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(read_network_proxy_setting(dir_.path()), "");
}

TEST_F(ProxySettingTest, RefusesTextsThatAreNoProxyAddress) {
  ASSERT_TRUE(store_network_proxy_setting(dir_.path(), "10.0.0.9:1", random_));
  for (const std::string text : {"http=;https=", "http://[::1", "http://"}) {
    EXPECT_EQ(store_network_proxy_setting(dir_.path(), text, random_), core::fail("代理地址无效")) << text;
  }
  EXPECT_EQ(read_network_proxy_setting(dir_.path()), "http://10.0.0.9:1") << "a refused text keeps the old setting";
}

TEST_F(ProxySettingTest, ReadsTheFileTrimmed) {
  testing::write_file(file(), "  \n  ");
  EXPECT_EQ(read_network_proxy_setting(dir_.path()), "");
  testing::write_file(file(), " socks5h://10.1.1.1:1080\r\n");
  EXPECT_EQ(read_network_proxy_setting(dir_.path()), "socks5h://10.1.1.1:1080");
}

class EffectiveProxyTest : public ::testing::Test {
 protected:
  std::optional<EffectiveProxy> resolve(std::optional<std::string_view> explicit_text = std::nullopt) {
    environment_.environment = [this](std::string_view name) -> std::optional<std::string> {
      const auto found = variables_.find(std::string(name));
      if (found == variables_.end()) return std::nullopt;
      return found->second;
    };
    return resolve_effective_proxy(ProxyLookup{dir_.path(), environment_}, explicit_text);
  }

  testing::TempFolder dir_;
  core::SeededRandom random_{37};
  NetworkEnvironment environment_;
  std::map<std::string, std::string> variables_;
};

TEST_F(EffectiveProxyTest, TakesTheSourcesInOrder) {
  EXPECT_EQ(resolve(), std::nullopt);

  variables_["http_proxy"] = "10.0.0.6:6";
  EXPECT_EQ(resolve(), (EffectiveProxy{"http://10.0.0.6:6", ProxySource::environment}));
  variables_["ALL_PROXY"] = "10.0.0.5:5";
  EXPECT_EQ(resolve(), (EffectiveProxy{"http://10.0.0.5:5", ProxySource::environment}));
  variables_["HTTPS_PROXY"] = "10.0.0.4:4";
  EXPECT_EQ(resolve(), (EffectiveProxy{"http://10.0.0.4:4", ProxySource::environment}));

  environment_.system_proxy = fixed_system_proxy(false, "10.0.0.3:3");
  EXPECT_EQ(resolve()->source, ProxySource::environment) << "a disabled system proxy is ignored";
  environment_.system_proxy = fixed_system_proxy(true, "http=10.0.0.3:3");
  EXPECT_EQ(resolve(), (EffectiveProxy{"http://10.0.0.3:3", ProxySource::system}));

  ASSERT_TRUE(store_network_proxy_setting(dir_.path(), "10.0.0.2:2", random_));
  EXPECT_EQ(resolve(), (EffectiveProxy{"http://10.0.0.2:2", ProxySource::setting}));

  EXPECT_EQ(resolve("10.0.0.1:1"), (EffectiveProxy{"http://10.0.0.1:1", ProxySource::explicit_text}));
  EXPECT_EQ(resolve("system")->source, ProxySource::setting) << "a reset word lets the search go on";
}

TEST_F(EffectiveProxyTest, SkipsEmptyAndInvalidVariables) {
  variables_["HTTPS_PROXY"] = "   ";
  variables_["https_proxy"] = std::string("10.0.0.1:\xff", 10);
  variables_["http_proxy"] = "10.0.0.7:7";
  EXPECT_EQ(resolve(), (EffectiveProxy{"http://10.0.0.7:7", ProxySource::environment}));
}

TEST(NoProxyValue, PrefersTheUpperCaseVariable) {
  std::map<std::string, std::string> variables = {{"no_proxy", "b"}};
  const platform::EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    return found == variables.end() ? std::nullopt : std::optional(found->second);
  };
  EXPECT_EQ(no_proxy_value(lookup), "b");
  variables["NO_PROXY"] = "a";
  EXPECT_EQ(no_proxy_value(lookup), "a");
}

}  // namespace
}  // namespace velmora::net
