// The user's bucket: its configuration file, signed requests checked by the
// loopback bucket, and the public links with their clean-up.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "cloud/cloud_test_images.hpp"
#include "cloud/s3_signing.hpp"
#include "cloud/uploads/bucket_config.hpp"
#include "cloud/uploads/bucket_links.hpp"
#include "cloud/uploads/bucket_url.hpp"
#include "cloud/uploads/commands.hpp"
#include "cloud/uploads/reference_media.hpp"
#include "net/client_builders.hpp"
#include "fake_bucket.hpp"
#include "support/fake_cloud.hpp"
#include "support/files.hpp"
#include "upload_test_files.hpp"

namespace velmora::cloud::uploads {
namespace {

using core::Json;
using test::error_of;
using test::ok;

constexpr std::string_view kKeyId = "AKID-test";
constexpr std::string_view kSecret = "s3cr3t/KEY+value";
constexpr std::int64_t kSomeMillis = 1'797'000'000'000;

R2LocalConfig config_for(const test::FakeBucket& bucket, std::string secret = std::string(kSecret)) {
  R2LocalConfig config;
  config.account_id = "acct";
  config.access_key_id = std::string(kKeyId);
  config.secret_access_key = std::move(secret);
  config.bucket = "media";
  config.public_url = "https://pub.example";
  config.endpoint = bucket.endpoint();
  return config;
}

TEST(R2Config, KeysAreReadStrictlyAndNormalised) {
  const std::filesystem::path path = "/x/r2.local.json";
  const auto camel = ok(parse_r2_local_config(
      R"({"accountId":" a ","accessKeyId":"k","secretAccessKey":"s","bucket":"b","publicUrl":"https://p/ / ",
          "prefix":" /x\\y/ ","endpoint":"  ","note":"ignored"})",
      path));
  EXPECT_EQ(camel.account_id, "a");
  EXPECT_EQ(camel.public_url, "https://p/ ");
  EXPECT_EQ(camel.prefix, "x/y");
  EXPECT_FALSE(camel.endpoint.has_value());

  const struct {
    std::string_view prefix;
    std::optional<std::string> normalised;
  } prefixes[] = {{R"(" renders ")", "renders"}, {R"("///")", std::nullopt}, {R"("")", std::nullopt},
                  {R"("\\a\\b\\")", "/a/b/"},     {"null", std::nullopt}};
  for (const auto& [prefix, normalised] : prefixes) {
    const std::string text = R"({"account_id":"a","access_key_id":"k","secret_access_key":"s","bucket":"b",
                                 "public_url":"https://p","prefix":)" + std::string(prefix) + "}";
    EXPECT_EQ(ok(parse_r2_local_config(text, path)).prefix, normalised) << prefix;
  }

  const std::string failed = "解析 R2 配置失败：/x/r2.local.json：";
  const struct {
    std::string_view text;
    std::string error;
  } refusals[] = {
      {R"({"account_id":"a","accountId":"a","access_key_id":"k","secret_access_key":"s","bucket":"b","public_url":"p"})",
       failed + "duplicate field `account_id`"},
      {R"({"account_id":"a","access_key_id":"k","secret_access_key":"s","public_url":"p"})",
       failed + "missing field `bucket`"},
      // A mistyped secret is named, never shown.
      {R"({"account_id":"a","access_key_id":"k","secret_access_key":98765,"bucket":"b","public_url":"p"})",
       failed + "invalid type for `secret_access_key`, expected a string"},
      {R"({"account_id":"a","access_key_id":"k","secret_access_key":"s","bucket":"b","public_url":" / "})",
       "R2 配置不完整：/x/r2.local.json"},
  };
  for (const auto& [text, error] : refusals) EXPECT_EQ(error_of(parse_r2_local_config(text, path)), error);
  EXPECT_TRUE(error_of(parse_r2_local_config("{} x", path)).starts_with(failed));
}

