// The chat request reader and the answer writer.
#include <gtest/gtest.h>

#include "agent/chat_records.hpp"
#include "core/json/parse.hpp"

namespace velmora::agent {
namespace {

using core::Json;

// A message with nothing but a role is accepted here: the reader does not ask for its content.
TEST(AgentChatRequest, ReadsObjectsAndArraysWithDefaults) {
  auto minimal = read_agent_chat_request(Json::parse(R"({"requestId":"r","messages":[{"role":"user"}]})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->requestId, "r");
  EXPECT_EQ(minimal->messages.size(), 1u);
  EXPECT_TRUE(minimal->tools.empty());
  EXPECT_FALSE(minimal->stream);
  EXPECT_FALSE(minimal->toolChoice);
  EXPECT_FALSE(minimal->model);

  // An explicit null reads as absent for model and toolChoice, and the unknown member x is passed
  // over.
  auto nulls = read_agent_chat_request(
      Json::parse(R"({"requestId":"r","messages":[],"model":null,"toolChoice":null,"usageContext":"chat","x":[1]})"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->model);
  EXPECT_FALSE(nulls->toolChoice);
  EXPECT_EQ(nulls->usageContext, "chat");

  // An array gives the members by position, requestId first and messages second; the ones after
  // them may be left out.
  auto array = read_agent_chat_request(Json::parse(R"(["r",[]])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->requestId, "r");

  auto choice = read_agent_chat_request(Json::parse(R"({"requestId":"r","messages":[],"toolChoice":"auto"})"));
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->toolChoice, Json("auto"));
}

// Null is refused for stream and tools, unlike for model. The record has eight members, so the
// array of one element is too short and the array of nine too long.
TEST(AgentChatRequest, RefusesWhatTheRecordForbids) {
  const struct {
    const char* json;
    const char* names;
  } cases[] = {
      {R"({"messages":[]})", "requestId"},
      {R"({"requestId":"r"})", "messages"},
      {R"({"requestId":"r","messages":[],"stream":null})", "a boolean"},
      {R"({"requestId":"r","messages":[],"tools":null})", "sequence"},
      {R"({"requestId":"r","messages":[],"model":3})", "expected a string"},
      {R"(["r"])", "struct AgentOpenAiChatRequest with 8 elements"},
      {R"(["r",[],[],null,null,false,null,null,1])", "fewer elements in array"},
      {R"("r")", "struct AgentOpenAiChatRequest"},
  };
  for (const auto& c : cases) {
    // The text itself must parse, so a refusal comes from the record reader and not from the JSON
    // parser.
    auto read = read_agent_chat_request(core::parse_json(c.json).value());
    ASSERT_FALSE(read) << c.json;
    // Matched as a part of the error, which leaves the rest of the wording free.
    EXPECT_NE(read.error().find(c.names), std::string::npos) << c.json << " -> " << read.error();
  }
}

TEST(AgentChatResult, WritesAllSixMembersInOrder) {
  AgentChatResult result{.requestId = "c1", .content = "hi", .reasoning = "", .toolCalls = {{"a", "b", "{}"}},
                         .finishReason = std::nullopt, .usage = std::nullopt};
  const Json written = serialize_agent_chat_result(result);
  // Comparing the dumped text checks the order of the members too, and that empty optionals are
  // written as null instead of being dropped.
  EXPECT_EQ(written.dump(),
            R"({"requestId":"c1","content":"hi","reasoning":"","toolCalls":[{"id":"a","name":"b","arguments":"{}"}],)"
            R"("finishReason":null,"usage":null})");
  auto back = read_agent_chat_result(written);
  ASSERT_TRUE(back) << back.error();
  // The arguments stay a string holding JSON; they are not turned into an object on the way.
  EXPECT_EQ(back->toolCalls.at(0).arguments, "{}");
}

}  // namespace
}  // namespace velmora::agent
