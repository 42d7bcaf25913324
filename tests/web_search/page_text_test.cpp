// The text tools of index answers, excerpts, evidence and sitemaps.
#include <gtest/gtest.h>

#include "web_search/excerpts.hpp"
#include "web_search/page_evidence.hpp"
#include "web_search/page_reader.hpp"
#include "web_search/search_text.hpp"
#include "web_search/site_discovery.hpp"
#include "web_search/sitemap_reader.hpp"

namespace velmora::web_search {
namespace {

using Strings = std::vector<std::string>;

// The evidence of a page well within the parse limits.
PageEvidence evidence_of(std::string_view html, const core::Url& page, const QueryProfile& profile) {
  auto evidence = extract_page_evidence(html, page, profile);
  // A refusal is recorded without stopping the test, and the caller goes on with empty evidence
  // instead of reading a missing value. The refusal text is built only on failure, as gtest does
  // with streamed messages.
  EXPECT_TRUE(evidence) << web::html_refusal_text(evidence.error());
  return evidence.value_or(PageEvidence{});
}

TEST(SearchText, CleaningFeedsAndResultRows) {
  // Entities are decoded once and tags are stripped afterwards: &amp;amp; becomes &amp; and stays
  // so, while &lt;b&gt; turns into a tag and disappears.
  EXPECT_EQ(clean_search_text("<![CDATA[A &amp;amp; B &lt;b&gt;bold&lt;/b&gt;]]>"), "A &amp; B bold");
  // A decoded < that never closes counts as the start of a tag, so everything after it is lost and
  // only x remains.
  EXPECT_EQ(clean_search_text("x &lt; y and more"), "x");
  EXPECT_EQ(clean_search_text("  a\n\t b  "), "a b");

  std::string feed = "<rss><channel><title>feed</title>";
  feed += "<item><title attr=\"x\">t</title><link>https://a.example.com/0</link></item>";
  feed += "<item><title>private</title><link>https://10.0.0.1/</link></item>";
  feed += "<item><title>ok</title><link>https://a.example.com/ok</link><pubDate> </pubDate></item>";
  for (int i = 0; i < 20; ++i)
    feed += "<item><title>n" + std::to_string(i) + "</title><link>https://a.example.com/" + std::to_string(i) +
            "</link><description>d</description><pubDate>Mon</pubDate></item>";
  auto hits = rss_items_to_hits(feed + "</channel></rss>");
  // 16 items examined: the first two are skipped, "ok" and 13 numbered ones remain.
  ASSERT_EQ(hits.size(), 14u);
  EXPECT_EQ(hits[0].title, "ok");
  EXPECT_EQ(hits[0].snippet, "");
  EXPECT_FALSE(hits[0].published_at);
  EXPECT_EQ(hits[1].published_at, "Mon");
  // The numbering starts at n0, so the thirteenth numbered item is n12; n13 to n19 lie past the
  // cut.
  EXPECT_EQ(hits.back().title, "n12");

  const std::string page =
      "<table><tr><td><a rel=\"nofollow\" href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example.com%2Fr&amp;rut=1\" "
      "class='result-link'>First <b>hit</b></a></td></tr>"
      "<tr><td class='result-snippet'>Snippet &amp; more</td></tr>"
      "<tr><td><a href=\"https://duckduckgo.com/l/?uddg=https%3A%2F%2F10.0.0.1%2F\" class=\"result-link\">Private</a></td></tr>"
      "<tr><td><a href='https://b.example.com/direct' class=\"result-link\">Direct</a></td></tr></table>";
  auto rows = duckduckgo_lite_hits(page, "duckduckgo.com");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].url, "https://a.example.com/r");
  EXPECT_EQ(rows[0].title, "First hit");
  EXPECT_EQ(rows[0].snippet, "Snippet & more");
  EXPECT_EQ(rows[1].url, "https://b.example.com/direct");
  EXPECT_TRUE(is_challenge_page("<div class=ANOMALY-MODAL>"));
  EXPECT_FALSE(is_challenge_page("<p>no results</p>"));
}

