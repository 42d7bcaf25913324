#pragma once
// A running bridge over a fake host and the test pages, with the requests
// a page of this run would make.
#include <gtest/gtest.h>

#include <string>

#include "bridge/fake_bridge_host.hpp"
#include "support/loopback_client.hpp"
#include "bridge/test_pages.hpp"
#include "shell/bridge/web_bridge.hpp"
#include "support/process_tree.hpp"

namespace velmora::test {

inline constexpr std::string_view kTestToken = "5f1c0a9e7b3d2468ace0135792468badcafe0123456789abcdef0123456789ab";

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { start_bridge(options()); }

  virtual shell::BridgeOptions options() const {
    shell::BridgeOptions options;
    options.token = std::string(kTestToken);
    return options;
  }

  void start_bridge(shell::BridgeOptions options) {
    auto started = bridge_.start(host_, std::move(options));
    ASSERT_TRUE(started) << started.error();
    port_ = bridge_.port();
  }

  std::string cookie() const { return "velmora_token_" + std::to_string(port_) + "=" + std::string(kTestToken); }
  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What a browser sends from one of our pages: the cookie, and where the request came from.
  HeaderList page_credentials() const { return {{"Cookie", cookie()}, {"Sec-Fetch-Site", "same-origin"}}; }

  // A GET as a page's later requests make it: with the cookie.
  HttpReply get(std::string target, HeaderList extra = {}) {
    extra.insert(extra.end(), {{"Cookie", cookie()}, {"Sec-Fetch-Site", "same-origin"}});
    return send_request(port_, {.method = "GET", .target = std::move(target), .headers = std::move(extra), .body = {}});
  }

  // A call as app.js makes it.
  HttpReply invoke(std::string_view command, std::string_view window, std::string body,
                   std::string content_type = "application/json", HeaderList extra = {}) {
    extra.insert(extra.end(), {{"Cookie", cookie()}, {"Sec-Fetch-Site", "same-origin"}});
    extra.emplace_back("Origin", own_origin());
    extra.emplace_back("Content-Type", std::move(content_type));
    return send_request(port_, {.method = "POST",
                                .target = "/__velmora/invoke/" + std::string(command) + "?window=" + std::string(window),
                                .headers = std::move(extra),
                                .body = std::move(body)});
  }

  PageSocket open_socket(std::string_view window) {
    return PageSocket(port_, window, {{"Cookie", cookie()}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", own_origin()}});
  }

  FakeBridgeHost host_{bridge_test_pages()};
  shell::WebBridge bridge_{velmora::test::process_tree()};
  std::uint16_t port_ = 0;
};

}  // namespace velmora::test
