// The user's bucket: its configuration file, signed requests checked by the
// loopback bucket, and the public links with their clean-up.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "cloud/cloud_test_images.hpp"
#include "cloud/s3_signing.hpp"
#include "cloud_uploads/bucket_config.hpp"
#include "cloud_uploads/bucket_links.hpp"
#include "cloud_uploads/bucket_url.hpp"
#include "cloud_uploads/commands.hpp"
#include "cloud_uploads/reference_media.hpp"
#include "net/client_builders.hpp"
#include "fake_bucket.hpp"
#include "support/fake_cloud.hpp"
#include "support/files.hpp"
#include "upload_test_files.hpp"

namespace velmora::cloud_uploads {
namespace {

using core::Json;
using test::error_of;
using test::ok;

constexpr std::string_view kKeyId = "AKID-test";
constexpr std::string_view kSecret = "s3cr3t/KEY+value";
// Signing takes its time as an argument, so with a fixed instant the test can work out the
// expected `x-amz-date` for itself.
constexpr std::int64_t kSomeMillis = 1'797'000'000'000;

// Describes the bucket at the test's own loopback endpoint, with no prefix set. Passing another
// `secret` yields requests that the bucket can't verify, since it was built with `kSecret`.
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
  // Camel-case keys are accepted beside the snake-case ones used elsewhere, and the unknown `note`
  // is ignored.
  const auto camel = ok(parse_r2_local_config(
      R"({"accountId":" a ","accessKeyId":"k","secretAccessKey":"s","bucket":"b","publicUrl":"https://p/ / ",
          "prefix":" /x\\y/ ","endpoint":"  ","note":"ignored"})",
      path));
  EXPECT_EQ(camel.account_id, "a");
  EXPECT_EQ(camel.public_url, "https://p/ ");
  EXPECT_EQ(camel.prefix, "x/y");
  // A blank endpoint counts as none given.
  EXPECT_FALSE(camel.endpoint.has_value());

  // Slashes at the ends are stripped before backslashes are turned into slashes. That is why
  // `\a\b\` keeps its outer separators and comes out as `/a/b/`, while `///` has nothing left and
  // counts as no prefix.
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
  // Both spellings of a key are one field, so giving the two together is a duplicate. A key that
  // is absent gives a parse error that names it, whereas a value that is empty after trimming,
  // like the public URL ` / `, gives the separate "incomplete" error.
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
  // Just the start is compared, because the rest is the description of the syntax error itself.
  EXPECT_TRUE(error_of(parse_r2_local_config("{} x", path)).starts_with(failed));
}

// A URL parser folds dot segments: `/media/../otherbucket/k` would turn into `/otherbucket/k`, an
// object in another bucket. Such values are therefore refused while the configuration is read,
// before a URL is built from them.
TEST(R2Config, BucketAndPrefixSegmentsThatWouldMoveAnObjectAreRefused) {
  const std::filesystem::path path = "/x/r2.local.json";
  const auto config_text = [](std::string_view bucket, std::string_view prefix) {
    return R"({"account_id":"a","access_key_id":"k","secret_access_key":"s","bucket":")" + std::string(bucket) +
           R"(","public_url":"https://p","prefix":")" + std::string(prefix) + R"("})";
  };
  const std::string refused = "解析 R2 配置失败：/x/r2.local.json：invalid value for `";
  const std::string reason = "`: a path segment is empty, \".\" or \"..\"";
  // `key` is the field the error must name. The bucket `/` is refused because splitting it at the
  // slash leaves empty segments.
  const struct {
    std::string_view bucket;
    std::string_view prefix;
    std::string_view key;
  } cases[] = {
      {"media", "../otherbucket", "prefix"}, {"media", "a//b", "prefix"}, {"media", "./x", "prefix"},
      {"media", "x/..", "prefix"},           {"..", "p", "bucket"},       {"a/../b", "p", "bucket"},
      {"/", "p", "bucket"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse_r2_local_config(config_text(c.bucket, c.prefix), path)), refused + std::string(c.key) + reason)
        << c.bucket << " " << c.prefix;
  }
  // Characters that are URL syntax elsewhere are plain data in a segment.
  for (const std::string_view prefix : {"q?x=1#frag", "a%20b", "x/y z"}) {
    // The prefix is kept as written: `%20` is not decoded and `?` or `#` cuts nothing off.
    // Escaping is left to the moment a URL is made.
    EXPECT_EQ(ok(parse_r2_local_config(config_text("media", prefix), path)).prefix, std::string(prefix));
  }
}

