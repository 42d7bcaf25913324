#pragma once
// The outside web of a search test: every site is a TLS loopback server
// reached under a name of velmora-test.com (which the test certificate
// covers), resolved through the loopback guard's table; the public indexes
// are plain loopback servers. Nothing leaves 127.0.0.1.
#include <map>
#include <memory>
#include <string>

#include "support_net/loopback_http_server.hpp"
#include "support_net/test_certificate.hpp"
#include "web_search/loopback_guard.hpp"
#include "web_search/web_search_environment.hpp"

namespace velmora::web_search::test {

using velmora::test::LoopbackHttpServer;
using velmora::test::ScriptedResponse;

inline ScriptedResponse html_page(std::string body, int status = 200) {
  return ScriptedResponse{status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

class FakeWeb {
 public:
  FakeWeb() {
    indexes_.emplace("ddg", std::make_unique<LoopbackHttpServer>());
    indexes_.emplace("bing", std::make_unique<LoopbackHttpServer>());
  }

  // The site answering for `name` (made on first use).
  LoopbackHttpServer& site(const std::string& name) {
    auto& server = sites_[name];
    if (!server) server = std::make_unique<LoopbackHttpServer>(velmora::test::HttpServerOptions{.tls = true});
    return *server;
  }
  LoopbackHttpServer& duckduckgo() { return *indexes_.at("ddg"); }
  LoopbackHttpServer& bing() { return *indexes_.at("bing"); }

  WebSearchEnvironment environment() {
    NameTable names;
    for (const auto& [name, server] : sites_) names[name] = {loopback(server->port())};
    WebSearchEnvironment environment;
    environment.guard = loopback_guard(std::move(names));
    environment.guard.ca_file = velmora::test::test_certificate().certificate;
    environment.indexes.duckduckgo_lite = duckduckgo().url("/lite/");
    environment.indexes.bing_web = bing().url("/search");
    environment.indexes.bing_news = bing().url("/news/search");
    return environment;
  }

 private:
  std::map<std::string, std::unique_ptr<LoopbackHttpServer>> sites_;
  std::map<std::string, std::unique_ptr<LoopbackHttpServer>> indexes_;
};

}  // namespace velmora::web_search::test