TEST(R2Config, CandidatesAreSearchedInOrderAndTheFirstFileWins) {
  test::FakeCloud cloud;
  auto app = cloud.make_app(test::registry_of({&bind_cloud_upload_commands}));
  test::TempDir work;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(work.path());

  const auto candidates = r2_config_candidates(app->handle());
  EXPECT_EQ(candidates.front(), cloud.app_data_dir() / "r2.local.json");
  EXPECT_EQ(candidates.back(), work.path() / "desktop" / "r2.local.json");
  const std::set<std::filesystem::path> distinct(candidates.begin(), candidates.end());
  EXPECT_EQ(distinct.size(), candidates.size());

  const std::string missing = error_of(load_r2_local_config(app->handle()));
  EXPECT_TRUE(missing.starts_with("没有找到 r2.local.json。已检查：" + candidates.front().string() + "；")) << missing;
  EXPECT_TRUE(missing.ends_with("；" + candidates.back().string())) << missing;

  // A folder of that name is passed over; the working folder's file is used.
  std::filesystem::create_directories(cloud.app_data_dir() / "r2.local.json");
  test::write_text(work / "r2.local.json",
                   R"({"account_id":"a","access_key_id":"k","secret_access_key":"s","bucket":"cwd","public_url":"p"})");
  EXPECT_EQ(ok(load_r2_local_config(app->handle())).bucket, "cwd");
  // An earlier file wins even when it is incomplete.
  std::filesystem::remove(cloud.app_data_dir() / "r2.local.json");
  test::write_text(cloud.app_data_dir() / "r2.local.json",
                   R"({"account_id":"a","access_key_id":"k","secret_access_key":"s","bucket":"","public_url":"p"})");
  EXPECT_EQ(error_of(load_r2_local_config(app->handle())), "R2 配置不完整：" + candidates.front().string());
  std::filesystem::current_path(previous);
}

TEST(BucketUrl, HostPortAndPathAreWrittenAsAUrlParserWritesThem) {
  const struct {
    std::string_view text;
    std::string_view host;
    std::string_view path;
  } cases[] = {
      {"https://Acct.Example.com/media/a b.png", "acct.example.com", "/media/a%20b.png"},
      {"https://h:443/b/k", "h", "/b/k"},
      {"http://h:80/b/k", "h", "/b/k"},
      {"https://h:8443/base/b/./x/../k", "h:8443", "/base/b/k"},
      {"http://127.0.0.1:9000/b/k#frag", "127.0.0.1:9000", "/b/k"},
  };
  for (const auto& c : cases) {
    const auto url = ok(parse_bucket_url(c.text));
    EXPECT_EQ(url.host_value(), c.host) << c.text;
    EXPECT_EQ(url.path, c.path) << c.text;
  }
  EXPECT_EQ(error_of(parse_bucket_url("bucket.example.com/media/k")), "relative URL without a base");
  EXPECT_EQ(ok(parse_bucket_url("https://h/b/k?x=1")).query, "x=1");
}

TEST(SignR2Request, TheBucketAcceptsWhatItCanSignAgainAndRefusesAWrongSecret) {
  test::FakeBucket bucket{std::string(kKeyId), std::string(kSecret)};
  auto client = ok(net::build_direct_http_client(std::chrono::seconds(10)));
  const auto png = test::tiny_png();

  ok(sign_r2_request(*client, config_for(bucket), "PUT", "/a b.png", png, "image/png", kSomeMillis));
  ASSERT_EQ(bucket.requests().size(), 1u);
  const auto put = bucket.requests().at(0);
  EXPECT_EQ(put.target, "/media/a%20b.png");
  EXPECT_EQ(*put.header("content-type"), "image/png");
  EXPECT_EQ(*put.header("x-amz-date"), sigv4_timestamp(kSomeMillis));
  EXPECT_TRUE(put.header("authorization")->find("/auto/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;"
                                                "x-amz-date, Signature=") != std::string::npos);
  EXPECT_EQ(put.header("authorization")->find(kSecret), std::string::npos);
  EXPECT_EQ(bucket.objects().at("/media/a%20b.png").size(), png.size());

  ok(sign_r2_request(*client, config_for(bucket), "DELETE", "a b.png", {}, std::nullopt, kSomeMillis));
  EXPECT_EQ(*bucket.requests().at(1).header("x-amz-content-sha256"), sha256_hex(""));
  EXPECT_TRUE(bucket.objects().empty());

  EXPECT_EQ(error_of(sign_r2_request(*client, config_for(bucket, "wrong"), "PUT", "k.png", png, "image/png",
                                     kSomeMillis)),
            "R2 请求失败，HTTP 403 Forbidden：<Error><Code>SignatureDoesNotMatch</Code></Error>");
  EXPECT_EQ(bucket.refused(), 1u);

  // A base path after the host stands in the signed path too.
  auto with_path = config_for(bucket);
  with_path.endpoint = bucket.endpoint() + "/base/";
  ok(sign_r2_request(*client, with_path, "PUT", "k.png", png, std::nullopt, kSomeMillis));
  EXPECT_EQ(bucket.requests().back().target, "/base/media/k.png");
  EXPECT_EQ(bucket.refused(), 1u);
}

