// Declared tools, tool-call checks, blank text, size counting and steering
// message checks.
#include <gtest/gtest.h>

#include "harness_turns/steering.hpp"
#include "harness_turns/tool_checks.hpp"
#include "harness_turns/turn_sizes.hpp"
#include "harness_turns/turn_texts.hpp"

namespace velmora::harness_turns {
namespace {

using core::Json;

// Checks the validators that guard a turn: tool definitions, the calls in a model reply, blank
// text, JSON sizes and steering messages. Most tests walk a table whose rows hold a label, an
// input and the exact error text, with an empty string for acceptance, and the label is printed
// when a row fails. Limits are mostly tested by the last accepted value and the first refused one.
// The two small builders supply well-formed defaults, so that a row differs only in what it tests.
Json tool(Json name, Json type = "function") { return {{"type", type}, {"function", {{"name", name}}}}; }

TEST(TurnToolDefinitions, RefuseMalformedDuplicateAndMisplacedTools) {
  // Names that are strings but break a rule share this text; a name that is not a string at all
  // gets the shorter one in its own row.
  const std::string bad = "无效或重复的 Zandel 工具定义";
  const struct {
    const char* what;
    std::vector<Json> tools;
    // No value means that no usage context was given. That does not count as chat, so finish_task
    // is refused there too.
    std::optional<std::string> usage;
    std::string error;  // "" when accepted
  } cases[] = {
      {"two tools", {tool("a"), tool("b")}, "chat", ""},
      {"name is a number", {tool(3)}, "chat", "无效的 Zandel 工具定义"},
      {"not a function", {tool("a", "retrieval")}, "chat", bad},
      {"duplicate", {tool("a"), tool("a")}, "chat", bad},
      {"129 characters", {tool(std::string(129, 'x'))}, "chat", bad},
      {"128 characters", {tool(std::string(128, 'x'))}, "chat", ""},
      {"space in name", {tool("a b")}, "chat", bad},
      {"finish_task in chat", {tool("finish_task")}, "chat", ""},
      {"finish_task elsewhere", {tool("finish_task")}, "system_internal", bad},
      {"finish_task without context", {tool("finish_task")}, std::nullopt, bad},
  };
  for (const auto& c : cases) {
    auto names = validate_tool_definitions(c.tools, c.usage);
    // Acceptance is mapped to an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(names ? std::string() : names.error(), c.error) << c.what;
  }
}

// The default arguments are an empty JSON object, the smallest text that meets the argument rule,
// so rows about ids and names do not fail on arguments.
agent::AgentToolCall call(std::string id, std::string name, std::string arguments = "{}") {
  return {std::move(id), std::move(name), std::move(arguments)};
}

TEST(TurnToolCalls, EachReplyCallPassesIdNameArgumentAndFinishRules) {
  // finish_task is declared so that its rows fail on the finish rules and not as an undeclared
  // tool.
  const std::set<std::string> declared = {"look", "finish_task"};
  // One text covers each broken finish rule tested: a call after it, a key besides summary, and a
  // summary that is only a space and a zero-width character.
  const std::string finish = "finish_task 必须是本轮唯一且位于末尾的结束调用，并提供有效简报";
  // The undeclared name is repeated in the error only when it is well formed, so "other tool" with
  // its space is left out. The oversized row wraps the maximum number of bytes in 8 more, which
  // keeps the arguments a valid object and makes size the only fault.
  const struct {
    const char* what;
    std::vector<agent::AgentToolCall> calls;
    std::string error;
  } cases[] = {
      {"plain call", {call("c1", "look")}, ""},
      {"leading space", {call(" c1", "look")}, "模型返回的工具调用标识格式无效，本批工具没有执行。"},
      {"control character", {call("c\x01", "look")}, "模型返回的工具调用标识格式无效，本批工具没有执行。"},
      {"256-byte id", {call(std::string(256, 'i'), "look")}, ""},
      {"257-byte id", {call(std::string(257, 'i'), "look")}, "模型返回的工具调用标识格式无效，本批工具没有执行。"},
      {"undeclared name", {call("c1", "other_tool")}, "模型请求了本轮未提供的工具（other_tool），本批工具没有执行。"},
      {"unprintable name", {call("c1", "other tool")}, "模型请求了本轮未提供的工具，本批工具没有执行。"},
      {"repeated id", {call("c1", "look"), call("c1", "look")}, "模型重复使用工具调用标识，本批工具没有执行。"},
      {"array arguments", {call("c1", "look", "[]")}, "模型提交的工具参数不是完整的 JSON 对象，本批工具没有执行。"},
      {"oversized arguments",
       {call("c1", "look", "{\"a\":\"" + std::string(kMaxToolArgumentBytes, 'x') + "\"}")},
       "工具参数超过单次传输上限，本批工具没有执行。"},
      {"finish last", {call("c1", "look"), call("c2", "finish_task", R"({"summary":"done"})")}, ""},
      {"finish not last", {call("c2", "finish_task", R"({"summary":"done"})"), call("c1", "look")}, finish},
      {"finish extra key", {call("c2", "finish_task", R"({"summary":"done","x":1})")}, finish},
      {"finish blank", {call("c2", "finish_task", "{\"summary\":\" \xE2\x80\x8B\"}")}, finish},
  };
  for (const auto& c : cases) {
    // Each row gets its own set, because most rows reuse c1 and an id already in the set counts as
    // repeated.
    std::set<std::string> seen;
    auto checked = check_tool_calls(c.calls, declared, seen);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.what;
  }
  std::set<std::string> seen = {"c1"};  // from an earlier round
  EXPECT_EQ(check_tool_calls({call("c1", "look")}, declared, seen).error(),
            "模型重复使用工具调用标识，本批工具没有执行。");
}

TEST(TurnBlankText, WhiteSpaceAndZeroWidthCharactersAreBlank) {
  EXPECT_TRUE(is_blank_text(""));
  EXPECT_TRUE(is_blank_text(" \t"));
  // The bytes are the UTF-8 forms of characters that take up no visible space, which a plain ASCII
  // white space test would miss.
  EXPECT_TRUE(is_blank_text("\xE2\x80\x8B\xEF\xBB\xBF"));  // U+200B U+FEFF
  EXPECT_TRUE(is_blank_text("\xE3\x80\x80"));              // U+3000
  EXPECT_FALSE(is_blank_text("a"));
  // One visible character is enough to make the text count, whatever surrounds it.
  EXPECT_FALSE(is_blank_text("  .  "));
}

TEST(TurnSizes, CountCompactJsonAndRefuseOneBytePastTheLimit) {
  agent::AgentChatResult empty;
  // Even a default reply has a size: the keys and punctuation of its JSON are counted. A failed
  // measurement turns into 0 and so fails the comparison.
  EXPECT_EQ(measure_turn_reply(empty).value_or(0), 92u);
  // Two quotes plus the two-byte escape \n give 4.
  EXPECT_EQ(measure_value_size(Json("\n"), 100).value_or(0), 4u);
  EXPECT_EQ(measure_value_size(Json("\x01"), 100).value_or(0), 8u);
  // The character is counted as its 3 UTF-8 bytes, not as an escape: 3 + 2 = 5.
  EXPECT_EQ(measure_value_size(Json("中"), 100).value_or(0), 5u);
  // The limit is inclusive: abc with its quotes measures exactly 5, and abcd measures 6.
  EXPECT_TRUE(measure_value_size(Json("abc"), 5));
  EXPECT_EQ(measure_value_size(Json("abcd"), 5).error(), kOversizeText);

  agent::AgentOpenAiChatRequest request;
  // A request without messages gets the same text as one that is too long; the accepted range
  // tested here ends at 200.
  EXPECT_EQ(check_chat_request_size(request, true).error(), kOversizeText);
  request.messages.assign(200, Json{{"role", "user"}, {"content", "x"}});
  EXPECT_TRUE(check_chat_request_size(request, true));
  request.messages.push_back(request.messages.front());
  EXPECT_EQ(check_chat_request_size(request, true).error(), kOversizeText);
  // One message is left so that the next refusal can only come from the tools.
  request.messages.resize(1);
  request.tools.assign(101, tool("a"));
  EXPECT_EQ(check_chat_request_size(request, true).error(), kOversizeText);
  // The flag decides whether the tool count is limited: the same 101 tools pass when it is false.
  EXPECT_TRUE(check_chat_request_size(request, false));
}

TEST(TurnSteeringMessages, IdsTextsAndPartsAreChecked) {
  const auto image = [](std::string url) { return Json{{"type", "image_url"}, {"image_url", {{"url", url}}}}; };
  const struct {
    const char* what;
    std::string id;
    std::string text;
    // No value means that no parts were sent, while an empty list is refused. With parts present
    // the text may be blank, as the image rows show.
    std::optional<std::vector<Json>> parts;
    std::string error;
  } cases[] = {
      {"plain text", "m-1", "more please", std::nullopt, ""},
      {"blank text", "m-1", "  ", std::nullopt, std::string(kSteeringInvalidText)},
      {"blank text with an image", "m-1", "  ", std::vector<Json>{image("https://x/y.png")}, ""},
      {"underscore id", "m_1", "x", std::nullopt, std::string(kSteeringInvalidText)},
      {"81-character id", std::string(81, 'm'), "x", std::nullopt, std::string(kSteeringInvalidText)},
      {"long text", "m-1", std::string(12'001, 'x'), std::nullopt, std::string(kSteeringInvalidText)},
      {"no parts", "m-1", "x", std::vector<Json>{}, std::string(kSteeringPartsText)},
      {"reference image", "m-1", "", std::vector<Json>{image("reference-images/a1.b_c-d")}, ""},
      {"bare reference prefix", "m-1", "", std::vector<Json>{image("reference-images/")},
       std::string(kSteeringPartsText)},
      {"reference dot name", "m-1", "", std::vector<Json>{image("reference-images/.a")},
       std::string(kSteeringPartsText)},
      {"plain http", "m-1", "", std::vector<Json>{image("http://x/y.png")}, std::string(kSteeringPartsText)},
      {"text part", "m-1", "", std::vector<Json>{Json{{"type", "text"}, {"text", ""}}}, ""},
      {"16 parts", "m-1", "", std::vector<Json>(16, Json{{"type", "text"}, {"text", "a"}}),
       std::string(kSteeringPartsText)},
  };
  for (const auto& c : cases) {
    auto message = read_steering_message(c.id, c.text, c.parts);
    EXPECT_EQ(message ? std::string() : message.error(), c.error) << c.what;
  }
  // Without parts the content is the bare string, and the size counts its JSON form: hi plus two
  // quotes is 4 bytes.
  auto message = read_steering_message("m-1", "hi", std::nullopt);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->content, Json("hi"));
  EXPECT_EQ(message->size, 4u);
}

}  // namespace
}  // namespace velmora::harness_turns