TEST(R2Config, CandidatesAreSearchedInOrderAndTheFirstFileWins) {
  test::FakeCloud cloud;
  auto app = cloud.make_app(test::registry_of({&bind_cloud_upload_commands}));
  test::TempDir work;
  // The candidates depend on the working folder, which belongs to the whole process. It is pointed
  // at an empty temporary folder so that no real configuration is found, and put back at the end
  // of the test.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(work.path());

  const auto candidates = r2_config_candidates(app->handle());
  // The data folder's place is its secrets folder.
  EXPECT_EQ(candidates.front(), cloud.app_data_dir() / "private" / "r2.local.json");
  EXPECT_EQ(candidates.back(), work.path() / "desktop" / "r2.local.json");
  // A set drops repeats, so equal sizes mean that no path is listed twice.
  const std::set<std::filesystem::path> distinct(candidates.begin(), candidates.end());
  EXPECT_EQ(distinct.size(), candidates.size());

  const std::string missing = error_of(load_r2_local_config(app->handle()));
  // The data folder's own file is named ahead of the first candidate, since a file placed there is
  // picked up as well.
  EXPECT_TRUE(missing.starts_with("没有找到 r2.local.json。已检查：" + (cloud.app_data_dir() / "r2.local.json").string() +
                                  "；" + candidates.front().string() + "；"))
      << missing;
  EXPECT_TRUE(missing.ends_with("；" + candidates.back().string())) << missing;

  // A folder of that name is passed over; the working folder's file is used.
  std::filesystem::create_directories(cloud.app_data_dir() / "private" / "r2.local.json");
  test::write_text(work / "r2.local.json",
                   R"({"account_id":"a","access_key_id":"k","secret_access_key":"s","bucket":"cwd","public_url":"p"})");
  // `cwd` can come only from the file just written, which shows that the search went on past the
  // folder.
  EXPECT_EQ(ok(load_r2_local_config(app->handle())).bucket, "cwd");
  // An earlier file wins even when it is incomplete; one the user placed in
  // the data folder itself is moved into the secrets folder first.
  std::filesystem::remove(cloud.app_data_dir() / "private" / "r2.local.json");
  test::write_text(cloud.app_data_dir() / "r2.local.json",
                   R"({"account_id":"a","access_key_id":"k","secret_access_key":"s","bucket":"","public_url":"p"})");
  // The empty bucket name makes this file incomplete, and the complete file in the working folder
  // is still not used instead. The path in the error is the secrets folder's, so the move took
  // place before the file was read.
  EXPECT_EQ(error_of(load_r2_local_config(app->handle())), "R2 配置不完整：" + candidates.front().string());
  EXPECT_FALSE(std::filesystem::exists(cloud.app_data_dir() / "r2.local.json"));
  std::filesystem::current_path(previous);
}

// The signature covers host and path, so both must have the form that is really sent. Host names
// become lower case, and a port goes when it is the scheme's default (443 for https, 80 for http)
// but stays otherwise, as 8443 does. Dot segments are folded, so `/base/b/./x/../k` gives
// `/base/b/k`, and the fragment is dropped.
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
  // The query is kept apart from the path, which lets `sign_r2_request` refuse an endpoint that
  // has one.
  EXPECT_EQ(ok(parse_bucket_url("https://h/b/k?x=1")).query, "x=1");
}

