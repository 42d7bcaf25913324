/*
 * Pins down the JSON shapes of the chat records and of the metadata text stored with a message.
 * Records are decoded with core::decode_json and written back with core::encode_json, and the
 * tests compare exact text, so key order and the choice between null and omission are part of the
 * contract. Metadata takes a second path: encode_message_metadata writes it compactly for storage,
 * and decode_message_metadata reads it leniently, giving empty metadata instead of an error. Many
 * tests start from one minimal message and add the members they are about.
 */
#include <gtest/gtest.h>

#include "chat/chat_fixture.hpp"
#include "chat/message_metadata.hpp"
#include "core/json/record.hpp"

namespace velmora::chat {
namespace {

using testing::json;

// Writes keys in the record's own order; the export form further down asks for ascending order
// instead.
std::string result_form(const auto& record) { return core::write_json(core::encode_json(record)); }

// A successful decode yields a marker text, so input accepted by mistake shows up as a plain
// mismatch.
template <class T>
std::string decode_error(std::string_view text) {
  auto decoded = core::decode_json<T>(json(text));
  return decoded ? std::string("<decoded>") : decoded.error();
}

// Holds the members a message cannot do without; a test adds to it or replaces a value.
constexpr std::string_view kMinimalMessage =
    R"({"id":"m1","conversationId":"c1","role":"user","content":"hi","status":"completed","createdAt":5})";

TEST(ChatRecords, MessageListsReadEmptyWhenMissingButRefuseNull) {
  auto message = core::decode_json<ChatMessageRecord>(json(kMinimalMessage));
  ASSERT_TRUE(message) << message.error();
  EXPECT_TRUE(message->vision_generated_ids.empty());
  EXPECT_TRUE(message->attachments.empty());
  EXPECT_TRUE(message->tool_calls.empty());
  // The three lists are all empty, yet attachments and toolCalls are written as [] while
  // visionGeneratedIds is left out.
  EXPECT_EQ(result_form(*message),
            R"({"id":"m1","conversationId":"c1","role":"user","content":"hi","status":"completed","createdAt":5,)"
            R"("attachments":[],"toolCalls":[]})");

  auto with_null = json(kMinimalMessage);
  // A missing list reads as empty, but an explicit null is an error. Optional values such as usage
  // differ: there null means absent.
  with_null["attachments"] = nullptr;
  EXPECT_FALSE(core::decode_json<ChatMessageRecord>(with_null));
}

TEST(ChatRecords, MessageResultFormKeepsPresentMetadataInTableOrder) {
  auto source = json(kMinimalMessage);
  source["usage"] = nullptr;            // null is absent
  source["thinkingSteps"] = json("[]");  // an empty list is present
  source["zandelTurnId"] = "";           // an empty text is present
  source["visionGeneratedIds"] = json("[]");
  source["reasoningCompletedAt"] = -3;   // negative times are accepted
  auto message = core::decode_json<ChatMessageRecord>(source);
  ASSERT_TRUE(message) << message.error();
  EXPECT_FALSE(message->usage);
  // zandelTurnId comes right after id although it was added later, because the order comes from
  // the record and not from the input. The empty visionGeneratedIds disappears, while the empty
  // thinkingSteps and the empty text stay.
  EXPECT_EQ(result_form(*message),
            R"({"id":"m1","zandelTurnId":"","conversationId":"c1","role":"user","content":"hi","status":"completed",)"
            R"("createdAt":5,"thinkingSteps":[],"reasoningCompletedAt":-3,"attachments":[],"toolCalls":[]})");
}

TEST(ChatRecords, IntegersMustBeWholeAndWithinSigned64Bits) {
  // Each value fails for its own reason: 1.5 has a fraction, 2.0 is written as a floating-point
  // number although its value is whole, 9223372036854775808 is one above the largest signed 64-bit
  // integer, and "5" is text.
  for (const std::string_view created : {"1.5", "2.0", "9223372036854775808", "\"5\""}) {
    auto source = json(kMinimalMessage);
    source["createdAt"] = json(created);
    EXPECT_FALSE(core::decode_json<ChatMessageRecord>(source)) << created;
  }
  auto source = json(kMinimalMessage);
  // The smallest signed 64-bit value is still accepted, so the lower bound is inclusive.
  source["createdAt"] = json("-9223372036854775808");
  EXPECT_TRUE(core::decode_json<ChatMessageRecord>(source));
}

TEST(ChatRecords, ConversationArgumentAndResult) {
  EXPECT_EQ(decode_error<ChatConversationRecord>(R"({"id":"c","title":"t","model":"m","createdAt":1,"updatedAt":2})"),
            "missing field `archived`");
  // A repeated key read straight from text is refused, rather than letting one of the two ids win.
  auto twice = core::decode_json_text<ChatConversationRecord>(
      R"({"id":"c","id":"d","title":"t","model":"m","createdAt":1,"updatedAt":2,"archived":false})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field"), std::string::npos) << twice.error();
  // An unknown key is ignored, and the absent firstUserMessage is left out of the result, not
  // written as null.
  auto plain = core::decode_json<ChatConversationRecord>(
      json(R"({"id":"c","title":"t","model":"m","createdAt":1,"updatedAt":2,"archived":true,"extra":0})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(result_form(*plain), R"({"id":"c","title":"t","model":"m","createdAt":1,"updatedAt":2,"archived":true})");
  // The array form holds the values in table order.
  auto array = core::decode_json<ChatConversationRecord>(json(R"(["c","t","first","m",1,2,false])"));
  ASSERT_TRUE(array) << array.error();
  // The optional firstUserMessage has a place of its own, the third, so the values after it keep
  // their positions.
  EXPECT_EQ(array->first_user_message, "first");
  EXPECT_EQ(result_form(*array),
            R"({"id":"c","title":"t","firstUserMessage":"first","model":"m","createdAt":1,"updatedAt":2,"archived":false})");
}

TEST(ChatRecords, AttachmentAndToolCallWriteAbsentOptionalsAsNull) {
  auto attachment = core::decode_json<ChatAttachmentRecord>(
      json(R"({"id":"a","messageId":"m","type":"image","path":"/p.png","createdAt":3})"));
  ASSERT_TRUE(attachment);
  // These records write an absent optional as null, where a conversation leaves it out. A reader
  // of the JSON sees the key either way here.
  EXPECT_EQ(result_form(*attachment),
            R"({"id":"a","messageId":"m","type":"image","path":"/p.png","thumbnailPath":null,"mimeType":null,)"
            R"("metadataJson":null,"createdAt":3})");
  // Its paths are read as paths: a NUL inside one is refused.
  for (const char* key : {"path", "thumbnailPath"}) {
    core::Json nul = json(R"({"id":"a","messageId":"m","type":"image","path":"/p.png","createdAt":3})");
    // The length is given because a string built from the bare literal would end at the NUL: 13
    // characters before it, the NUL itself and 4 after it make 18.
    nul[key] = std::string("/etc/hostname\0.png", 18);
    EXPECT_EQ(core::decode_json<ChatAttachmentRecord>(nul).error(), "a path must not contain the character U+0000")
        << key;
  }
  auto call = core::decode_json<ChatToolCallRecord>(
      json(R"({"id":"t","messageId":"m","toolName":"web_search","argumentsJson":"{}","status":"running","createdAt":3})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(result_form(*call),
            R"({"id":"t","messageId":"m","toolName":"web_search","argumentsJson":"{}","resultJson":null,)"
            R"("status":"running","createdAt":3,"completedAt":null})");
  // argumentsJson is required, while resultJson and completedAt may be missing, as in the running
  // call above.
  EXPECT_EQ(decode_error<ChatToolCallRecord>(R"({"id":"t","messageId":"m","toolName":"x","status":"s","createdAt":3})"),
            "missing field `argumentsJson`");
}

TEST(ChatRecords, SummaryArgumentIgnoresGivenSourcesAndResultOmitsEmptyOnes) {
  // The given source list is accepted as input but has no effect; record() yields a summary whose
  // sources are empty.
  auto summary = core::decode_json<ChatSummaryArgument>(json(
      R"({"conversationId":"c","summary":"s","updatedAt":9,"interruptedSearchSources":[{"title":"x"}]})"));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(result_form(summary->record()), R"({"conversationId":"c","summary":"s","throughMessageId":null,"updatedAt":9})");
  EXPECT_TRUE(core::decode_json<ChatSummaryArgument>(json(R"(["c","s","m",9])")));
  // The array form has four places and none for sources, so a fifth value is refused even though
  // the object form tolerates the key.
  EXPECT_FALSE(core::decode_json<ChatSummaryArgument>(json(R"(["c","s","m",9,[]])")));

  ChatSummaryRecord with_sources = summary->record();
  // Sources enter the record in code, after decoding, and a list that is not empty is then written
  // as the last key.
  with_sources.interrupted_search_sources.push_back({"T", "https://a.example/", "C"});
  EXPECT_EQ(result_form(with_sources),
            R"({"conversationId":"c","summary":"s","throughMessageId":null,"updatedAt":9,)"
            R"("interruptedSearchSources":[{"title":"T","url":"https://a.example/","content":"C"}]})");
}

TEST(ChatRecords, ExportFormSortsKeysBytewise) {
  auto message = core::decode_json<ChatMessageRecord>(json(kMinimalMessage));
  ASSERT_TRUE(message);
  // Ascending order applies to the whole output, so attachments comes first although the record
  // places it near the end.
  const std::string exported =
      core::write_json(core::encode_json(*message), core::JsonStyle::Compact, core::KeyOrder::Ascending);
  EXPECT_EQ(exported,
            R"({"attachments":[],"content":"hi","conversationId":"c1","createdAt":5,"id":"m1","role":"user",)"
            R"("status":"completed","toolCalls":[]})");
}

struct MetadataWriteCase {
  std::string name;
  std::string message_extra;  // members added to the minimal message
  // No value means that there is nothing to store, which is different from storing an empty
  // object.
  std::optional<std::string> stored;
};

TEST(ChatMessageMetadata, WritesPresentKeysCompactlyInFixedOrder) {
  // Empty values are not treated alike: an empty visionGeneratedIds counts as absent, but an empty
  // reasoning text or thinkingSteps list is stored. Top-level keys follow a fixed order, while
  // objects nested in thinkingSteps and usage have their keys sorted, also inside lists.
  const MetadataWriteCase cases[] = {
      {"nothing", "{}", std::nullopt},
      {"empty vision ids count as absent", R"({"visionGeneratedIds":[]})", std::nullopt},
      {"one turn id", R"({"zandelTurnId":"turn-1"})", R"({"zandelTurnId":"turn-1"})"},
      {"fixed order, not argument order",
       R"({"usage":{"total":3},"reasoning":"","visionGeneratedIds":["v1"],"generationStartedAt":7})",
       R"({"reasoning":"","visionGeneratedIds":["v1"],"generationStartedAt":7,"usage":{"total":3}})"},
      {"nested objects sorted", R"({"thinkingSteps":[{"b":1,"a":{"d":1,"c":2}}],"usage":{"z":0,"y":[{"k":1,"j":2}]}})",
       R"({"thinkingSteps":[{"a":{"c":2,"d":1},"b":1}],"usage":{"y":[{"j":2,"k":1}],"z":0}})"},
      {"empty thinking steps", R"({"thinkingSteps":[]})", R"({"thinkingSteps":[]})"},
      {"escapes", R"({"reasoning":"q\"b\\ \u001f\n é"})", R"({"reasoning":"q\"b\\ \u001f\n é"})"},
  };
  for (const auto& c : cases) {
    auto source = json(kMinimalMessage);
    // Merges the extra members into the minimal message, so each case states just what it adds.
    source.update(json(c.message_extra));
    auto message = core::decode_json<ChatMessageRecord>(source);
    ASSERT_TRUE(message) << c.name << ": " << message.error();
    EXPECT_EQ(encode_message_metadata(metadata_of(*message)), c.stored) << c.name;
  }
}

struct MetadataReadCase {
  std::string name;
  // No value stands for NULL in the database column.
  std::optional<std::string> stored;
  std::string expected_metadata_json;  // the message's metadata keys in result form
};

TEST(ChatMessageMetadata, ReadsLenientlyAndFallsBackToNothing) {
  // Reading is all or nothing: one bad value, such as the fractional 1.5, also discards the valid
  // reasoning beside it. Unknown keys and a null usage do no harm. An array is read by position,
  // with missing places at the end left absent, so one text becomes zandelTurnId; eleven values
  // are one more than the ten metadata keys.
  const MetadataReadCase cases[] = {
      {"NULL", std::nullopt, "{}"},
      {"not JSON", "{oops", "{}"},
      {"unknown key skipped", R"({"reasoning":"r","other":{"x":1}})", R"({"reasoning":"r"})"},
      {"white space around", " \n{\"reasoning\" : \"r\"} ", R"({"reasoning":"r"})"},
      {"fractional integer", R"({"reasoning":"r","generationStartedAt":1.5})", "{}"},
      {"null vision ids", R"({"reasoning":"r","visionGeneratedIds":null})", "{}"},
      {"null usage is absent", R"({"reasoning":"r","usage":null})", R"({"reasoning":"r"})"},
      {"repeated key", R"({"reasoning":"a","reasoning":"b"})", "{}"},
      {"trailing characters", R"({"reasoning":"r"}x)", "{}"},
      {"a boolean", "true", "{}"},
      {"array with a number first", "[1]", "{}"},
      {"empty array", "[]", "{}"},
      {"array of one text", R"(["turn"])", R"({"zandelTurnId":"turn"})"},
      {"array of eleven values", R"([null,null,null,null,null,null,null,null,null,null,null])", "{}"},
  };
  for (const auto& c : cases) {
    // The message is otherwise default-built, so its encoded form also holds keys such as id. The
    // loop below copies just the metadata keys that are present, which makes "{}" stand for no
    // metadata.
    ChatMessageRecord message;
    set_metadata(message, decode_message_metadata(c.stored));
    core::Json written = core::encode_json(message);
    core::Json metadata = core::Json::object();
    for (const char* key : {"zandelTurnId", "reasoning", "reasoningStatus", "thinkingSteps", "visionGeneratedIds",
                            "generationStartedAt", "generationCompletedAt", "reasoningStartedAt",
                            "reasoningCompletedAt", "usage"})
      if (written.contains(key)) metadata[key] = written[key];
    EXPECT_EQ(core::write_json(metadata), c.expected_metadata_json) << c.name;
  }
}

}  // namespace
}  // namespace velmora::chat
