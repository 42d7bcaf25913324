#pragma once
// What the web search reads from its surroundings, in one managed state that
// tests register: the guard (resolver, interface listing, address policy,
// trust store, public DNS endpoint), the outside services' base addresses
// and the time limits. An application without it uses the strict guard and
// the real services. No user setting reaches it.
#include <chrono>
#include <string>

#include "web_search/public_fetch.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::web_search {

struct IndexEndpoints {
  std::string duckduckgo_lite = "https://lite.duckduckgo.com/lite/";
  std::string bing_web = "https://www.bing.com/search";
  std::string bing_news = "https://www.bing.com/news/search";
  // The hosts the index rules name: Bing's main and China hosts, and the
  // domain of DuckDuckGo's own redirect links.
  std::string bing_main_host = "www.bing.com";
  std::string bing_china_host = "cn.bing.com";
  std::string duckduckgo_domain = "duckduckgo.com";
};

struct SearchLimits {
  std::chrono::milliseconds cloud{18'000};
  std::chrono::milliseconds index_request{12'000};
  std::chrono::milliseconds index_retry{4'000};
  std::chrono::milliseconds sitemap_discovery{10'000};
  std::chrono::milliseconds page_read{9'000};
  std::chrono::milliseconds site_link_page{3'000};
  std::chrono::milliseconds page_source{20'000};
};

struct WebSearchEnvironment {
  PublicGuard guard = strict_public_guard();
  IndexEndpoints indexes;
  WikimediaHosts wikimedia;
  std::string github_raw_host = "raw.githubusercontent.com";
  SearchLimits limits;
};

const WebSearchEnvironment& default_web_search_environment();
// The application's managed WebSearchEnvironment, else the defaults.
const WebSearchEnvironment& web_search_environment(const shell::AppHandle& app);

}  // namespace velmora::web_search
