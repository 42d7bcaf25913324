// Agent settings: defaults, migration of older files, normalisation and the
// two commands; and the cloud model list.
#include <fstream>

#include "agent/settings.hpp"
#include "agent_cloud_fixture.hpp"

namespace velmora::agent {
namespace {

using core::Json;

// One wrong type, a null model, text after the object or a byte order mark discards the whole
// file, so even a valid model beside it is lost. A blank prompt stays empty, while a missing one
// gives the default. The model survives with the wallet provider, in either letter case, and "5.4"
// becomes "gpt-5.4". A blank apiProvider gives way to provider, and codex or openai there resets
// the model.
TEST(AgentConfigFromText, DamagedFilesGiveTheDefaultsAndOldProvidersMigrate) {
  const std::string prompt(kDefaultSystemPrompt);
  const struct {
    const char* text;
    const char* model;
    std::string prompt;
    const char* approval;
  } cases[] = {
      {"{}", "kestrune-agent", prompt, "ask"},
      {R"({"apiModel":"  ","approvalMode":"AUTO"})", "kestrune-agent", prompt, "ask"},
      {R"({"systemPrompt":"   "})", "kestrune-agent", "", "ask"},
      {R"({"retainHistory":"yes","apiModel":"gpt-4.1"})", "kestrune-agent", prompt, "ask"},
      {R"({"apiModel":"gpt-4.1"} x)", "kestrune-agent", prompt, "ask"},
      {"\xEF\xBB\xBF{\"apiModel\":\"gpt-4.1\"}", "kestrune-agent", prompt, "ask"},
      {R"({"apiModel":null})", "kestrune-agent", prompt, "ask"},
      {R"({"provider":"codex","apiProvider":"kestrune-wallet","apiModel":"gpt-4.1"})", "kestrune-agent", prompt, "ask"},
      {R"({"apiProvider":"KESTRUNE-WALLET","apiModel":"gpt-4.1","approvalMode":"auto"})", "gpt-4.1", prompt, "auto"},
      {R"({"apiProvider":" ","provider":"kestrune-wallet","apiModel":"5.4"})", "gpt-5.4", prompt, "ask"},
      {R"({"provider":"openai","apiModel":"gpt-4.1"})", "kestrune-agent", prompt, "ask"},
  };
  for (const auto& c : cases) {
    const AgentConfigFile config = agent_config_from_text(c.text);
    EXPECT_EQ(config.apiModel, c.model) << c.text;
    EXPECT_EQ(config.systemPrompt, c.prompt) << c.text;
    EXPECT_EQ(config.approvalMode, c.approval) << c.text;
  }
}

// Adds nothing to the cloud fixture; it gives these tests a suite name of their own.
class AgentSettingsCommands : public testing::AgentCloudTest {};

TEST_F(AgentSettingsCommands, LoadWithoutFileAnswersDefaultsAndSaveWritesNormalisedValues) {
  const Json defaults = app_->call_ok("agent_load_settings");
  EXPECT_EQ(defaults, Json({{"provider", "openai-compatible"},
                            {"apiProvider", "kestrune-wallet"},
                            {"apiCredentialSource", "cloud_wallet"},
                            {"apiModel", "kestrune-agent"},
                            {"systemPrompt", std::string(kDefaultSystemPrompt)},
                            {"approvalMode", "ask"},
                            {"retainHistory", true}}));

  // Model and prompt are trimmed. The approval mode has to match exactly, so "Auto" falls back to
  // "ask" and is not read as "auto".
  const Json saved = app_->call_ok(
      "agent_save_settings",
      {{"input", {{"apiModel", " gpt-4.1 "}, {"systemPrompt", "  Hi  "}, {"approvalMode", "Auto"}, {"retainHistory", false}}}});
  EXPECT_EQ(saved["apiModel"], "gpt-4.1");
  EXPECT_EQ(saved["systemPrompt"], "Hi");
  EXPECT_EQ(saved["approvalMode"], "ask");
  EXPECT_EQ(saved["retainHistory"], false);
  // The text is compared byte for byte: four fields in this order, indented by two spaces, with no
  // line break at the end. The provider fields of the answer are not written.
  std::ifstream in(cloud_.app_data_dir() / "agent_config.json");
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file, "{\n  \"apiModel\": \"gpt-4.1\",\n  \"systemPrompt\": \"Hi\",\n  \"approvalMode\": \"ask\",\n"
                  "  \"retainHistory\": false\n}");
  // The file names no provider, yet the saved model is kept on loading, so a missing provider is
  // not treated like a foreign one.
  EXPECT_EQ(app_->call_ok("agent_load_settings"), saved);

  // retainHistory is missing here. The save is refused as a whole, and the load that follows still
  // gives the earlier values.
  EXPECT_NE(app_->call_error("agent_save_settings", {{"input", {{"apiModel", "x"}, {"systemPrompt", ""}, {"approvalMode", "auto"}}}}),
            "");
  EXPECT_EQ(app_->call_ok("agent_load_settings"), saved);
}

// Numbers and null are dropped from the list, but an empty text stays. An answer without "models"
// is an empty list and not an error.
TEST_F(AgentSettingsCommands, ModelListKeepsTextsOnly) {
  cloud_.reply_json("GET", "/v1/ai/models", 200, Json::parse(R"({"models":["a","",3,null,"b"]})"));
  EXPECT_EQ(app_->call_ok("agent_list_openai_models"), Json::parse(R"(["a","","b"])"));
  cloud_.reply_json("GET", "/v1/ai/models", 200, Json::parse(R"({"chat_models":["a"]})"));
  EXPECT_EQ(app_->call_ok("agent_list_openai_models"), Json::array());
  cloud_.reply_json("GET", "/v1/ai/models", 500, Json::object());
  EXPECT_EQ(app_->call_error("agent_list_openai_models"), "钱包模型列表 HTTP 500 Internal Server Error");
  // The body is not JSON, so the error speaks of a failed read, whereas the 500 above, with a
  // readable body, is reported by its status.
  cloud_.reply("GET", "/v1/ai/models", test::ScriptedResponse{.status = 502, .headers = {}, .body = "<html>", .delay = {}, .fault = {}});
  EXPECT_TRUE(app_->call_error("agent_list_openai_models").starts_with("读取钱包模型列表失败："));
}

// The command creates a task, reads it until it has succeeded, and answers with the profile inside
// the result; the usage beside it is left out.
TEST_F(AgentSettingsCommands, InspirationAnswersTheProfileOfTheResult) {
  cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
  cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200,
                    {{"taskId", "t1"}, {"status", "succeeded"}, {"stage", "done"}, {"progress", 100},
                     {"result", {{"profile", {{"mood", "calm"}}}, {"usage", {}}}}});
  const Json profile = app_->call_ok("agent_analyze_inspiration", {{"request", {{"itemId", "i1"}, {"imageSource", "data:x"}}}});
  EXPECT_EQ(profile, Json({{"mood", "calm"}}));
  // The first recorded request is the one that created the task, so its body shows what the
  // command sends.
  const Json sent = Json::parse(cloud_.requests().at(0).body);
  EXPECT_EQ(sent["type"], "inspiration_analysis");
  // The caller gave just itemId and imageSource. The other fields are still sent, as null or empty
  // lists, and a field added to the payload would break this comparison.
  EXPECT_EQ(sent["payload"].dump(),
            R"({"existingProfile":null,"imageSource":"data:x","itemId":"i1","userNotes":[],"userTags":[]})");
  EXPECT_TRUE(sent["requestId"].get<std::string>().starts_with("inspiration-"));
}

}  // namespace
}  // namespace velmora::agent
