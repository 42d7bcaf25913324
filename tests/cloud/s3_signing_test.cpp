// Signature Version 4 against the vectors AWS publishes.
#include "cloud/s3_signing.hpp"

#include <gtest/gtest.h>

namespace velmora::cloud {
namespace {

constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(SigV4, PublishedVectorsSignAlike) {
  const struct {
    std::string_view name;
    SigV4Request request;
    SigV4Credentials credentials;
    std::string_view canonical_hash;  // last line of the string to sign
    std::string_view signature;
  } cases[] = {
      {"get-vanilla (test suite)",
       {"GET", "/", "", {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}}, kEmptySha256,
        "20150830T123600Z"},
       {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service"},
       "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"post-vanilla (test suite)",
       {"POST", "/", "", {{"x-amz-date", "20150830T123600Z"}, {"host", "example.amazonaws.com"}}, kEmptySha256,
        "20150830T123600Z"},
       {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service"},
       "",
       "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
      {"S3 GET Object with a range (S3 examples)",
       {"GET",
        "/test.txt",
        "",
        {{"Host", "examplebucket.s3.amazonaws.com"},
         {"Range", "  bytes=0-9 "},
         {"x-amz-content-sha256", std::string(kEmptySha256)},
         {"x-amz-date", "20130524T000000Z"}},
        kEmptySha256,
        "20130524T000000Z"},
       {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3"},
       "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
  };
  for (const auto& c : cases) {
    const auto signed_request = sign_sigv4(c.request, c.credentials);
    EXPECT_EQ(signed_request.signature, c.signature) << c.name;
    if (!c.canonical_hash.empty()) {
      EXPECT_TRUE(signed_request.string_to_sign.ends_with(c.canonical_hash)) << c.name;
    }
  }
}

// The published test suite's requests on example.amazonaws.com, 2015-08-30
// 12:36:00Z. A folded (multi-line) header is the same name given once per
// line; a path is given as its segments and written by s3_object_path.
TEST(SigV4, PublishedSuiteRepeatedHeadersAndPathsSignAlike) {
  const SigV4Credentials suite{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service"};
  const std::vector<SigV4Header> base{{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
  const auto with = [&](std::vector<SigV4Header> extra) {
    extra.insert(extra.begin(), base.begin(), base.end());
    return extra;
  };
  const struct {
    std::string_view name;
    std::vector<std::string> segments;
    std::vector<SigV4Header> headers;
    std::string_view canonical_headers;
    std::string_view signature;
  } cases[] = {
      {"get-header-key-duplicate", {},
       with({{"My-Header1", "value2"}, {"My-Header1", "value2"}, {"My-Header1", "value1"}}),
       "host:example.amazonaws.com\nmy-header1:value2,value2,value1\nx-amz-date:20150830T123600Z\n",
       "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea"},
      {"get-header-value-multiline", {},
       with({{"My-Header1", "value1"}, {"My-Header1", "  value2"}, {"My-Header1", "     value3"}}),
       "host:example.amazonaws.com\nmy-header1:value1,value2,value3\nx-amz-date:20150830T123600Z\n",
       "ba17b383a53190154eb5fa66a1b836cc297cc0a3d70a5d00705980573d8ff790"},
      {"get-header-value-order", {},
       with({{"My-Header1", "value4"}, {"My-Header1", "value1"}, {"My-Header1", "value3"}, {"My-Header1", "value2"}}),
       "host:example.amazonaws.com\nmy-header1:value4,value1,value3,value2\nx-amz-date:20150830T123600Z\n",
       "08c7e5a9acfcfeb3ab6b2185e75ce8b1deb5e634ec47601a50643f830c755c01"},
      {"get-header-value-trim", {}, with({{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}),
       "host:example.amazonaws.com\nmy-header1:value1\nmy-header2:\"a b c\"\nx-amz-date:20150830T123600Z\n",
       "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
      {"get-unreserved", {"-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"}, base, "",
       "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f"},
      {"get-utf8", {"\xE1\x88\xB4"}, base, "", "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
      {"get-space", {"example space", ""}, base, "",
       "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
  };
  for (const auto& c : cases) {
    const std::string path = s3_object_path(c.segments);
    const auto signed_request =
        sign_sigv4({"GET", path, "", c.headers, kEmptySha256, "20150830T123600Z"}, suite);
    EXPECT_EQ(signed_request.signature, c.signature) << c.name << " " << signed_request.canonical_request;
    if (!c.canonical_headers.empty()) {
      EXPECT_NE(signed_request.canonical_request.find(c.canonical_headers), std::string::npos) << c.name;
      // Each name signed once.
      EXPECT_EQ(signed_request.signed_headers.find("my-header1;my-header1"), std::string::npos) << c.name;
    }
  }
}

TEST(S3ObjectPath, SegmentsAreDataAndDotOrEmptySegmentsAreRefused) {
  const std::vector<std::string> key{"q?x=1#frag", "a%20b", "+=@!(),;:$'*&", "a b~"};
  EXPECT_EQ(s3_object_path(key), "/q%3Fx%3D1%23frag/a%2520b/%2B%3D%40%21%28%29%2C%3B%3A%24%27%2A%26/a%20b~");
  EXPECT_EQ(s3_object_path({}), "/");
  EXPECT_EQ(object_key_segments("renders/q?x=1#frag/k.png"),
            (std::vector<std::string>{"renders", "q?x=1#frag", "k.png"}));
  for (const std::string_view refused : {"", "../otherbucket", "a/./b", "a//b", "a/", "/a", ".", "x/.."}) {
    EXPECT_FALSE(object_key_segments(refused)) << refused;
  }
  EXPECT_TRUE(object_key_segments("...")) << "three dots are a name";
}

TEST(SigV4, CanonicalRequestAndAuthorizationHaveTheDocumentedForm) {
  const auto signed_request =
      sign_sigv4({"GET", "/test.txt", "", {{"Range", "bytes=0-9"}, {"Host", "examplebucket.s3.amazonaws.com"}},
                  kEmptySha256, "20130524T000000Z"},
                 {"AKIAIOSFODNN7EXAMPLE", "secret", "us-east-1", "s3"});
  EXPECT_EQ(signed_request.canonical_request,
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n\nhost;range\n" +
                std::string(kEmptySha256));
  EXPECT_EQ(signed_request.credential_scope, "20130524/us-east-1/s3/aws4_request");
  EXPECT_TRUE(signed_request.authorization.starts_with(
      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
      "SignedHeaders=host;range, Signature="));
  EXPECT_EQ(signed_request.authorization.find("secret"), std::string::npos);
}

TEST(SigV4, SigningKeyOfTheDerivationExample) {
  EXPECT_EQ(core::to_hex_lower(sigv4_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1",
                                                 "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SigV4, TimestampIsCompactUtc) {
  EXPECT_EQ(sigv4_timestamp(1'369'353'600'000), "20130524T000000Z");
  EXPECT_EQ(sigv4_timestamp(1'440'938'160'999), "20150830T123600Z");
  EXPECT_EQ(sha256_hex(""), kEmptySha256);
}

}  // namespace
}  // namespace velmora::cloud