TEST(SignR2Request, FailuresComeInTheirOrder) {
  test::FakeBucket bucket{std::string(kKeyId), std::string(kSecret)};
  auto client = ok(net::build_direct_http_client(std::chrono::seconds(10)));
  auto no_scheme = config_for(bucket);
  no_scheme.endpoint = "bucket.example.com";
  EXPECT_TRUE(error_of(sign_r2_request(*client, no_scheme, "PUT", "k", {}, std::nullopt, kSomeMillis))
                  .starts_with("R2 URL 无效："));
  auto no_host = config_for(bucket);
  no_host.endpoint = "mailto:someone";
  EXPECT_EQ(error_of(sign_r2_request(*client, no_host, "put", "k", {}, std::nullopt, kSomeMillis)), "R2 URL 缺少 host");
  EXPECT_EQ(error_of(sign_r2_request(*client, config_for(bucket), "put", "k", {}, std::nullopt, kSomeMillis)),
            "不支持的 R2 请求方法：put");
  bucket.script([](const test::RecordedRequest&) { return test::ScriptedResponse{404, {}, "", {}, {}}; });
  EXPECT_EQ(error_of(sign_r2_request(*client, config_for(bucket), "DELETE", "k", {}, std::nullopt, kSomeMillis)),
            "R2 请求失败，HTTP 404 Not Found：");
  EXPECT_EQ(bucket.requests().size(), 1u);
}

// A source of random bytes that repeats itself, as two clock-made tags within
// one millisecond would.
class RepeatingRandom final : public core::Random {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& byte : out) byte = static_cast<std::uint8_t>(draws_ < 16 ? 7 : draws_ + 1);
    ++draws_;
  }

 private:
  std::uint8_t draws_ = 0;
};

TEST(R2ShareRegistry, ALiveOrPendingShareNameIsNeverDrawnAgain) {
  R2ShareRegistry registry;
  RepeatingRandom random;
  const std::string first = ok(registry.reserve_share_id(random));
  const std::string second = ok(registry.reserve_share_id(random));
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("r2_"));
  EXPECT_EQ(first.size(), 8u);
  // A share still being made is not handed to a delete.
  EXPECT_FALSE(ok(registry.take(first)).has_value());
  ok(registry.complete(first, {}));
  EXPECT_TRUE(ok(registry.take(first)).has_value());
  registry.poison_for_test();
  EXPECT_EQ(error_of(registry.reserve_share_id(random)), "R2 临时分享状态锁定失败");
  EXPECT_EQ(error_of(registry.take(second)), "R2 临时分享状态锁定失败");
}

class BucketLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = cloud_.make_app(test::registry_of({&bind_cloud_upload_commands}));
    write_config("media", std::string(kSecret), R"("prefix":"\\renders/",)");
  }
  void write_config(std::string_view bucket_name, std::string secret, std::string_view extra = "") {
    test::write_text(cloud_.app_data_dir() / "r2.local.json",
                     R"({"account_id":"acct","access_key_id":")" + std::string(kKeyId) +
                         R"(","secret_access_key":")" + secret + R"(","bucket":")" + std::string(bucket_name) +
                         R"(","public_url":"https://pub.example/",)" + std::string(extra) + R"("endpoint":")" +
                         bucket_.endpoint() + R"("})");
  }
  std::size_t count(std::string_view method) const {
    std::size_t n = 0;
    for (const auto& request : bucket_.requests()) n += request.method == method ? 1 : 0;
    return n;
  }

  test::FakeCloud cloud_;
  test::FakeBucket bucket_{std::string(kKeyId), std::string(kSecret)};
  std::unique_ptr<test::TestApp> app_;
  const std::string png_ = test::data_url("image/png", test::tiny_png());
};