TEST(Excerpts, SentencesBudgetAndYears) {
  QueryProfile profile;
  profile.terms = {"revenue"};
  profile.years = {"2023", "2024"};
  ExcerptPool pool(profile);
  pool.add_block_sentences("", "Revenue rose 12% in 2024! Costs fell.");
  EXPECT_EQ(pool.size(), 1u);
  pool.add_block_sentences("Notes", "收入增长了百分之十二。利润持平。");
  pool.add_block_sentences("", "Revenue in 2024 was the same as revenue before!");
  // The Chinese sentences have too few letters and no digit; of two equal
  // scores the earlier piece goes first.
  EXPECT_EQ(pool.select(), "Revenue rose 12% in 2024!\nRevenue in 2024 was the same as revenue before!");

  ExcerptPool too_long(profile);
  // The only candidate is a run of 531 letters. The pool gives no excerpt at all, neither a
  // shortened piece nor an empty string.
  too_long.add_candidate("", std::string(531, 'a'), true);
  EXPECT_FALSE(too_long.select());

  EXPECT_TRUE(has_specific_term({"iphone", "15", "2024年"}, 0));
  EXPECT_FALSE(has_specific_term({"iphone", "15", "2024年"}, 2));
  EXPECT_TRUE(is_attachment_disposition(std::string("Attachment; filename=a.pdf")));
  EXPECT_FALSE(is_attachment_disposition(std::string("inline")));
  EXPECT_FALSE(is_attachment_disposition(std::nullopt));
}

TEST(PageEvidence, TablesLinksWallsAndHiddenText) {
  QueryProfile profile;
  profile.terms = {"annual", "price"};
  profile.years = {"2024"};
  auto page = *core::parse_url("https://www.velmora-test.com/r/page");
  // The navigation and the display: none block both contain annual and price, so they would match
  // the profile if they were not left out. The first table row has plain td cells, the first one
  // empty, yet has to serve as the header.
  const std::string html = R"(<html><head><title> Annual  results </title></head><body>
    <nav>annual price navigation text that is long enough</nav>
    <main>
      <div style="display: none">annual price hidden block with many letters</div>
      <h2>Prices</h2><p>单位：元</p>
      <table><tr><td></td><td>2023</td><td>2024</td></tr>
             <tr><td>Annual price</td><td>12</td><td>15</td></tr></table>
      <p>The annual price rose in 2024 for every customer we have.</p>
      <a href="/files/report.pdf">Brochure</a> <a href="annual.xlsx">Annual report</a>
      <a href="https://10.0.0.1/x.pdf">private</a>
    </main></body></html>)";
  auto evidence = evidence_of(html, page, profile);
  EXPECT_EQ(evidence.title, "Annual results");
  ASSERT_EQ(evidence.document_links.size(), 2u);
  EXPECT_EQ(evidence.document_links[0].title, "Annual report");
  EXPECT_EQ(evidence.document_links[0].url, "https://www.velmora-test.com/r/annual.xlsx");
  ASSERT_TRUE(evidence.excerpt);
  // A table row becomes one line that can be read alone: the heading, the unit line before the
  // table, the row label from the first cell, then each value behind its column header.
  EXPECT_NE(evidence.excerpt->find("Prices / 单位：元 — Annual price | 2023: 12 | 2024: 15"), std::string::npos) << *evidence.excerpt;
  EXPECT_EQ(evidence.excerpt->find("hidden"), std::string::npos);
  EXPECT_EQ(evidence.excerpt->find("navigation"), std::string::npos);
  EXPECT_FALSE(evidence.status);

  // Each wall is followed by a paragraph that matches the profile, so access_limited has to come
  // from the marker and must also hold back the excerpt. The password field counts even inside a
  // hidden element, and the JSON-LD flag counts even as the string False.
  const std::vector<std::string> walls = {
      "<title>Just a moment...</title>",
      "<h1>Access denied to headline</h1>",
      "<div hidden><input type=password></div>",
      R"(<script type="application/ld+json">{"isAccessibleForFree": "False"}</script>)",
  };
  for (const auto& wall : walls) {
    auto walled = evidence_of(wall + "<p>annual price in 2024 with plenty of letters</p>", page, profile);
    EXPECT_EQ(walled.status, "access_limited") << wall;
    EXPECT_FALSE(walled.excerpt) << wall;
  }
  auto plain = evidence_of(R"(<script type="application/ld+json">{"isAccessibleForFree":true}</script>
      <p>mentions captcha in the annual price body text</p>)", page, profile);
  EXPECT_FALSE(plain.status);

  auto links_only = evidence_of("<body><a href='/a.pdf'>Annual</a></body>", page, profile);
  EXPECT_EQ(links_only.status, "document_links_only");
}

