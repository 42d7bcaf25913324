// Generated-result addresses and their rewriting into the cloud's canonical
// result links.
#include <gtest/gtest.h>

#include "cloud/result_links.hpp"
#include "support/results.hpp"

namespace velmora::cloud {
namespace {

using test::ok;

constexpr std::string_view kResultBase = "https://api.example.com";

TEST(GeneratedIds, RecogniseOnlyHttpsAddressesWithASafeId) {
  const struct {
    std::string_view text;
    std::optional<std::string> image_id;
  } cases[] = {
      {"https://cdn.example.net/generated-images/abc.png?x=1#f", "abc.png"},
      {"HTTPS://cdn.example.net/generated-images/A-b_9", "A-b_9"},
      {"https://cdn.example.net/generated-images/", ""},
      {"https://cdn.example.net/x/../generated-images/z", "z"},
      {"http://cdn.example.net/generated-images/abc", std::nullopt},
      {"https://cdn.example.net/generated-images/a/b", std::nullopt},
      {"https://cdn.example.net/generated-images/a%20b", std::nullopt},
      {"https://cdn.example.net/generated-images/a b", std::nullopt},
      // Read as a browser reads it: the raw space is escaped, not refused.
      {"https://cdn.example.net/generated-images/abc?q=a b", "abc"},
      {"https://cdn.example.net:443/generated-images/abc", "abc"},
      {"https://cdn.example.net/generated-videos/abc", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [text, image_id] : cases) EXPECT_EQ(generated_image_id_from_url(text), image_id) << text;
  EXPECT_FALSE(generated_image_id_from_url("https://h/generated-images/" + std::string(81, 'a')));
  EXPECT_TRUE(generated_image_id_from_url("https://h/generated-images/" + std::string(80, 'a')));
  EXPECT_EQ(generated_video_id_from_url("https://h/generated-videos/v1"), "v1");
  EXPECT_FALSE(generated_video_id_from_url("https://h/generated-images/v1"));
}

TEST(QueryWalk, SkipsExactlyTheRedirectPairs) {
  EXPECT_EQ(query_pairs_without_redirect("a=1&&redirec%74=x&Redirect=2&flag&b=x+y%21"),
            (core::FormFields{{"a", "1"}, {"Redirect", "2"}, {"flag", ""}, {"b", "x y!"}}));
}

TEST(ResultLinks, RewritesResultLinksAndLeavesOtherTextTrimmed) {
  const struct {
    std::string input;
    std::string answer;
  } cases[] = {
      {std::string(kResultBase) + "/v1/ai/image-results/abc", std::string(kResultBase) + "/v1/ai/image-results/abc?redirect=0"},
      {" https://API.Example.com/v1/ai/image-results/abc?redirect=1&size=large#top ",
       std::string(kResultBase) + "/v1/ai/image-results/abc?size=large&redirect=0#top"},
      {std::string(kResultBase) + "/v1/ai/video-results/v?a=1&redirect=x&redirect=y&flag&s=a%20b",
       std::string(kResultBase) + "/v1/ai/video-results/v?a=1&flag=&s=a+b&redirect=0"},
      // Escapes are written with upper-case hex, as the form serialisation writes them.
      {std::string(kResultBase) + "/v1/ai/image-results/p%C3%A9?q=%e4%b8%ad+x&t=~*",
       std::string(kResultBase) + "/v1/ai/image-results/p%C3%A9?q=%E4%B8%AD+x&t=%7E*&redirect=0"},
      {"https://other.example/generated-images/abc.png?q=1#f",
       std::string(kResultBase) + "/v1/ai/image-results/abc.png?redirect=0"},
      {"https://other.example/generated-videos/clip", std::string(kResultBase) + "/v1/ai/video-results/clip?redirect=0"},
      // Raw spaces and other bytes a browser escapes are read, not refused.
      {"https://other.example/generated-images/abc?q=a b", std::string(kResultBase) + "/v1/ai/image-results/abc?redirect=0"},
      {std::string(kResultBase) + "/v1/ai/image-results/abc?q=a b&redirect=1#a b",
       std::string(kResultBase) + "/v1/ai/image-results/abc?q=a+b&redirect=0#a%20b"},
      {"https://api.example.com:8443/v1/ai/image-results/abc", "https://api.example.com:8443/v1/ai/image-results/abc?redirect=0"},
      {"https://other.example/v1/ai/image-results/abc", "https://other.example/v1/ai/image-results/abc"},
      {"http://api.example.com/v1/ai/image-results/abc", "http://api.example.com/v1/ai/image-results/abc"},
      {std::string(kResultBase) + "/v1/ai/IMAGE-results/abc", std::string(kResultBase) + "/v1/ai/IMAGE-results/abc"},
      {"https://other.example/generated-images/a/b", "https://other.example/generated-images/a/b"},
      {"  plain text  ", "plain text"},
      {"   ", ""},
  };
  for (const auto& [input, answer] : cases) EXPECT_EQ(ok(resolve_result_link(input, kResultBase)), answer) << input;
}

}  // namespace
}  // namespace velmora::cloud