TEST(SignR2Request, TheBucketAcceptsWhatItCanSignAgainAndRefusesAWrongSecret) {
  test::FakeBucket bucket{std::string(kKeyId), std::string(kSecret)};
  auto client = ok(net::build_direct_http_client(std::chrono::seconds(10)));
  const auto png = test::tiny_png();

  // The slash at the start of the key is not doubled: the target is `/media/a%20b.png`, and the
  // later DELETE without that slash reaches the same object.
  ok(sign_r2_request(*client, config_for(bucket), "PUT", "/a b.png", png, "image/png", kSomeMillis));
  ASSERT_EQ(bucket.requests().size(), 1u);
  const auto put = bucket.requests().at(0);
  EXPECT_EQ(put.target, "/media/a%20b.png");
  EXPECT_EQ(*put.header("content-type"), "image/png");
  EXPECT_EQ(*put.header("x-amz-date"), cloud::sigv4_timestamp(kSomeMillis));
  // The region is `auto` and the service `s3`. Content-Type is sent but is not among the signed
  // headers.
  EXPECT_TRUE(put.header("authorization")->find("/auto/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;"
                                                "x-amz-date, Signature=") != std::string::npos);
  EXPECT_EQ(put.header("authorization")->find(kSecret), std::string::npos);
  EXPECT_EQ(bucket.objects().at("/media/a b.png").size(), png.size());

  ok(sign_r2_request(*client, config_for(bucket), "DELETE", "a b.png", {}, std::nullopt, kSomeMillis));
  const auto removal = bucket.requests().at(1);
  // With no body, the payload hash is that of the empty string.
  EXPECT_EQ(*removal.header("x-amz-content-sha256"), cloud::sha256_hex(""));
  // A DELETE carries no body and so no Content-Type or Content-Length.
  EXPECT_EQ(removal.header("content-type"), nullptr);
  EXPECT_EQ(removal.header("content-length"), nullptr);
  EXPECT_TRUE(bucket.objects().empty());

  EXPECT_EQ(error_of(sign_r2_request(*client, config_for(bucket, "wrong"), "PUT", "k.png", png, "image/png",
                                     kSomeMillis)),
            "R2 请求失败，HTTP 403 Forbidden：<Error><Code>SignatureDoesNotMatch</Code></Error>");
  // One refusal so far, from the wrong secret. The count must still be 1 after the last request of
  // this test, which proves that its signature was accepted.
  EXPECT_EQ(bucket.refused(), 1u);

  // A base path after the host stands in the signed path too.
  auto with_path = config_for(bucket);
  // The closing slash must not be doubled when bucket and key are appended: `/base/` gives
  // `/base/media/k.png`.
  with_path.endpoint = bucket.endpoint() + "/base/";
  ok(sign_r2_request(*client, with_path, "PUT", "k.png", png, std::nullopt, kSomeMillis));
  EXPECT_EQ(bucket.requests().back().target, "/base/media/k.png");
  EXPECT_EQ(bucket.refused(), 1u);
}

