// Reading a task's answer as a stream: the shapes, the deltas and their events.
#include "agent/stream_events.hpp"
#include "agent_cloud_fixture.hpp"

namespace velmora::agent {
namespace {

using core::Json;

// Each test here feeds one JSON literal, or a few chunks, to the stream functions and checks two
// outputs: the accumulator, which holds the joined answer, and the events sent through the app
// handle, which kinds() and events() read back. parse() starts from an empty accumulator on each
// call, but the recorded events belong to the fixture, so a test that counts them should parse
// once.
class StreamParse : public testing::AgentCloudTest {
 protected:
  AgentStreamAccumulator parse(const char* text) {
    AgentStreamAccumulator accumulator;
    parse_agent_stream(Json::parse(text), accumulator, app_->handle(), "r");
    return accumulator;
  }
};

// One message carries every kind of delta. The empty reasoning_content is passed over in favour of
// reasoning, and the events come as content, reasoning, then the tool calls in the order of the
// answer.
TEST_F(StreamParse, ChatCompletionsGivesContentReasoningAndToolCallsInOrder) {
  const auto answer = parse(R"({"choices":[{"finish_reason":"tool_calls","message":{"content":"c",
      "reasoning_content":"","reasoning":"think","tool_calls":[{"index":1,"id":"b","function":{"name":"nb",
      "arguments":{"z":1,"a":2}}},{"index":0,"id":"a","function":{"name":"na","arguments":"{}"}}]}}]})");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"content_delta", "reasoning_delta", "tool_call_delta", "tool_call_delta"}));
  EXPECT_EQ(answer.reasoning, "think");
  EXPECT_EQ(answer.finishReason, "tool_calls");
  ASSERT_EQ(answer.toolCalls.size(), 2u);
  // toolCalls is ordered by index, not by arrival: "a" has index 0 and comes first here although
  // "b" stood first in the answer.
  EXPECT_EQ(answer.toolCalls.begin()->second.id, "a");
  // Arguments given as an object become text with their keys in alphabetical order, so z,a in the
  // input turns into a,z. Arguments given as a string, such as "{}", need no such step.
  EXPECT_EQ(answer.toolCalls.at(1).arguments, R"({"a":2,"z":1})");
  EXPECT_EQ(events().at(2)["toolCall"].dump(), R"({"argumentsDelta":"{\"a\":2,\"z\":1}","id":"b","index":1,"name":"nb"})");
}

TEST_F(StreamParse, ResponsesShapesAndFinishReasons) {
  // When output_text is present it wins over output, so the first row gives "once" and not
  // "oncetwice"; without it, the message texts are joined. An incomplete answer finishes with its
  // reason instead of its status, and the status "done" yields no finish reason at all. An array
  // is no answer and leaves everything empty.
  const struct {
    const char* value;
    const char* content;
    std::optional<std::string> finish;
  } cases[] = {
      {R"({"output_text":"once","output":[{"type":"message","content":[{"text":"twice"}]}],"status":"completed"})",
       "once", "completed"},
      {R"({"output":[{"type":"message","content":[{"text":"a"}]},{"type":"message","content":"b"}]})", "ab", std::nullopt},
      {R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output_text":"x"})", "x",
       "max_output_tokens"},
      {R"({"finish_reason":null,"status":"done","output_text":"y"})", "y", std::nullopt},
      {R"({"type":"response.output_text.done","text":"t"})", "t", std::nullopt},
      {R"({"type":"response.completed","response":{"output_text":"w","status":"completed"}})", "w", "completed"},
      {R"([1,2])", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = parse(c.value);
    EXPECT_EQ(answer.content, c.content) << c.value;
    EXPECT_EQ(answer.finishReason, c.finish) << c.value;
  }
}

// Only the first chunk names the id, yet each event carries "c1", because the index links later
// pieces to the stored call.
TEST_F(StreamParse, StreamedToolCallPiecesJoinUnderOneIndex) {
  AgentStreamAccumulator accumulator;
  for (const char* chunk : {R"({"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"f"}}]}})",
                            R"({"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"a\""}}]}})",
                            R"({"delta":{"tool_calls":[{"index":0,"function":{"arguments":":1}"}}]}, "message":{"content":"no"}})"}) {
    accumulate_tool_call_delta(Json::parse(chunk), accumulator, app_->handle(), "r");
  }
  EXPECT_EQ(accumulator.toolCalls.at(0).arguments, R"({"a":1})");
  // The last chunk also holds a message text, which this function must leave alone.
  EXPECT_EQ(accumulator.content, "");
  std::vector<std::string> pieces;
  for (const Json& event : events()) {
    EXPECT_EQ(event["toolCall"]["id"], "c1");
    pieces.push_back(event["toolCall"]["argumentsDelta"].get<std::string>());
  }
  // A chunk without arguments still sends an event, with an empty delta.
  EXPECT_EQ(pieces, (std::vector<std::string>{"", R"({"a")", ":1}"}));
}

// List items are joined and the number is skipped, so "a" and "b" give "ab". In an object an empty
// text does not count, and content is taken next.
TEST(ValueText, TakesTheFirstNonEmptyTextMember) {
  EXPECT_EQ(value_text(Json::parse(R"(["a",{"text":"b"},3])")), "ab");
  EXPECT_EQ(value_text(Json::parse(R"({"text":"","content":"c"})")), "c");
  EXPECT_EQ(value_text(Json(nullptr)), "");
  EXPECT_EQ(value_text(Json(true)), "");
}

}  // namespace
}  // namespace velmora::agent
