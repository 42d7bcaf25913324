// The manifest rules: endpoints, version, digest, size, sources, versions.
#include "updates/update_manifest.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/json/parse.hpp"

namespace velmora::updates {
namespace {

// Bad JSON throws with the parser's own message, so a typo in a test's text stops that test with a
// reason instead of reaching the function under test.
core::Json json(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}

TEST(UpdateManifest, Endpoints) {
  auto ok = read_manifest_endpoints(
      R"j({"plugins":{"updater":{"endpoints":[" http://Example.com ","[x](http://example.com/)","https://b.test/l.json"]}}})j",
      "c.json");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].href(), "http://example.com/");
  EXPECT_EQ((*ok)[1].href(), "https://b.test/l.json");

  // With no usable entry left, the error lists the rejected ones in order: the number as it
  // stands, the text followed by a reason in brackets that is not pinned here.
  auto bad = read_manifest_endpoints(R"({"plugins":{"updater":{"endpoints":[42,"text"]}}})", "c.json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("manifest 格式不符合预期：没有合法 manifest endpoint；非法项：42；text (")) << bad.error();
  // An empty list, a missing updater section and unreadable JSON each keep their own message; the
  // last one names the file given as second argument.
  EXPECT_EQ(read_manifest_endpoints(R"({"plugins":{"updater":{"endpoints":[]}}})", "c.json").error(),
            "manifest 格式不符合预期：没有合法 manifest endpoint");
  EXPECT_EQ(read_manifest_endpoints(R"({"plugins":{}})", "c.json").error(),
            "manifest 格式不符合预期：未配置 plugins.updater.endpoints");
  EXPECT_TRUE(read_manifest_endpoints("{", "c.json").error().starts_with("manifest 格式不符合预期：读取 c.json 失败: "));
}

TEST(UpdateManifest, VersionDigestAndSize) {
  // A "version" of the wrong type gives no version at all: "latest" is not used in its place, as
  // it is when "version" is absent.
  EXPECT_FALSE(manifest_version(json(R"({"version":3,"latest":"1.0"})")));
  EXPECT_EQ(manifest_version(json(R"({"latest":" 1.0 "})")), "1.0");
  EXPECT_FALSE(manifest_version(json(R"({"version":"  "})")));

  // The platform's digest wins over the top-level one. Blanks are removed inside the text too,
  // here the U+3000 space and the tab that the JSON escapes stand for, and letters are lowercased.
  EXPECT_EQ(manifest_asset_sha256(json(
                R"({"sha256":"top","platforms":{"windows-x86_64":{"sha256":" AB\u3000cd\tEF "}}})")),
            "abcdef");
  // A digest of the wrong type under the platform does not fall back to "top".
  EXPECT_FALSE(manifest_asset_sha256(json(R"({"sha256":"top","platforms":{"windows-x86_64":{"sha256":1}}})")));

  // Each first item is raw JSON spliced in after "size":, so the quoted ones are strings and the
  // bare ones numbers. The largest 64-bit value is kept, and one more is refused instead of
  // wrapping to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> sizes = {
      {R"("+1024")", 1024}, {R"("-1")", std::nullopt}, {R"("1e3")", std::nullopt}, {"1.5", std::nullopt},
      {R"("")", std::nullopt}, {"-3", std::nullopt}, {"18446744073709551615", 18446744073709551615ull},
      {R"("18446744073709551616")", std::nullopt}, {R"(" 77 ")", 77}};
  for (const auto& [value, expected] : sizes) {
    EXPECT_EQ(manifest_asset_size(json(R"({"size":)" + value + "}")), expected) << value;
  }
  // The nsis entry is preferred to the msi one, although msi is written first.
  EXPECT_EQ(manifest_asset_size(json(
                R"({"platforms":{"windows-x86_64-msi":{"size":1},"windows-x86_64-nsis":{"size":2}}})")),
            2u);
}

TEST(UpdateManifest, PlatformKeyOrder) {
  // The three Windows x86_64 keys lead even when the manifest lacks them, as with nsis and msi
  // here. The manifest's other keys follow, and linux-x86_64, written first, comes last.
  EXPECT_EQ(manifest_platform_keys(json(
                R"({"platforms":{"linux-x86_64":{},"Windows-arm64":{},"darwin-aarch64":{},"windows-x86_64":{}}})")),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64", "windows-x86_64-msi", "Windows-arm64",
                                      "darwin-aarch64", "linux-x86_64"}));
}