TEST_F(BucketLinks, ThirteenImagesGetLinksAndOneDeleteRemovesThemAll) {
  const Json args = {{"sources", std::vector<std::string>(14, png_)}};
  const Json answer = app_->call_ok("create_r2_public_image_urls", args);
  const std::string share_id = answer.at("shareId").get<std::string>();
  ASSERT_TRUE(share_id.starts_with("r2_")) << share_id;
  const std::string name = share_id.substr(3);
  const auto& urls = answer.at("urls");
  ASSERT_EQ(urls.size(), 13u);
  EXPECT_EQ(urls.at(0), "https://pub.example/renders/" + name + "a.png");
  EXPECT_EQ(urls.at(12), "https://pub.example/renders/" + name + "m.png");
  EXPECT_EQ(bucket_.objects().size(), 13u);
  EXPECT_EQ(bucket_.objects().count("/media/renders/" + name + "m.png"), 1u);
  EXPECT_EQ(*bucket_.requests().at(0).header("content-type"), "image/png");

  // The delete uses the remembered configuration, whatever the file says now.
  write_config("elsewhere", "changed");
  EXPECT_TRUE(app_->call_ok("delete_r2_public_image_urls", {{"shareId", share_id}}).is_null());
  EXPECT_EQ(count("DELETE"), 13u);
  EXPECT_TRUE(bucket_.objects().empty());
  EXPECT_EQ(bucket_.refused(), 0u);
  EXPECT_TRUE(app_->call_ok("delete_r2_public_image_urls", {{"shareId", share_id}}).is_null());
  EXPECT_TRUE(app_->call_ok("delete_r2_public_image_urls", {{"shareId", "r2_never"}}).is_null());
  EXPECT_EQ(bucket_.requests().size(), 26u);
}

TEST_F(BucketLinks, AFailedSourceOrUploadRollsTheCallBack) {
  test::TempDir dir;
  const std::string missing = (dir / "missing.png").string();
  EXPECT_EQ(app_->call_error("create_r2_public_image_urls", {{"sources", {png_, missing, png_}}}),
            kNotLocalReferenceText);
  EXPECT_EQ(count("PUT"), 1u);
  EXPECT_EQ(count("DELETE"), 1u);
  EXPECT_TRUE(bucket_.objects().empty());

  int puts = 0;
  bucket_.script([&puts](const test::RecordedRequest& request) -> std::optional<test::ScriptedResponse> {
    if (request.method == "PUT" && ++puts == 3) return test::ScriptedResponse{403, {}, "denied", {}, {}};
    return std::nullopt;
  });
  EXPECT_EQ(app_->call_error("create_r2_public_image_urls", {{"sources", {png_, png_, png_, png_}}}),
            "R2 请求失败，HTTP 403 Forbidden：denied");
  EXPECT_EQ(count("PUT"), 4u);
  EXPECT_EQ(count("DELETE"), 3u);
  EXPECT_TRUE(bucket_.objects().empty());
  EXPECT_EQ(app_->call_error("create_r2_public_image_urls", {{"sources", Json::array()}}),
            "没有需要上传到 R2 的本地参考图");
}

TEST_F(BucketLinks, ADeleteReportsTheLastOfItsFailures) {
  const Json answer = app_->call_ok("create_r2_public_image_urls", {{"sources", {png_, png_, png_}}});
  int deletes = 0;
  bucket_.script([&deletes](const test::RecordedRequest& request) -> std::optional<test::ScriptedResponse> {
    if (request.method != "DELETE") return std::nullopt;
    return test::ScriptedResponse{500, {}, "failure " + std::to_string(++deletes), {}, {}};
  });
  EXPECT_EQ(app_->call_error("delete_r2_public_image_urls", {{"shareId", answer.at("shareId")}}),
            "R2 临时参考图清理失败：R2 请求失败，HTTP 500 Internal Server Error：failure 3");
  EXPECT_TRUE(app_->call_ok("delete_r2_public_image_urls", {{"shareId", answer.at("shareId")}}).is_null());
  EXPECT_EQ(deletes, 3);
}

TEST_F(BucketLinks, SharesMadeTogetherNeverShareAnObjectName) {
  std::vector<std::future<Json>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [this] {
      return app_->call_ok("create_r2_public_image_urls", {{"sources", {png_, png_}}});
    }));
  }
  std::set<std::string> ids;
  for (auto& call : calls) ids.insert(call.get().at("shareId").get<std::string>());
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(bucket_.objects().size(), 12u);
}

}  // namespace
}  // namespace velmora::cloud::uploads
