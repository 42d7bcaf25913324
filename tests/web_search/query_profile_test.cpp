/*
 * Checks how a search query is parsed and how the parsed form then governs the results.
 * build_query_profile yields either a profile or an error message, and the profile carries terms,
 * years, site domains, named URLs and the normalised query text. The later tests hand such
 * profiles to the scope checks, the ranking and the year rewriting, so a change in term extraction
 * shows up there too. Refusals are matched by their exact message.
 */
#include "web_search/query_profile.hpp"

#include <gtest/gtest.h>

#include "web_search/hit_ranking.hpp"
#include "web_search/index_search.hpp"

namespace velmora::web_search {
namespace {

using Strings = std::vector<std::string>;

// Terms are lowercased and deduplicated, and a Chinese run becomes overlapping pairs: 人工智能 gives
// 人工, 工智 and 智能. Words such as Data, in and of yield no term. Nor do the labels of a requested
// site, so energy and gov vanish beside site:energy.gov, while gov survives in site.gov.
TEST(QueryProfile, TermsYearsSitesAndAddresses) {
  struct ProfileCase {
    std::string query;
    Strings terms, years, sites;
    // The query text after normalisation. A full-width colon, capitals in the site operator, the
    // "site." spelling and a doubled space are rewritten; the cases without a site operator come
    // back as typed.
    std::string effective;
  };
  const std::vector<ProfileCase> cases = {
      {"2024年 报告", {}, {"2024"}, {}, "2024年 报告"},
      {"in of to", {}, {}, {}, "in of to"},
      {"AI", {"ai"}, {}, {}, "AI"},
      {"人工智能", {"人工", "工智", "智能"}, {}, {}, "人工智能"},
      {"Data data battery battery", {"battery"}, {}, {}, "Data data battery battery"},
      {"battery storage site:energy.gov", {"battery", "storage"}, {}, {"energy.gov"}, "battery storage site:energy.gov"},
      {"energy storage gov site:energy.gov", {"storage"}, {}, {"energy.gov"}, "energy storage gov site:energy.gov"},
      {"SITE：Energy.gov storage 2023", {"storage"}, {"2023"}, {"energy.gov"}, "site:energy.gov storage 2023"},
      {"site.energy.gov  storage", {"storage"}, {}, {"energy.gov"}, "site:energy.gov storage"},
      {"site.gov storage", {"gov", "storage"}, {}, {}, "site.gov storage"},
      {"（电池回收）【2030】", {"电池", "池回", "回收"}, {"2030"}, {}, "（电池回收）【2030】"},
  };
  for (const auto& c : cases) {
    auto profile = build_query_profile(c.query);
    ASSERT_TRUE(profile) << c.query << ": " << profile.error();
    EXPECT_EQ(profile->terms, c.terms) << c.query;
    EXPECT_EQ(profile->years, c.years) << c.query;
    EXPECT_EQ(profile->site_domains, c.sites) << c.query;
    EXPECT_EQ(profile->query, c.effective) << c.query;
  }
}

TEST(QueryProfile, LengthAddressAndSiteRefusals) {
  const std::string too_long = "联网搜索词不能为空或超过 500 个字符";
  // The limit counts characters, not bytes: 500 copies of 中 take 1500 bytes in UTF-8 and still
  // pass, and one more is refused.
  std::string chinese_500;
  for (int i = 0; i < 500; ++i) chinese_500 += "中";
  EXPECT_TRUE(build_query_profile(chinese_500));
  EXPECT_EQ(build_query_profile(chinese_500 + "中").error(), too_long);
  // Outer blanks go before counting, so 504 raw characters pass. A query of blanks alone, the
  // ideographic space included, gets the same message as an overlong one.
  EXPECT_TRUE(build_query_profile("  " + std::string(500, 'a') + "  "));
  EXPECT_EQ(build_query_profile(" \t\u3000 ").error(), too_long);
  EXPECT_EQ(build_query_profile("see https://10.1.2.3/a").error(), "只允许公开网页；目标包含本机、内网或特殊用途地址");
  EXPECT_EQ(build_query_profile("see https://u@a.example.com/").error(), "网页 URL 不得包含用户凭据或空主机");
  EXPECT_EQ(build_query_profile("x site:foo.local").error(), "只允许公开网页；目标包含本机、内网或特殊用途地址");

  // Closing punctuation is stripped from both spellings, which then collapse into one URL. The
  // words inside the URL do not become terms.
  auto named = build_query_profile("read https://a.example.com/x; and (https://a.example.com/x),");
  ASSERT_TRUE(named);
  ASSERT_EQ(named->urls.size(), 1u);
  EXPECT_EQ(named->urls[0].href(), "https://a.example.com/x");
  EXPECT_EQ(named->terms, (Strings{"read"}));
}

TEST(ScopeChecks, SiteDomainsAndTermQuorum) {
  auto url = [](const char* text) { return *core::parse_url(text); };
  const Strings domains = {"energy.gov"};
  // A domain matches itself and its subdomains at a dot boundary, and a trailing root dot is
  // tolerated. An empty list sets no limit on hosts.
  EXPECT_TRUE(url_in_site_domains(domains, url("https://energy.gov/")));
  EXPECT_TRUE(url_in_site_domains(domains, url("https://www.energy.gov/")));
  EXPECT_TRUE(url_in_site_domains(domains, url("https://a.b.energy.gov./")));
  EXPECT_FALSE(url_in_site_domains(domains, url("https://xenergy.gov/")));
  EXPECT_FALSE(url_in_site_domains(domains, url("https://energy.gov.cn/")));
  EXPECT_TRUE(url_in_site_domains({}, url("https://anything.example.com/")));

  auto profile = *build_query_profile("battery recycling policy");
  // Only the title varies. The URL stays at /p so that the query naming that page can match it
  // whatever the title says.
  auto hit = [](std::string title) { return WebSearchHit{std::move(title), "https://a.example.com/p", "", {}, false, {}, {}, {}}; };
  // Two of three terms are enough and one is not, whereas one of two suffices.
  EXPECT_TRUE(hit_in_scope(profile, hit("Battery and policy")));
  EXPECT_FALSE(hit_in_scope(profile, hit("Battery only")));
  auto two = *build_query_profile("battery recycling");
  EXPECT_TRUE(hit_in_scope(two, hit("battery news")));
  auto named = *build_query_profile("battery recycling policy https://a.example.com/p");
  EXPECT_TRUE(hit_in_scope(named, hit("nothing relevant")));

  SiteRecord site{"https://energy.gov/", "energy.gov", "www.energy.gov"};
  EXPECT_TRUE(accept_listed_url(site, "https://www.energy.gov/a"));
  EXPECT_FALSE(accept_listed_url(site, "https://sub.energy.gov/a"));
  EXPECT_FALSE(accept_listed_url(site, "https://energy.gov:8443/a"));
  // Scheme, host and slash take 19 characters, so these URLs are 1801 and 1800 long, one on each
  // side of the limit.
  EXPECT_FALSE(accept_listed_url(site, "https://energy.gov/" + std::string(1800 - 19 + 1, 'a')));
  EXPECT_TRUE(accept_listed_url(site, "https://energy.gov/" + std::string(1800 - 19, 'a')));

  EXPECT_FALSE(is_unseen_url({}, "not a url"));
  // The label is trimmed and compared whole, ignoring case, so a longer title containing the word
  // does not count.
  EXPECT_TRUE(is_publication_section_label(" Reports "));
  EXPECT_FALSE(is_publication_section_label("report"));
  EXPECT_FALSE(is_publication_section_label("Annual Reports"));
}

TEST(HitRanking, ScoresThenSpreadsOverHosts) {
  auto profile = *build_query_profile("solar panel");
  auto hit = [](std::string title, std::string url) { return WebSearchHit{std::move(title), std::move(url), "", {}, false, {}, {}, {}}; };
  auto ranked = rank_hits_for_query(
      {
          hit("unrelated", "https://c.example.com/x"),
          hit("solar panel", "https://www.a.example.com/1"),
          hit("solar panel guide", "https://a.example.com/2#frag"),
          hit("solar", "https://b.example.com/1"),
          hit("solar panel", "https://www.www.a.example.com/1?utm_source=x"),
          hit("solar panel", "https://energy.gov/p"),
      },
      profile);
  std::vector<std::string> urls;
  for (const auto& h : ranked) urls.push_back(h.url);
  // energy.gov wins the tie by its public-sector bonus; a.example.com's
  // second page waits behind every other host's first.
  EXPECT_EQ(urls, (Strings{"https://energy.gov/p", "https://www.a.example.com/1", "https://b.example.com/1",
                           "https://a.example.com/2#frag", "https://www.www.a.example.com/1?utm_source=x"}));
}

TEST(IndexSearch, YearRunsNarrowToOneYear) {
  auto profile = *build_query_profile("site:energy.gov storage 2022 2023 2024");
  // The run shrinks to its latest year that is at most one past the given year: 2023 allows 2024,
  // 2025 also ends at 2024, and 2022 allows only 2023.
  EXPECT_EQ(rewrite_year_run(profile.query, profile, 2023), "site:energy.gov storage 2024");
  EXPECT_EQ(rewrite_year_run(profile.query, profile, 2025), "site:energy.gov storage 2024");
  EXPECT_EQ(rewrite_year_run(profile.query, profile, 2022), "site:energy.gov storage 2023");
  // A run of two years, a run split by a word, a search operator and a term with symbols each
  // leave the query alone, as does a query without a site.
  for (const char* unchanged : {"site:energy.gov storage 2023 2024", "site:energy.gov 2022 storage 2023 2024",
                                "site:energy.gov storage AND 2022 2023 2024", "site:energy.gov C++ 2022 2023 2024"}) {
    auto p = *build_query_profile(unchanged);
    EXPECT_FALSE(rewrite_year_run(p.query, p, 2023)) << unchanged;
  }
  auto no_site = *build_query_profile("storage 2022 2023 2024");
  EXPECT_FALSE(rewrite_year_run(no_site.query, no_site, 2023));
}

TEST(IndexSearch, ProxyValuesForTheIndexClient) {
  // A bare host and port gains the http scheme, and a SOCKS address without a port gains 1080.
  EXPECT_EQ(*index_proxy_url("127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(*index_proxy_url("socks5h://127.0.0.1"), "socks5h://127.0.0.1:1080");
  EXPECT_EQ(*index_proxy_url("http://proxy.example.com:3128"), "http://proxy.example.com:3128");
  EXPECT_EQ(index_proxy_url("ftp://proxy.example.com").error(), "搜索代理配置无效");
  EXPECT_EQ(index_proxy_url("http://").error(), "搜索代理配置无效");
}

}  // namespace
}  // namespace velmora::web_search
