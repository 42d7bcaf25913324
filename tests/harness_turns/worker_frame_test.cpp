// The form rules of a turn worker's frame lines, checked against the turn's
// request id and round: every refusal is the one out-of-order text, an
// error frame becomes its fixed user text.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "harness_turns/turn_frames.hpp"
#include "harness_turns/turn_texts.hpp"

namespace velmora::harness_turns {
namespace {

TEST(WorkerFrameLine, AcceptedFormsGiveTheSameFrame) {
  // The four lines are one frame in different spellings: object members in either order, the
  // positional array form, and an object with blanks and CRLF around it. Each must match the id
  // "r1" and round 3 passed below.
  for (const std::string line : {
           R"({"type":"done","requestId":"r1","round":3})",
           R"({"requestId":"r1","round":3,"type":"done"})",
           R"(["done","r1",3])",
           " \t{\"type\":\"done\",\"requestId\":\"r1\",\"round\":3}\r\n",
       }) {
    auto frame = check_worker_frame(line, "r1", 3);
    ASSERT_TRUE(frame) << line << ": " << frame.error();
    // get_if gives null for another frame kind, so the assertion can print the line at fault;
    // std::get would throw instead.
    const auto* done = std::get_if<DoneFrame>(&*frame);
    ASSERT_NE(done, nullptr) << line;
    EXPECT_EQ(done->round, 3u) << line;
  }
  // Round 0 is a valid round, and the slots must arrive in the order they were sent.
  auto provider = check_worker_frame(R"(["provider","r1",0,[0,1]])", "r1", 0);
  ASSERT_TRUE(provider) << provider.error();
  ASSERT_TRUE(std::holds_alternative<ProviderFrame>(*provider));
  EXPECT_EQ(std::get<ProviderFrame>(*provider).context_slots, (std::vector<std::uint64_t>{0, 1}));
  // 4294967295 is 2^32 - 1, the largest 32-bit round. The refused list below holds 4294967296, so
  // the two lines fix the bound from both sides.
  EXPECT_TRUE(check_worker_frame(R"({"type":"done","requestId":"r1","round":4294967295})", "r1", 4294967295u));
  EXPECT_TRUE(check_worker_frame(
      R"({"type":"local_tool_result","requestId":"r1","round":1,"callId":"c","output":"ok","isError":false})", "r1", 1));
}

TEST(WorkerFrameLine, FormBreachesAreOutOfOrder) {
  // These lines are checked against "r1" and round 1, so a form breach must keep those two values
  // where it has them; otherwise it would be refused for the wrong reason. The r2 and round 2
  // lines are well formed and fail by that mismatch alone. Blank lines are refused too, not
  // skipped.
  const std::string kRefused[] = {
      R"({"type":"done","requestId":"r1","round":1,"extra":0})",
      R"({"type":"done","requestId":"r1","round":1.0})",
      R"({"type":"done","requestId":"r1","round":1e0})",
      R"({"type":"done","requestId":"r1","round":-1})",
      R"({"type":"done","requestId":"r1","round":4294967296})",
      R"({"type":"done","requestId":"r1","round":"1"})",
      R"({"type":"done","requestId":"r1","round":null})",
      R"({"type":"Done","requestId":"r1","round":1})",
      R"({"requestId":"r1","round":1})",
      R"({"type":"done","type":"done","requestId":"r1","round":1})",
      R"({"type":"done","requestId":"r1"})",
      R"(["done","r1"])",
      R"(["done","r1",1,2])",
      R"([])",
      R"({"type":"local_tool_result","requestId":"r1","round":1,"output":"ok","isError":false})",
      R"({"type":"local_tool_result","requestId":"r1","round":1,"callId":"c","output":"ok","isError":0})",
      R"({"type":"local_tool_result","requestId":"r1","round":1,"callId":"c","output":"ok","isError":"false"})",
      R"({"type":"tool","requestId":"r1","round":1,"callId":"c","name":"n","arguments":{}})",
      R"({"type":"provider","requestId":"r1","round":1,"contextSlots":[-1]})",
      R"({"type":"error","requestId":"r1","error":"x","round":1})",
      R"({"type":"done","requestId":"r2","round":1})",
      R"({"type":"done","requestId":"r1","round":2})",
      "\n",
      "   ",
  };
  for (const auto& line : kRefused) {
    const auto frame = check_worker_frame(line, "r1", 1);
    ASSERT_FALSE(frame) << line;
    EXPECT_EQ(frame.error(), kOutOfOrderText) << line;
  }
}

TEST(WorkerFrameLine, ErrorFramesMapTheirCode) {
  // The last two cases differ from the third only by a small first letter and a trailing space.
  // Both get the general failure text, so codes must match exactly.
  const struct {
    std::string code;
    std::string text;
  } cases[] = {
      {"Missing desktop runtime module", "桌面对话组件缺少依赖文件，请修复安装或更新客户端。"},
      {"Invalid tool arguments JSON", "模型返回的工具参数格式有误，工具调用已停止。"},
      {"Turn time budget exceeded", "本轮已达到 60 分钟运行上限。"},
      {"turn time budget exceeded", std::string(kWorkerFailedText)},
      {"Turn time budget exceeded ", std::string(kWorkerFailedText)},
  };
  for (const auto& c : cases) {
    // Error frames carry no round, so the 7 passed below has nothing to match; only the request id
    // is compared.
    const core::Json frame{"error", "r1", c.code};
    // A well-formed error frame also comes back through error(), the same way as a refusal, so
    // only the text tells the two apart.
    EXPECT_EQ(check_worker_frame(frame.dump(), "r1", 7).error(), c.text) << c.code;
  }
  // An error frame for another request is out of order, not its code's text.
  EXPECT_EQ(check_worker_frame(R"(["error","r2","Turn time budget exceeded"])", "r1", 7).error(), kOutOfOrderText);
}

}  // namespace
}  // namespace velmora::harness_turns