TEST(PageEvidence, TableSpansAndHeaderGuesses) {
  QueryProfile profile;
  profile.terms = {"cell"};
  auto page = *core::parse_url("https://www.velmora-test.com/");
  // The rowspan repeats cell a in the two rows below, which moves their only td into the Value
  // column. The cell with colspan 49 ends the reading of the table: rows before it are kept, the
  // row after it is lost although it contains the term.
  auto evidence = evidence_of(
      "<table><tr><th>Name</th><th>Value</th></tr>"
      "<tr><td rowspan=3>cell a</td><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr>"
      "<tr><td colspan=49>stop</td><td>x</td></tr><tr><td>cell late</td><td>9</td></tr></table>",
      page, profile);
  ASSERT_TRUE(evidence.excerpt);
  for (const char* row : {"Name: cell a | Value: 1", "Name: cell a | Value: 2", "Name: cell a | Value: 3"})
    EXPECT_NE(evidence.excerpt->find(row), std::string::npos) << row;
  EXPECT_EQ(evidence.excerpt->find("cell late"), std::string::npos);
}

TEST(PageReader, CharsetsAndBinaryBodies) {
  EXPECT_EQ(charset_from_text("text/html; charset=\"gbk\""), "gbk");
  EXPECT_FALSE(charset_from_text("text/html; charset gbk"));
  // The header names no charset, so the meta tag decides: D6 D0 CE C4 are the two GBK characters.
  EXPECT_EQ(decode_page_text("<meta charset=gbk><p>\xD6\xD0\xCE\xC4</p>", "text/html", true, false),
            "<meta charset=gbk><p>中文</p>");
  EXPECT_EQ(decode_page_text("\xEF\xBB\xBFhi", "text/plain", false, false), "hi");
  EXPECT_FALSE(decode_page_text("hi", "text/html; charset=klingon", true, false));
  // The body is judged as well as the header: a PDF signature or a control byte refuses what the
  // server calls text/plain.
  EXPECT_FALSE(decode_page_text("%PDF-1.7", "text/plain", false, false));
  // The literal is split in two because a hex escape takes all hex digits that follow: written
  // together, \x01b would be one escape.
  EXPECT_FALSE(decode_page_text("a\x01" "b", "text/plain", false, false));
  // E4 B8 are the first two bytes of a three-byte character. With the last flag set, a body cut
  // there loses only the unfinished character; without it the same bytes are refused.
  EXPECT_EQ(decode_page_text("ab\xE4\xB8", "text/plain", false, true), "ab");
  EXPECT_FALSE(decode_page_text("ab\xE4\xB8", "text/plain", false, false));

  // Labels are the web's: utf-7 names nothing there, x-user-defined maps the
  // high bytes into U+F780..U+F7FF, latin1 is windows-1252.
  EXPECT_FALSE(decode_page_text("+AGEAYgBj-", "text/html; charset=utf-7", true, false));
  EXPECT_FALSE(decode_page_text("<meta charset='UTF-7'>+AGEAYgBj-", "text/html", true, false));
  EXPECT_EQ(decode_page_text("a\xA0z", "text/html; charset=x-user-defined", true, false), "a\uF7A0z");
  EXPECT_EQ(decode_page_text("<meta http-equiv=content-type content='text/html; charset=latin1'>\x80", "text/html",
                             true, false),
            "<meta http-equiv=content-type content='text/html; charset=latin1'>\u20AC");
  EXPECT_FALSE(decode_page_text("x", "text/plain; charset=iso-2022-kr", false, false));
}

