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