TEST(UpdateManifest, SourcesInOrderLabelledAndOnce) {
  std::ostringstream log;
  // Sources are read from "urls", then "platforms", then the top-level "url". The second entry
  // links to the address already taken, so seven candidates in "urls" and elsewhere shrink to the
  // five below.
  const auto sources = manifest_platform_urls(json(R"j({
      "urls":["https://github.com/o/r/a.tgz",{"name":"  ","url":"[a](https://github.com/o/r/a.tgz))"},
              {"name":" Mirror ","url":"https://m.test/a"},"not a url",7],
      "platforms":{"linux-x86_64":{"url":"https://gitee.com/o/a"},"windows-x86_64":{"url":"https://10.0.0.1/a"}},
      "url":"https://cdn.test/a"})j"),
                                              log);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& source : sources) got.emplace_back(source.label, source.href());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"GitHub Release", "https://github.com/o/r/a.tgz"},
                     {"Mirror", "https://m.test/a"},
                     {"windows-x86_64 url", "https://10.0.0.1/a"},
                     {"linux-x86_64 url", "https://gitee.com/o/a"},
                     {"Legacy url", "https://cdn.test/a"}}));
  // Only the unusable text is logged; the number 7 and the repeated address are skipped silently.
  EXPECT_EQ(log.str(), "[app-update] skip invalid update url: not a url\n");
  std::ostringstream quiet;
  std::vector<UpdateSource> labelled;
  // Without a given label the host decides: a known one gets its own name, and a bare IP address
  // gets the general label.
  add_update_source(labelled, std::nullopt, "https://gitee.com/x", quiet);
  add_update_source(labelled, std::nullopt, "https://127.0.0.1/x", quiet);
  EXPECT_EQ(labelled[0].label, "Gitee 国内镜像");
  EXPECT_EQ(labelled[1].label, "更新源");
}

TEST(UpdateManifest, VersionComparison) {
  constexpr auto equal = std::strong_ordering::equal;
  constexpr auto greater = std::strong_ordering::greater;
  constexpr auto less = std::strong_ordering::less;
  // Versions compare number by number, with missing ones taken as 0. "-beta" adds no number, so it
  // equals 1.2.3, while "-beta.4" adds a fourth and is greater; "05" counts as 5.
  const std::vector<std::tuple<std::string, std::string, std::strong_ordering>> cases = {
      {"10.1.8", "V10.1.8", equal}, {"v10.1.8", "10.1.8", equal}, {"1.2", "1.2.0", equal},
      {"1.2.3-beta", "1.2.3", equal}, {"1.2.3-beta.4", "1.2.3", greater}, {"2024-05-01", "2024.5.2", less},
      {"V V1.0", "1", equal}, {"10.2.0", "10.1.99", greater}};
  for (const auto& [a, b, expected] : cases) {
    auto order = compare_versions(a, b);
    ASSERT_TRUE(order) << order.error();
    EXPECT_EQ(*order, expected) << a << " vs " << b;
  }
  EXPECT_EQ(compare_versions("beta", "1.0").error(), "版本号比较失败：无法从版本号 beta 提取数字段");
  // A number too large for its type is an error, not a cut-off value that could compare wrongly.
  EXPECT_EQ(compare_versions("1.99999999999999999999", "1").error(),
            "版本号比较失败：无法解析版本号 1.99999999999999999999 中的 99999999999999999999: number too large to fit "
            "in target type");
}

}  // namespace
}  // namespace velmora::updates
