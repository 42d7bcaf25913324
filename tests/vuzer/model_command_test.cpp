/*
 * Tests the chat_vuzer_model command end to end: building a model, revising it, reading it back
 * and refusing what it must not do. The fixture starts an application in a temporary home, and
 * build() and model_dir() supply the request and the folder to inspect. Each build adds a rev-N
 * folder under the model, and a revision is accepted only when the caller names the current one.
 * Besides the answer, many tests look at the disk, because a refused or failed build must not
 * leave a folder behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <regex>

#include "harness_turns/turn_registry.hpp"
#include "vuzer/model_store.hpp"
#include "vuzer/vuzer_fixture.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;
using core::Json;

class ModelCommandTest : public ::testing::Test {
 protected:
  Json build(std::string code, Json extra = Json::object()) {
    Json args = {{"conversationId", "c1"}, {"operation", "build"}, {"code", std::move(code)}};
    // Extra members replace the defaults of the same name, so {"conversationId", " "} turns the
    // valid request into one with a blank conversation.
    for (auto& [key, value] : extra.items()) args[key] = value;
    return args;
  }
  // The result is dereferenced unchecked, so pass an id the store accepts.
  fs::path model_dir(const std::string& id) { return *vuzer_model_dir(home_.chat_root(), "c1", id); }

  test::VuzerApp home_;
};

TEST_F(ModelCommandTest, BuildsRevisesAndReadsAModel) {
  const Json first = home_.app().call_ok("chat_vuzer_model", build("box(10,20,30)"));
  const std::string id = first["modelId"].get<std::string>();
  // The id is generated when the request names no model: a fixed prefix and 32 lowercase hex
  // digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("vuzer-[0-9a-f]{32}"))) << id;
  EXPECT_EQ(first["revision"], 1);
  EXPECT_EQ(first["title"], "参数化模型");
  // The source was sent without a units line, and the stored code has one in front. The second
  // build below brings its own line.
  EXPECT_EQ(first["code"], "units(\"mm\")\nbox(10,20,30)");
  const fs::path rev1 = model_dir(id) / "rev-1";
  EXPECT_EQ(first["modelPath"], (rev1 / "scene.glb").string());
  for (const char* file : {"scene.glb", "preview.png", "scene.vuzer", "title.txt"}) EXPECT_TRUE(fs::is_regular_file(rev1 / file));

  const Json second = home_.app().call_ok(
      "chat_vuzer_model", build("units(\"mm\")\nbox(1,1,1)\ncyl(1,2)", {{"modelId", id}, {"expectedRevision", 1}}));
  EXPECT_EQ(second["revision"], 2);
  EXPECT_EQ(second["title"], "参数化模型");
  // The request still names revision 1, but 2 is now current. Refusing it keeps a caller with an
  // old view from building over newer work.
  EXPECT_EQ(home_.app().call_error("chat_vuzer_model", build("box(1)", {{"modelId", id}, {"expectedRevision", 1}})),
            kRevisionChangedText);

  const Json read = {{"conversationId", "c1"}, {"operation", "read"}, {"modelId", id}};
  // Without expectedRevision a read returns the newest revision. With it, the read returns exactly
  // that one, so older revisions stay available.
  EXPECT_EQ(home_.app().call_ok("chat_vuzer_model", read)["revision"], 2);
  Json exact = read;
  exact["expectedRevision"] = 1;
  EXPECT_EQ(home_.app().call_ok("chat_vuzer_model", exact)["code"], "units(\"mm\")\nbox(10,20,30)");
  // Revisions start at 1, so 0 names none. It must not be taken to mean the newest.
  exact["expectedRevision"] = 0;
  EXPECT_EQ(home_.app().call_error("chat_vuzer_model", exact), kRevisionNotFoundText);
  // No staging folder is ever left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(model_dir(id)), fs::directory_iterator()), 2);
}

TEST_F(ModelCommandTest, RefusesBadRequestsBeforeBuilding) {
  const std::string combination = "新建请省略 modelId 和 expectedRevision；修改请提供模型编号与当前版本。";
  Json capital = build("box(1)");
  capital["operation"] = "Build";
  Json no_code = build("");
  // Removes the member altogether, which is a different case from code that is present but empty.
  no_code.erase("code");
  no_code["title"] = "Bracket";
  const struct {
    std::string name;
    Json args;
    std::string expected;
  } cases[] = {
      {"load", build("load(1)"), "本地模型只允许几何运算，不支持 load()。"},
      {"model without revision", build("box(1)", {{"modelId", "m1"}}), combination},
      {"revision without model", build("box(1)", {{"expectedRevision", 1}}), combination},
      {"revision zero", build("box(1)", {{"modelId", "m1"}, {"expectedRevision", 0}}), combination},
      {"bad model id", build("box(1)", {{"modelId", "M1"}, {"expectedRevision", 1}}), std::string(kInvalidModelIdText)},
      {"capital operation", capital, "未知的模型操作"},
      {"read without model", Json{{"conversationId", "c1"}, {"operation", "read"}}, "读取模型需要 modelId"},
      {"no code", no_code, "建模需要 code"},
      {"blank conversation", build("box(1)", {{"conversationId", " "}}), "无效的Velmora会话"},
  };
  for (const auto& c : cases) EXPECT_EQ(home_.app().call_error("chat_vuzer_model", c.args), c.expected) << c.name;
  // None of the refusals may create the store folder, so the checks must come before the first
  // write.
  EXPECT_FALSE(fs::exists(home_.chat_root() / "vuzer"));
}

TEST_F(ModelCommandTest, AReadOnlyConversationCannotBuild) {
  test::write_text(home_.data() / "chat-harness-permissions.json", R"({"c1":"read_only"})");
  EXPECT_EQ(home_.app().call_error("chat_vuzer_model", build("box(1)")), "当前会话为只读，无法构建模型。");
  // The permission file is rewritten while the application runs, and the next call obeys it, so
  // the setting must not be cached from the first call.
  test::write_text(home_.data() / "chat-harness-permissions.json", R"({"c1":"full"})");
  EXPECT_EQ(home_.app().call_ok("chat_vuzer_model", build("box(1)"))["revision"], 1);
}

TEST_F(ModelCommandTest, AnEngineReportTheSceneDoesNotBearCommitsNothing) {
  // Revision 1 exists; the failed build of revision 2 leaves only it.
  const Json created = home_.app().call_ok("chat_vuzer_model", build("box(1)"));
  // The engine's report names a part that the GLB file does not contain. The report alone would
  // pass, so the two have to be compared before the revision is stored.
  Json ghost = build("# standin: ghost-part\nbox(1)", {{"modelId", created["modelId"]}, {"expectedRevision", 1}});
  EXPECT_EQ(home_.app().call_error("chat_vuzer_model", ghost), "Vuzer GLB 场景或几何数据不完整");
  const fs::path created_dir = model_dir(created["modelId"].get<std::string>());
  EXPECT_EQ(std::distance(fs::directory_iterator(created_dir), fs::directory_iterator()), 1);
}

TEST_F(ModelCommandTest, ABuildRunningForTheSameModelMakesTheSecondFailAtOnce) {
  const auto index = *vuzer_revision_index_path(home_.data(), "c1", "m1");
  fs::create_directories(index.parent_path());
  // The lock file lies beside the revision index with the extension .lock. Its folder is created
  // above, since no build has run yet.
  const int held = ::open(fs::path(index).replace_extension(".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file, not to the process, so it also blocks the application's
  // own open within this process. The lock is held until after the call, so a command that waited
  // for it would hang the test.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(home_.app().call_error("chat_vuzer_model", build("box(1)", {{"modelId", "m1"}, {"expectedRevision", 1}})),
            kRevisionChangedText);
  ::close(held);
}

TEST_F(ModelCommandTest, ACancelledTurnEndsTheBuild) {
  auto* turns = home_.app().handle().try_state<harness_turns::TurnsState>();
  auto admission = turns->turns->admit("c1", "request-1");
  ASSERT_TRUE(admission) << admission.error();
  // The turn is cancelled before the build is requested, so the command must notice a stop that
  // already happened, not just one that arrives during the run.
  ASSERT_TRUE(turns->turns->cancel("c1", "request-1"));
  EXPECT_EQ(home_.app().call_error("chat_vuzer_model", build("box(1)")), kCancelledText);
  EXPECT_FALSE(fs::exists(home_.chat_root() / "vuzer"));
}

}  // namespace
}  // namespace velmora::vuzer