TEST(Sitemaps, StrictDocumentsOnly) {
  const std::string ns = "http://www.sitemaps.org/schemas/sitemap/0.9";
  // Of the six entries three survive: whitespace is trimmed, & stays as it is inside CDATA, and
  // &amp; is decoded. A loc with a child element, a loc outside url and one of 1801 characters are
  // passed over without refusing the document.
  auto urlset = parse_sitemap("<?xml version=\"1.0\" encoding=\"UTF-8\"?><?xml-stylesheet href=\"s.xsl\"?><!-- c -->"
                              "<urlset xmlns=\"" + ns + "\"><url><loc> https://a.example.com/1 </loc></url>"
                              "<url><loc><![CDATA[https://a.example.com/2?a=1&b=2]]></loc></url>"
                              "<url><loc>https://a.example.com/&amp;3</loc></url>"
                              "<url><loc><b>x</b></loc></url><other><loc>https://no.example.com/</loc></other>"
                              "<url><loc>" + std::string(1801, 'a') + "</loc></url></urlset>");
  ASSERT_TRUE(urlset);
  EXPECT_FALSE(urlset->index);
  EXPECT_EQ(urlset->locations, (Strings{"https://a.example.com/1", "https://a.example.com/2?a=1&b=2", "https://a.example.com/&3"}));

  auto index = parse_sitemap("<sitemapindex><sitemap><loc>https://a.example.com/s.xml</loc></sitemap></sitemapindex>");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->index);

  std::string deep = "<urlset>";
  for (int i = 0; i < 24; ++i) deep += "<x>";
  // Each text is refused as a whole, not read in part. Among the reasons are a document type with
  // its own entity, a foreign namespace, a different root, an undeclared prefix, a declared
  // encoding other than UTF-8, and text after the root.
  const std::vector<std::string> refused = {
      "<!DOCTYPE urlset [<!ENTITY e \"boom\">]><urlset><url><loc>&e;</loc></url></urlset>",
      "<urlset xmlns=\"urn:other\"></urlset>",
      "<feed></feed>",
      "<urlset><url><loc>&unknown;</loc></url></urlset>",
      "<urlset><p:url/></urlset>",
      "<?other x?><urlset/>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><urlset/>",
      "<urlset><url>",
      "<urlset/>trailing",
      deep,
      "\xFF<urlset/>",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_sitemap(text)) << text;
}

TEST(Sitemaps, RobotsLinesAndPathOrder) {
  SiteRecord site{"https://velmora-test.com/", "velmora-test.com", "www.velmora-test.com"};
  auto robots_url = *core::parse_url("https://velmora-test.com/robots.txt");
  UrlKeySet seen;
  // The byte order mark must not hide the first directive, and directive names match in any case.
  // The trailing note is cut off, the commented line is ignored, the repeated /maps/a.xml is
  // reported once, and other.example.com is dropped because it is neither of the site's hosts.
  auto lines = sitemap_lines_from_robots(
      "\xEF\xBB\xBFSitemap: /maps/a.xml\nSITEMAP: https://www.velmora-test.com/b.xml # note\n# Sitemap: /c.xml\n"
      "sitemap: /maps/a.xml\nSitemap: https://other.example.com/d.xml\nUser-agent: *\n",
      robots_url, site, seen);
  EXPECT_EQ(lines, (Strings{"https://velmora-test.com/maps/a.xml", "https://www.velmora-test.com/b.xml"}));

  QueryProfile profile;
  profile.terms = {"battery"};
  profile.years = {"2024"};
  std::vector<core::Url> urls;
  for (const char* text : {"https://a.example.com/x.xml", "https://a.example.com/sitemap.xml",
                           "https://a.example.com/2024.xml", "https://a.example.com/Battery%20maps.xml"})
    urls.push_back(*core::parse_url(text));
  // The list starts in exactly the reverse of the expected order, so a sort that does nothing
  // cannot pass. Battery matches the term battery despite its capital and ranks above the year.
  order_urls_by_path_relevance(urls, profile);
  Strings ordered;
  for (const auto& u : urls) ordered.push_back(u.path);
  EXPECT_EQ(ordered, (Strings{"/Battery%20maps.xml", "/2024.xml", "/sitemap.xml", "/x.xml"}));
}

}  // namespace
}  // namespace velmora::web_search
