/*
 * Follows a request path through resolve_frontend_request to the entry that answers it, and checks
 * the key, the body and the content type of the response. The tests run against the shared fixture
 * table, except for the last, which uses an empty table to reach the one failure. Since an unknown
 * path is answered with the main page and not with an error, the key in the response is what tells
 * a real hit from that fallback.
 */
#include "context/frontend_request.hpp"

#include <gtest/gtest.h>

#include "context/fixture_assets.hpp"
#include "context/large_fixture.hpp"

namespace velmora::context {
namespace {

// A failure is recorded here and an empty response returned, so a loop over cases goes on to the
// next path.
AssetResponse resolve(std::string_view path) {
  auto response = resolve_frontend_request(fixture_frontend_assets(), path);
  EXPECT_TRUE(response.has_value()) << path << ": " << (response ? "" : response.error());
  return response.value_or(AssetResponse{});
}

// A path may match as it stands, with ".html" added, or with "/index.html" added; otherwise the
// main page answers. Percent escapes count before separators are read: "%2F" and "%5C" both end up
// as "/". An incomplete escape such as "%2" is kept, so "/note%2" matches nothing and gets the
// main page.
TEST(FrontendRequest, PathsFindTheirEntries) {
  struct Case {
    std::string_view path;
    // Key of the entry that answers, which often differs from the path asked for.
    std::string_view key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"//", "/index.html"},
      {"/index.html", "/index.html"},
      {"/note", "/note.html"},
      {"/note/", "/note.html"},
      {"/note.html", "/note.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      // Front-end routes and unknown files show the main page.
      {"/library/canvas/42", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/note.htm", "/index.html"},
      {"/Note", "/index.html"},  // keys are case-sensitive
      // One way of writing a path is as good as another.
      {"/fonts/standard_fonts/Fixed_Mono.pfb", "/fonts/standard_fonts/Fixed_Mono.pfb"},
      {"/fonts/standard%5Ffonts/Fixed%5fMono.pfb", "/fonts/standard_fonts/Fixed_Mono.pfb"},
      {"/fonts/standard_fonts\\Fixed_Mono.pfb", "/fonts/standard_fonts/Fixed_Mono.pfb"},
      {"/fonts//standard_fonts/Fixed_Mono.pfb", "/fonts/standard_fonts/Fixed_Mono.pfb"},
      {"/fonts%2Fstandard_fonts%5CFixed_Mono.pfb", "/fonts/standard_fonts/Fixed_Mono.pfb"},
      {"fonts/standard_fonts/Fixed_Mono.pfb", "/fonts/standard_fonts/Fixed_Mono.pfb"},
      {"/%6Eote", "/note.html"},
      {"/note%", "/index.html"},      // a stray "%" stays literal
      {"/note%2", "/index.html"},
      {"/note%zz", "/index.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.path).key, c.key) << c.path;
}

TEST(FrontendRequest, BodyIsTheWholeFile) {
  const AssetResponse page = resolve("/note");
  EXPECT_TRUE(std::string(page.body.begin(), page.body.end()).find("fixture note page") != std::string::npos);
  const AssetResponse empty = resolve("/notes/empty.txt");
  // An empty body alone could be mistaken for a missing file; the key shows that the empty file
  // itself was found.
  EXPECT_EQ(empty.key, "/notes/empty.txt");
  EXPECT_TRUE(empty.body.empty());
  // There are no bytes to sniff, so the type can come only from the name.
  EXPECT_EQ(empty.content_type, "text/plain");
}

TEST(FrontendRequest, LargeWebAssemblyModuleComesWholeWithItsType) {
  const AssetResponse module = resolve(testing::large_fixture_key);
  EXPECT_EQ(module.key, testing::large_fixture_key);
  EXPECT_EQ(module.content_type, "application/wasm");
  EXPECT_TRUE(module.body == testing::large_fixture_bytes());
}

// A recognised signature in the bytes goes before the extension. The two last resorts differ: an
// unknown extension gives text/html, a name without an extension gives application/octet-stream.
TEST(FrontendRequest, ContentTypes) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/decoder.wasm", "application/wasm"},
      {"/images/pixel.png", "image/png"},
      {"/favicon.ico", "image/png"},  // the bytes are PNG: the signature wins
      // Starts with a byte-order mark, which says only "text": the extension decides.
      {"/assets/worker.mjs", "text/javascript"},
      // Starts with an XML declaration, but .svg is never sniffed.
      {"/app-icon.svg", "image/svg+xml"},
      {"/fonts/standard_fonts/Fixed_Mono.pfb", "text/html"},  // unknown extension, no signature
      {"/LICENSE", "application/octet-stream"},
  };
  // Only the type is compared here. The main page is text/html too, so it takes the path test
  // above to show that the .pfb file is answered by its own entry.
  for (const Case& c : cases) EXPECT_EQ(resolve(c.path).content_type, c.type) << c.path;
}

TEST(FrontendRequest, TableWithoutMainPageFails) {
  // Without "/index.html" even the last fallback is gone. The error quotes the path asked for, not
  // the fallback key.
  const FrontendAssetTable empty({}, {}, {}, 0);
  const auto response = resolve_frontend_request(empty, "/somewhere");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "the front end has no page for /somewhere");
}

}  // namespace
}  // namespace velmora::context
