// parse_run_command: the strict check of a command run's arguments.
#include "harness/run_command.hpp"

#include <gtest/gtest.h>

namespace velmora::harness {
namespace {

const std::string kArgsText = "本机命令需要参数对象";
const std::string kMembersText = "run_command 仅接受 operation、command 和 timeoutMs";
const std::string kCommandText = "command 需要 1 至 4000 个字符的有效命令";
const std::string kTimeoutText = "timeoutMs 必须是 1 至 600000 之间的整数（毫秒）";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ParseRunCommand, ConvertsValidArgumentsUnchanged) {
  const struct {
    core::Json args;
    core::Json converted;
  } cases[] = {
      {{{"operation", "run_command"}, {"command", "dir"}}, {{"command", "dir"}, {"operation", "run"}}},
      {{{"command", " dir "}, {"timeoutMs", 1}}, {{"command", " dir "}, {"operation", "run"}, {"timeoutMs", 1}}},
      {{{"command", "ls"}, {"timeoutMs", 600'000}, {"operation", 7}},
       {{"command", "ls"}, {"operation", "run"}, {"timeoutMs", 600'000}}},
      {{{"command", repeat("a", 4000)}}, {{"command", repeat("a", 4000)}, {"operation", "run"}}},
      {{{"command", repeat("😀", 2000)}}, {{"command", repeat("😀", 2000)}, {"operation", "run"}}},
      {{{"command", repeat("汉", 4000)}}, {{"command", repeat("汉", 4000)}, {"operation", "run"}}},
  };
  for (const auto& c : cases) {
    const auto converted = parse_run_command(c.args);
    ASSERT_TRUE(converted.has_value()) << converted.error();
    EXPECT_EQ(converted->dump(), c.converted.dump());  // member order included
  }
}

TEST(ParseRunCommand, RefusesEverythingElseWithItsOwnText) {
  const struct {
    core::Json args;
    std::string error;
  } cases[] = {
      {core::Json::array(), kArgsText},
      {"dir", kArgsText},
      {{{"command", "dir"}, {"cwd", "/"}}, kMembersText},
      {{{"cwd", "/"}}, kMembersText},  // the member check comes first
      {core::Json::object(), kCommandText},
      {{{"command", ""}}, kCommandText},
      {{{"command", "   "}}, kCommandText},
      {{{"command", "\u3000\t"}}, kCommandText},
      {{{"command", 5}}, kCommandText},
      {{{"command", repeat("a", 4001)}}, kCommandText},
      {{{"command", repeat("😀", 2001)}}, kCommandText},
      {{{"command", "dir"}, {"timeoutMs", 0}}, kTimeoutText},
      {{{"command", "dir"}, {"timeoutMs", 600'001}}, kTimeoutText},
      {{{"command", "dir"}, {"timeoutMs", -5}}, kTimeoutText},
      {{{"command", "dir"}, {"timeoutMs", 1.5}}, kTimeoutText},
      {{{"command", "dir"}, {"timeoutMs", "1000"}}, kTimeoutText},
      {{{"command", "dir"}, {"timeoutMs", nullptr}}, kTimeoutText},
      {{{"command", "dir"}, {"timeoutMs", UINT64_MAX}}, kTimeoutText},
  };
  for (const auto& c : cases) {
    const auto converted = parse_run_command(c.args);
    EXPECT_FALSE(converted.has_value()) << c.args;
    if (!converted) {
      EXPECT_EQ(converted.error(), c.error) << c.args;
    }
  }
}

}  // namespace
}  // namespace velmora::harness