// The bucket's verifier is code of the test's own: it must reproduce the
// published suite before its verdicts on our requests mean anything.
TEST(FakeBucketVerifier, ReproducesPublishedSuiteSignatures) {
  // Builds a GET with the two headers that every suite case signs. `path` and `target` are equal
  // because there is no query, and `extra` is appended in the given order.
  const auto suite_request = [](std::string path, test::TestHeaders extra) {
    test::RecordedRequest request;
    request.method = "GET";
    request.path = request.target = std::move(path);
    request.headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
    request.headers.insert(request.headers.end(), extra.begin(), extra.end());
    return request;
  };
  const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  // Region and service differ from the `auto/s3` of the bucket's own requests, so the verifier has
  // to take the scope as an argument.
  const std::string scope = "20150830/us-east-1/service/aws4_request";
  // Signature Version 4 wants the signed header names in lower case and sorted, which puts
  // `my-header1` between the other two.
  const std::vector<std::string> host_date{"host", "x-amz-date"};
  const std::vector<std::string> with_header{"host", "my-header1", "x-amz-date"};
  EXPECT_EQ(test::FakeBucket::signature_of(suite_request("/", {}), secret, host_date, scope, "20150830T123600Z"),
            "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  EXPECT_EQ(test::FakeBucket::signature_of(suite_request("/%E1%88%B4", {}), secret, host_date, scope,
                                           "20150830T123600Z"),
            "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85");
  // A header sent three times is listed once among the signed names, and its values are joined
  // with commas in the order sent: `value2,value2,value1`. Sorting them or dropping repeats would
  // change the signature.
  EXPECT_EQ(test::FakeBucket::signature_of(
                suite_request("/", {{"My-Header1", "value2"}, {"My-Header1", "value2"}, {"My-Header1", "value1"}}),
                secret, with_header, scope, "20150830T123600Z"),
            "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea");
}

// Keys holding the characters URL parsers leave alone but S3-style stores
// encode when they check a signature: sent and signed in the store's form.
TEST(SignR2Request, KeysWithReservedCharactersAreSignedAsStoresCheckThem) {
  test::FakeBucket bucket{std::string(kKeyId), std::string(kSecret)};
  auto client = ok(net::build_direct_http_client(std::chrono::seconds(10)));
  const auto png = test::tiny_png();
  std::vector<std::string> keys;
  // One key for each character, so a failure names the character at fault. The key added after the
  // loop mixes them all with blanks and a folder.
  for (const char c : std::string_view("+=@!(),;:$'*&")) keys.push_back(std::string("k") + c + ".png");
  keys.push_back("renders/all +=@!(),;:$'*& of them.png");
  for (const auto& key : keys) {
    ok(sign_r2_request(*client, config_for(bucket), "PUT", key, png, "image/png", kSomeMillis));
    // The bucket files objects under the decoded name, so finding the original key shows that the
    // encoding can be undone without loss.
    EXPECT_EQ(bucket.objects().count("/media/" + key), 1u) << key;
  }
  EXPECT_EQ(bucket.requests().at(0).target, "/media/k%2B.png");
  // The slash is the one reserved character left as it is, because it separates segments.
  EXPECT_EQ(bucket.requests().back().target,
            "/media/renders/all%20%2B%3D%40%21%28%29%2C%3B%3A%24%27%2A%26%20of%20them.png");
  // A DELETE must encode the key exactly as the PUT did, or it would name another object and leave
  // the first one behind.
  for (const auto& key : keys) ok(sign_r2_request(*client, config_for(bucket), "DELETE", key, {}, std::nullopt, kSomeMillis));
  EXPECT_TRUE(bucket.objects().empty());
  EXPECT_EQ(bucket.refused(), 0u);

  // The service address's own path is written the same way.
  auto with_path = config_for(bucket);
  with_path.endpoint = bucket.endpoint() + "/base(1)/";
  ok(sign_r2_request(*client, with_path, "PUT", "k.png", png, std::nullopt, kSomeMillis));
  EXPECT_EQ(bucket.requests().back().target, "/base%281%29/media/k.png");
  EXPECT_EQ(bucket.refused(), 0u);
}

