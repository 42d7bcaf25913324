// The failure vocabulary: texts of error answers, the word filter, and the
// classification of transport errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cloud/failure_text.hpp"
#include "cloud/transport_error.hpp"

namespace velmora::cloud {
namespace {

// The code before the colon and the text after it are chosen separately. A parsed body supplies
// both, but a code with a fixed text keeps that text: rate_limit_exceeded drops the server's "slow
// down". Without a parsed code the prefix is cloud_request_failed, and without a parsed message
// the body is summarised behind the HTTP status. A missing message and an empty one differ:
// odd_code alone quotes the body, while odd_code with "" gives "odd_code: " and nothing more.
TEST(CloudErrorFromAnswer, FollowsTheServerBodyOrSummarisesIt) {
  struct Case {
    long status;
    std::string body;
    std::string expected;
  };
  // Longer than the summary allows: the row that uses it expects exactly 500 of the 800 letters,
  // with no mark for the cut.
  const std::string eight_hundred(800, 'x');
  const Case cases[] = {
      {429, R"({"error":"rate_limit_exceeded","message":"slow down"})", "rate_limit_exceeded: 请求过于频繁，请稍后再试"},
      {400, R"({"error":"quota_gone","message":"本月额度已用完"})", "quota_gone: 本月额度已用完"},
      {500, R"({"message":"内部错误"})", "cloud_request_failed: 内部错误"},
      {502, "<html><body>Bad gateway</body></html>",
       "cloud_request_failed: 云端请求失败（HTTP 502）：代理服务器返回了非 JSON 错误"},
      {502, "  <https://gateway.example/x> down", "cloud_request_failed: 云端请求失败（HTTP 502）：代理服务器返回了非 JSON 错误"},
      {503, "", "cloud_request_failed: 云端请求失败（HTTP 503）：服务器没有返回错误正文"},
      {503, " \r\n\t ", "cloud_request_failed: 云端请求失败（HTTP 503）：服务器没有返回错误正文"},
      {401, "denied for https://api.example.com/v1?x=1 because access_token=abc expired",
       "cloud_request_failed: 云端请求失败（HTTP 401）：denied for [已隐藏] because [已隐藏] expired"},
      {500, "line one\r\nline\ttwo\n\nthree", "cloud_request_failed: 云端请求失败（HTTP 500）：line one line two three"},
      {500, eight_hundred, "cloud_request_failed: 云端请求失败（HTTP 500）：" + std::string(500, 'x')},
      {409, R"({"error":"odd_code"})", R"(odd_code: 云端请求失败（HTTP 409）：{"error":"odd_code"})"},
      {409, R"({"error":"odd_code","message":""})", "odd_code: "},
      // A body that is not a CloudApiError counts as none: repeated key, non-text value, trailing text.
      {500, R"({"error":"a","error":"b"})", R"(cloud_request_failed: 云端请求失败（HTTP 500）：{"error":"a","error":"b"})"},
      {500, R"({"error":5})", R"(cloud_request_failed: 云端请求失败（HTTP 500）：{"error":5})"},
      {500, R"({"message":"m"} x)", R"(cloud_request_failed: 云端请求失败（HTTP 500）：{"message":"m"} x)"},
      {500, R"({"error":null,"message":null,"other":1})",
       R"(cloud_request_failed: 云端请求失败（HTTP 500）：{"error":null,"message":null,"other":1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cloud_error_from_answer(c.status, c.body), c.expected) << c.body;
  }
}

// Fixed texts are found by an exact, case-sensitive comparison of the whole code. Account_Disabled
// differs from a known code in case alone, yet it gets the caller's text "x" and keeps its own
// spelling in front of the colon.
TEST(CloudErrorFromAnswer, FixedTextsMatchOnlyTheWholeCode) {
  EXPECT_EQ(cloud_error_message("account_disabled", "x"), "account_disabled: 当前账户已被停用，请联系管理员");
  EXPECT_EQ(cloud_error_message("Account_Disabled", "x"), "Account_Disabled: x");
  EXPECT_EQ(cloud_error_message("invalid_email_code_2", "x"), "invalid_email_code_2: x");
}

// Redaction works word by word: a word that matches is replaced whole, not just its secret part.
// The second argument of redact_text is the token that was sent, which is hidden wherever it turns
// up.
TEST(RedactText, HidesSecretsBearerValuesAndTheTokenSent) {
  EXPECT_EQ(redact_log_secrets("X-Api_Key=1"), "[已隐藏]");
  // The marker is enough by itself, so a header name with no value behind it is hidden too. The
  // neighbouring rows show that letter case does not matter.
  EXPECT_EQ(redact_log_secrets("Authorization:"), "[已隐藏]");
  EXPECT_EQ(redact_log_secrets("HTTP://host"), "[已隐藏]");
  EXPECT_EQ(redact_log_secrets("Plain"), "Plain");
  // The token "zzz" does not occur in this text, so the word after Bearer is hidden because of its
  // position. Bearer itself stays readable.
  EXPECT_EQ(redact_text("got Bearer abc.def for user", "zzz"), "got Bearer [已隐藏] for user");
  // Nothing here announces a secret; the word goes because it contains the token sent. The "echo:"
  // before it and the "!" after it disappear with it.
  EXPECT_EQ(redact_text("echo:s3cr3t-value! done", "s3cr3t-value"), "[已隐藏] done");
  EXPECT_EQ(redact_text("a\u3000b"), "a b") << "ideographic space splits words";
  EXPECT_EQ(describe_cloud_network_error(401, "bad Bearer abc", "abc"), "云端请求失败（HTTP 401）：bad Bearer [已隐藏]");
}

// The flag selects the code in front: false gives cloud_unavailable, true gives
// music_not_submitted, which tells the front end that no submission went out.
TEST(TransportFailureText, NamesCodeMethodAndCategory) {
  EXPECT_EQ(transport_failure_message(false, "POST", category_text(CloudTransportCategory::connect)),
            "cloud_unavailable: POST 无法建立连接；凭证和请求地址已隐藏");
  // The reason need not come from a category; a failed initialisation brings its own text into the
  // same sentence.
  EXPECT_EQ(transport_failure_message(true, "POST", kInitializationText),
            "music_not_submitted: POST 网络连接初始化失败；凭证和请求地址已隐藏");
}

// The loop casts plain numbers, so the two exceptions, 1 and 8, depend on the numeric values of
// the enumerators. After adding or reordering categories, check the upper bound and both numbers
// again.
TEST(CategoryAllowsRetry, EveryCategoryButTlsAndBuilder) {
  for (int number = 0; number <= 10; ++number) {
    const auto category = static_cast<CloudTransportCategory>(number);
    EXPECT_EQ(category_allows_retry(category), number != 1 && number != 8) << category_name(category);
  }
}

// Both codes default to zero, which stands for "none": such a row can be classified by its stage
// and message alone.
net::HttpError error_of(net::NetworkStage stage, std::string message, int os_errno = 0, int curl_code = 0) {
  net::HttpError error;
  error.stage = stage;
  error.message = std::move(message);
  error.os_errno = os_errno;
  error.curl_code = curl_code;
  return error;
}

// Many rows carry hints for two categories, so the order of the tests decides. The first row
// mentions a reset and tls but stays builder because of its stage; ECONNRESET beside "tls alert"
// gives connection_reset. Moving a test in the classifier can break a row whose own rule is
// unchanged.
TEST(ClassifyTransportError, FollowsTheTestsInOrder) {
  using S = net::NetworkStage;
  using C = CloudTransportCategory;
  struct Case {
    net::HttpError error;
    // Decides the refused pair near the end of the table: the same ECONNREFUSED error is
    // proxy_connect with true and connect with false.
    bool proxy_route;
    C expected;
    const char* why;
  };
  const Case cases[] = {
      {error_of(S::build_request, "builder error: connection reset tls"), false, C::builder, "builder whatever its text"},
      {error_of(S::timeout, "operation timed out while connecting"), true, C::timeout, "timeout before connect tests"},
      {error_of(S::other, "weird", ETIMEDOUT), false, C::timeout, "a TimedOut I/O error is a time-out"},
      {error_of(S::send_request, "tls alert", ECONNRESET), false, C::connection_reset, "reset wins over tls"},
      {error_of(S::send_request, "error: connection was reset", 0), false, C::connection_reset, "by text"},
      {error_of(S::send_request, "pipe", EPIPE), false, C::connection_reset, "broken pipe"},
      {error_of(S::send_request, "server returned nothing", 0, 52), false, C::connection_closed, "end of file"},
      {error_of(S::body, "incomplete message", 0), false, C::connection_closed, "by text"},
      {error_of(S::connect, "TLS handshake failed"), false, C::tls, "tls text"},
      {error_of(S::send_request, "error sending request"), false, C::request, "send stage"},
      {error_of(S::body, "error reading response body"), false, C::response_body, "body stage"},
      {error_of(S::other, "error following redirect"), false, C::network, "other kinds"},
      {error_of(S::connect, "connection failed: Connection refused", ECONNREFUSED), true, C::proxy_connect,
       "refused on the proxy route"},
      {error_of(S::connect, "connection failed: Connection refused", ECONNREFUSED), false, C::connect,
       "refused directly"},
      {error_of(S::connect, "name resolution failed: Couldn't resolve host name"), false, C::dns, "dns"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_transport_error(c.error, c.proxy_route), c.expected) << c.why;
  }
}

TEST(TransportFacts, ReportsTheFirstIoError) {
  // The message "x" carries no hint, so the facts below come from the stage and the errno.
  const auto refused = transport_facts(error_of(net::NetworkStage::connect, "x", ECONNREFUSED));
  // An assertion rather than an expectation, because the next lines dereference the optional.
  ASSERT_TRUE(refused.io_error);
  EXPECT_EQ(refused.io_error->kind, "ConnectionRefused");
  EXPECT_EQ(refused.io_error->os_code, ECONNREFUSED);
  EXPECT_TRUE(refused.is_connect);
  EXPECT_FALSE(refused.is_timeout);
  // With os_errno left at zero there is no I/O error to report, even though the send stage failed.
  EXPECT_FALSE(transport_facts(error_of(net::NetworkStage::send_request, "x")).io_error);
}

}  // namespace
}  // namespace velmora::cloud
