// The user's text for a failed request: category, cleaned causes, hidden addresses.
#include <gtest/gtest.h>

#include "net/network_error.hpp"

namespace velmora::net {
namespace {

HttpError error_with(NetworkStage stage, std::vector<std::string> causes) {
  HttpError error;
  error.stage = stage;
  error.causes = std::move(causes);
  error.message = "top-level text naming https://10.0.0.1/secret?token=1";
  return error;
}

TEST(ClassifyNetworkError, NamesTheStageAndHidesWhatIsPrivate) {
  EXPECT_EQ(classify_network_error(error_with(NetworkStage::timeout, {})), "超时错误（请求地址、凭证和请求内容已隐藏）");
  EXPECT_EQ(classify_network_error(error_with(NetworkStage::connect, {"connection   refused\tby peer"})),
            "连接/DNS/TLS/代理错误：connection refused by peer");
  EXPECT_EQ(classify_network_error(error_with(NetworkStage::other, {"bad HTTPS://10.0.0.1/x (x=https://a)"})),
            "网络错误：bad [请求地址已隐藏] [请求地址已隐藏]");
}

TEST(ClassifyNetworkError, EveryStageHasItsCategory) {
  const std::pair<NetworkStage, std::string> stages[] = {
      {NetworkStage::timeout, "超时"},         {NetworkStage::connect, "连接/DNS/TLS/代理"},
      {NetworkStage::build_request, "构造请求"}, {NetworkStage::send_request, "发送请求"},
      {NetworkStage::body, "传输响应体"},        {NetworkStage::decode, "解析响应"},
      {NetworkStage::other, "网络"}};
  for (const auto& [stage, text] : stages) {
    EXPECT_EQ(classify_network_error(error_with(stage, {"x"})), text + "错误：x");
  }
}

TEST(ClassifyNetworkError, KeepsAtMostFourDistinctNeighbouringCauses) {
  EXPECT_EQ(classify_network_error(error_with(NetworkStage::body, {"a", "a", "b", "a"})), "传输响应体错误：a；b；a");
  EXPECT_EQ(classify_network_error(error_with(NetworkStage::body, {"1", "2", "3", "4", "5", "6"})),
            "传输响应体错误：1；2；3；4");
  EXPECT_EQ(classify_network_error(error_with(NetworkStage::body, {" \t\x01\x7f ", "\xc2\x85", ""})),
            "传输响应体错误（请求地址、凭证和请求内容已隐藏）");
}

TEST(ClassifyNetworkError, CutsLongCausesAt240Characters) {
  std::string cause;
  for (int i = 0; i < 300; ++i) cause += i % 2 ? "界" : "a";
  const std::string shown = clean_network_cause(cause);
  std::string expected;
  for (int i = 0; i < 240; ++i) expected += i % 2 ? "界" : "a";
  EXPECT_EQ(shown, expected + "…");
  EXPECT_EQ(clean_network_cause(std::string(240, 'x')), std::string(240, 'x'));
}

}  // namespace
}  // namespace velmora::net