TEST(SignR2Request, FailuresComeInTheirOrder) {
  test::FakeBucket bucket{std::string(kKeyId), std::string(kSecret)};
  auto client = ok(net::build_direct_http_client(std::chrono::seconds(10)));
  // An endpoint without a scheme is no absolute URL, so parsing fails before anything else is
  // looked at.
  auto no_scheme = config_for(bucket);
  no_scheme.endpoint = "bucket.example.com";
  EXPECT_TRUE(error_of(sign_r2_request(*client, no_scheme, "PUT", "k", {}, std::nullopt, kSomeMillis))
                  .starts_with("R2 URL 无效："));
  auto no_host = config_for(bucket);
  // This parses as a URL but has no host. The method `put` is wrong as well, and the host error
  // winning shows that the host is checked first.
  no_host.endpoint = "mailto:someone";
  EXPECT_EQ(error_of(sign_r2_request(*client, no_host, "put", "k", {}, std::nullopt, kSomeMillis)), "R2 URL 缺少 host");
  EXPECT_EQ(error_of(sign_r2_request(*client, config_for(bucket), "put", "k", {}, std::nullopt, kSomeMillis)),
            "不支持的 R2 请求方法：put");
  auto with_query = config_for(bucket);
  // A query in the endpoint is reported as an invalid URL.
  with_query.endpoint = bucket.endpoint() + "/base?x=1";
  EXPECT_TRUE(error_of(sign_r2_request(*client, with_query, "PUT", "k", {}, std::nullopt, kSomeMillis))
                  .starts_with("R2 URL 无效："));
  // Keys follow the same segment rule as the configured bucket and prefix: parent, empty and dot
  // segments are refused, not folded.
  for (const std::string_view key : {"a/../k", "a//k", "."}) {
    EXPECT_TRUE(error_of(sign_r2_request(*client, config_for(bucket), "PUT", key, {}, std::nullopt, kSomeMillis))
                    .starts_with("R2 URL 无效："))
        << key;
  }
  bucket.script([](const test::RecordedRequest&) { return test::ScriptedResponse{404, {}, "", {}, {}}; });
  // Deleting an object that is not there is an error too. The text ends at the colon because the
  // scripted body is empty.
  EXPECT_EQ(error_of(sign_r2_request(*client, config_for(bucket), "DELETE", "k", {}, std::nullopt, kSomeMillis)),
            "R2 请求失败，HTTP 404 Not Found：");
  // Just the scripted 404 reached the bucket; the failures before it were found without sending
  // anything.
  EXPECT_EQ(bucket.requests().size(), 1u);
}

// A source of random bytes that repeats itself, as two clock-made tags within
// one millisecond would.
class RepeatingRandom final : public core::Random {
 public:
  // Calls 1 to 16 fill the buffer with the byte 7, call 17 with 17 and call 18 with 18. A caller
  // that draws again on a clash therefore meets the same bytes many times but gets new ones in the
  // end.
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
  // The first name is still pending, neither completed nor taken, and must already block the
  // repeated bytes. Checking finished shares alone would hand out the same name twice.
  const std::string second = ok(registry.reserve_share_id(random));
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("r2_"));
  // `r2_` and five more characters.
  EXPECT_EQ(first.size(), 8u);
  // A share still being made is not handed to a delete.
  EXPECT_FALSE(ok(registry.take(first)).has_value());
  // Completing the share is what makes it available to `take`; an empty one is enough here.
  ok(registry.complete(first, {}));
  EXPECT_TRUE(ok(registry.take(first)).has_value());
  // From here on the registry acts as if its lock had failed, and both calls must report that as
  // an error.
  registry.poison_for_test();
  EXPECT_EQ(error_of(registry.reserve_share_id(random)), "R2 临时分享状态锁定失败");
  EXPECT_EQ(error_of(registry.take(second)), "R2 临时分享状态锁定失败");
}

// Joins an app holding the upload commands with a loopback bucket through a configuration file, so
// the tests go the whole way from command to stored object. Each test gets fresh servers and a
// fresh file.
class BucketLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = cloud_.make_app(test::registry_of({&bind_cloud_upload_commands}));
    // In JSON the prefix reads `\renders/`. Stripping the closing slash and turning the backslash
    // leaves `/renders`, yet keys and links must show a single slash before `renders`.
    write_config("media", std::string(kSecret), R"("prefix":"\\renders/",)");
  }
  // Writes into the data folder itself, from where loading moves the file into the secrets folder,
  // so a second call replaces the configuration. `extra` is pasted in front of `endpoint` and must
  // therefore end with a comma when it is not empty.
  void write_config(std::string_view bucket_name, std::string secret, std::string_view extra = "") {
    test::write_text(cloud_.app_data_dir() / "r2.local.json",
                     R"({"account_id":"acct","access_key_id":")" + std::string(kKeyId) +
                         R"(","secret_access_key":")" + secret + R"(","bucket":")" + std::string(bucket_name) +
                         R"(","public_url":"https://pub.example/",)" + std::string(extra) + R"("endpoint":")" +
                         bucket_.endpoint() + R"("})");
  }
  // Counts requests received, including those a script answers with an error.
  std::size_t count(std::string_view method) const {
    std::size_t n = 0;
    for (const auto& request : bucket_.requests()) n += request.method == method ? 1 : 0;
    return n;
  }

  test::FakeCloud cloud_;
  test::FakeBucket bucket_{std::string(kKeyId), std::string(kSecret)};
  // Declared after the two servers, so it is destroyed before them and never outlives what it
  // talks to.
  std::unique_ptr<test::TestApp> app_;
  const std::string png_ = test::data_url("image/png", test::tiny_png());
};

TEST_F(BucketLinks, ThirteenImagesGetLinksAndOneDeleteRemovesThemAll) {
  // One source more than the 13 that get links; the fourteenth is left out without an error.
  const Json args = {{"sources", std::vector<std::string>(14, png_)}};
  const Json answer = app_->call_ok("create_r2_public_image_urls", args);
  const std::string share_id = answer.at("shareId").get<std::string>();
  ASSERT_TRUE(share_id.starts_with("r2_")) << share_id;
  // Without `r2_`, the share id is the stem of the object names. A letter follows for the
  // position, `a` for the first up to `m` for the thirteenth.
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
  // Had the deletes been signed with the new secret, the bucket would have refused them.
  EXPECT_EQ(bucket_.refused(), 0u);
  EXPECT_TRUE(app_->call_ok("delete_r2_public_image_urls", {{"shareId", share_id}}).is_null());
  EXPECT_TRUE(app_->call_ok("delete_r2_public_image_urls", {{"shareId", "r2_never"}}).is_null());
  // 13 uploads and 13 deletes. Repeating a delete, or naming a share that never existed, succeeds
  // without sending anything.
  EXPECT_EQ(bucket_.requests().size(), 26u);
}

// A prefix is data: it never moves an object to another name or bucket, and
// the links name exactly the objects stored.
TEST_F(BucketLinks, HostilePrefixesStayPartOfTheObjectKey) {
  // The link must escape what the key holds as plain text. For `a%20b` the percent sign itself
  // becomes `%25`, giving `a%2520b`, which decodes once to the stored name; an unescaped `?` or
  // `#` would cut the link's path short.
  const struct {
    std::string_view prefix;   // as written in r2.local.json (JSON text)
    std::string_view key;      // the stored key's prefix
    std::string_view in_link;  // how the link writes it
  } cases[] = {
      {"q?x=1#frag", "q?x=1#frag", "q%3Fx%3D1%23frag"},
      {"a%20b", "a%20b", "a%2520b"},
      {"one/two", "one/two", "one/two"},
  };
  for (const auto& c : cases) {
    write_config("media", std::string(kSecret), R"("prefix":")" + std::string(c.prefix) + R"(",)");
    const Json answer = app_->call_ok("create_r2_public_image_urls", {{"sources", {png_, png_}}});
    const std::string name = answer.at("shareId").get<std::string>().substr(3);
    for (const std::string letter : {"a", "b"}) {
      EXPECT_EQ(bucket_.objects().count("/media/" + std::string(c.key) + "/" + name + letter + ".png"), 1u)
          << c.prefix;
    }
    EXPECT_EQ(answer.at("urls").at(1), "https://pub.example/" + std::string(c.in_link) + "/" + name + "b.png");
    EXPECT_TRUE(app_->call_ok("delete_r2_public_image_urls", {{"shareId", answer.at("shareId")}}).is_null());
    EXPECT_TRUE(bucket_.objects().empty()) << c.prefix;
  }
  EXPECT_EQ(bucket_.refused(), 0u);

  write_config("media", std::string(kSecret), R"("prefix":"../otherbucket",)");
  EXPECT_EQ(app_->call_error("create_r2_public_image_urls", {{"sources", {png_}}}),
            "解析 R2 配置失败：" + (cloud_.app_data_dir() / "private" / "r2.local.json").string() +
                "：invalid value for `prefix`: a path segment is empty, \".\" or \"..\"");
  // Three prefixes with two images each, uploaded and deleted, make 12 requests.
  EXPECT_EQ(bucket_.requests().size(), 12u) << "the refused configuration sends nothing";
}

TEST_F(BucketLinks, AFailedSourceOrUploadRollsTheCallBack) {
  test::TempDir dir;
  const std::string missing = (dir / "missing.png").string();
  EXPECT_EQ(app_->call_error("create_r2_public_image_urls", {{"sources", {png_, missing, png_}}}),
            kNotLocalReferenceText);
  // Sources are handled in turn: the first is uploaded before the second turns out to be missing,
  // and is then deleted again. The third is never reached.
  EXPECT_EQ(count("PUT"), 1u);
  EXPECT_EQ(count("DELETE"), 1u);
  EXPECT_TRUE(bucket_.objects().empty());

  int puts = 0;
  bucket_.script([&puts](const test::RecordedRequest& request) -> std::optional<test::ScriptedResponse> {
    // The third upload of this call is refused; returning nothing leaves the other requests to the
    // bucket itself.
    if (request.method == "PUT" && ++puts == 3) return test::ScriptedResponse{403, {}, "denied", {}, {}};
    return std::nullopt;
  });
  EXPECT_EQ(app_->call_error("create_r2_public_image_urls", {{"sources", {png_, png_, png_, png_}}}),
            "R2 请求失败，HTTP 403 Forbidden：denied");
  // One upload from the first call and three from this one, as the fourth image is not tried. The
  // deletes are one and two, because the refused image left no object to remove.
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
  // A failed delete doesn't stop the others: all three are tried, and the error carries the text
  // of the third.
  EXPECT_EQ(app_->call_error("delete_r2_public_image_urls", {{"shareId", answer.at("shareId")}}),
            "R2 临时参考图清理失败：R2 请求失败，HTTP 500 Internal Server Error：failure 3");
  // The share left the registry when the first delete took it, even though that delete failed. A
  // second call finds nothing to do, and the count stays at 3.
  EXPECT_TRUE(app_->call_ok("delete_r2_public_image_urls", {{"shareId", answer.at("shareId")}}).is_null());
  EXPECT_EQ(deletes, 3);
}

TEST_F(BucketLinks, SharesMadeTogetherNeverShareAnObjectName) {
  std::vector<std::future<Json>> calls;
  for (int i = 0; i < 6; ++i) {
    // `std::launch::async` makes the calls run on threads of their own; with the default policy
    // they could be put off until `get()` and run one after another.
    calls.push_back(std::async(std::launch::async, [this] {
      return app_->call_ok("create_r2_public_image_urls", {{"sources", {png_, png_}}});
    }));
  }
  std::set<std::string> ids;
  for (auto& call : calls) ids.insert(call.get().at("shareId").get<std::string>());
  // A set drops repeats, so six entries mean six different ids. Likewise, two shares with a common
  // object name would overwrite each other and leave fewer than 12 objects.
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(bucket_.objects().size(), 12u);
}

}  // namespace
}  // namespace velmora::cloud_uploads
