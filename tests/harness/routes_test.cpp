// The built-in feature routes that the dispatch binds for the features host:
// a turn's change records listed by the stand-in host and applied and
// reverted natively beneath the project folder, the running-turn checks,
// and the automations of the signed-in wallet account;
// "github_public_files" is answered natively.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "core/json/write.hpp"
#include "harness/harness_commands.hpp"
#include "harness/harness_state.hpp"
#include "harness_turns/harness_lending.hpp"
#include "harness_turns/turn_changes.hpp"
#include "harness_turns/turn_registry.hpp"
#include "harness_fixture.hpp"
#include "cloud/session_store.hpp"
#include "support/fake_cloud.hpp"
#include "support/files.hpp"
#include "web_search/fake_web.hpp"
#include "web_search/web_search_environment.hpp"

namespace velmora::harness {
namespace {

using core::Json;
using testing::HarnessApp;

// Project folder, permission mode, running turn and review folder are all filed under this
// conversation key. The change-record tests send requests with it through
// desktop_harness_capability and compare the answer with the files on disk; the automation tests
// need a signed-in account instead and send no key.
constexpr const char* kRoutesKey = "chat-conversation-1";
const std::string kTurnRunningText = "请等当前任务结束，再更改工作树或代码变更。";

// A file that cannot be opened reads as an empty string, so a test that means "absent" has to ask
// std::filesystem::exists instead.
std::string project_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is a temporary, so the text is flushed and the file
// closed before the function returns, ready for the host to read.
void write_record(const std::filesystem::path& file, const Json& value) {
  std::ofstream(file) << core::write_json(value);
}

// Fixture with a bound project and the review folder of one turn, written by hand because no turn
// worker runs here. Tests may rewrite the records between calls, as the link test does.
class TurnChangeRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets the routes ask whether a turn is running. Without it a change is refused, as
    // WithoutTheTurnsNothingIsChanged shows.
    harness_turns::lend_turns_to_harness(h.state->hooks, turns_);
    h.app->call_ok("desktop_harness_choose_project", {{"conversationId", kRoutesKey}, {"directory", project.path().string()}});
    std::ofstream(project.path() / "a.txt") << "old";
    // The records the turn worker left for request "turn-0001".
    auto review = harness_turns::turn_review_location(h.data.path(), kRoutesKey, "turn-0001");
    ASSERT_TRUE(review);
    review_ = *review;
    std::filesystem::create_directories(review_);
    // The count says how many of the numbered files belong to the turn: 2 means 0.json and 1.json.
    write_record(review_ / "summary.json", {{"records", 2}});
    write_record(review_ / "0.json", {{"path", "a.txt"}, {"before", "old"}, {"after", "new"}});
    // A null "before" marks a file the turn created, so reverting has to delete it. The folder
    // "sub" does not exist yet, so applying has to make it too.
    write_record(review_ / "1.json", {{"path", "sub/b.txt"}, {"before", nullptr}, {"after", "made"}});
  }

  // Passing std::nullopt leaves the requestId field out altogether, for the checks on a request
  // that names no turn.
  test::Answer route(const std::string& operation, std::optional<std::string> request_id = "turn-0001") {
    Json request{{"operation", operation}};
    if (request_id) request["requestId"] = *request_id;
    return h.app->call("desktop_harness_capability", {{"conversationId", kRoutesKey}, {"request", request}});
  }

  void set_mode(const char* mode) {
    h.app->call_ok("desktop_harness_permission", {{"conversationId", kRoutesKey}, {"permission", mode}});
  }

  HarnessApp h;
  test::TempDir project;
  std::shared_ptr<harness_turns::Turns> turns_ = std::make_shared<harness_turns::Turns>();
  std::filesystem::path review_;
};

TEST_F(TurnChangeRoutes, SelectionReadsTheTurnsRecordsInAnyMode) {
  // Reading a selection needs the turn's id even before any permission mode has been set.
  EXPECT_EQ(route("turn_change_selection", std::nullopt).error(), "缺少变更所属的任务");
  set_mode("read_only");
  const auto selection = route("turn_change_selection");
  ASSERT_TRUE(selection.ok) << selection.error();
  EXPECT_EQ(selection.value["changes"],
            Json::parse(R"([{"index":0,"path":"a.txt"},{"index":1,"path":"sub/b.txt"}])"));
  // A turn that left no records has an empty selection, not someone else's.
  const auto other = route("turn_change_selection", "turn-0002");
  ASSERT_TRUE(other.ok) << other.error();
  EXPECT_EQ(other.value["changes"], Json::array());
}

TEST_F(TurnChangeRoutes, ApplyAndRevertChangeTheProjectOnlyWhenAllowed) {
  set_mode("read_only");
  // The request is complete and no turn is running, so the permission mode alone decides the
  // refusal.
  EXPECT_EQ(route("turn_change_apply").error(), "该会话当前为只读权限");
  EXPECT_EQ(route("turn_change_revert_all").error(), "该会话当前为只读权限");
  set_mode("workspace");
  EXPECT_EQ(route("turn_change_apply", std::nullopt).error(), "缺少变更所属的任务");
  {
    // The admission lasts as long as `running` is in scope. The end of the block releases the
    // conversation, which is why the apply further down goes through.
    auto running = turns_->admit(kRoutesKey, "turn-running-1");
    ASSERT_TRUE(running) << running.error();
    // The running turn is checked before the records are looked for.
    EXPECT_EQ(route("turn_change_apply", std::nullopt).error(), kTurnRunningText);
    EXPECT_EQ(route("turn_change_revert_all").error(), kTurnRunningText);
    // A selection only reads the records, so it need not wait for the turn.
    EXPECT_TRUE(route("turn_change_selection").ok);
  }
  // None of the refused calls may have touched the project, whichever check turned them down.
  EXPECT_EQ(project_text(project.path() / "a.txt"), "old");

  const auto applied = route("turn_change_apply");
  ASSERT_TRUE(applied.ok) << applied.error();
  EXPECT_EQ(applied.value["applied"], Json::parse(R"(["a.txt","sub/b.txt"])"));
  EXPECT_EQ(project_text(project.path() / "a.txt"), "new");
  EXPECT_EQ(project_text(project.path() / "sub/b.txt"), "made");

  const auto reverted = route("turn_change_revert_all");
  ASSERT_TRUE(reverted.ok) << reverted.error();
  // Reverting goes by "before": a.txt gets its old text back, and sub/b.txt, which had none, is
  // removed.
  EXPECT_EQ(project_text(project.path() / "a.txt"), "old");
  EXPECT_FALSE(std::filesystem::exists(project.path() / "sub/b.txt"));
}

// A link planted in the project (a folder, a file, a second name of a file)
// never carries a change out of it: each such record is named as left, and
// the file outside stays as it was.
TEST_F(TurnChangeRoutes, ApplyNeverWritesThroughALinkOutOfTheProject) {
  set_mode("workspace");
  test::TempDir outside;
  std::ofstream(outside.path() / "kept.txt") << "kept";
  std::filesystem::create_directory_symlink(outside.path(), project.path() / "linked-folder");
  std::filesystem::create_symlink(outside.path() / "kept.txt", project.path() / "linked-file.txt");
  // Unlike a symbolic link, this name looks like a plain file of the project, but it shares its
  // content with kept.txt outside; writing to it in place would change both.
  std::filesystem::create_hard_link(outside.path() / "kept.txt", project.path() / "second-name.txt");
  // Dangling now, a folder outside once it is made.
  std::filesystem::create_directory_symlink(outside.path() / "later", project.path() / "dangling");
  // In turn: an existing file behind a linked folder, a new folder behind it, a linked file, a
  // hard link, and a folder whose link points at nothing yet.
  for (const char* path : {"linked-folder/kept.txt", "linked-folder/new/made.txt", "linked-file.txt", "second-name.txt",
                           "dangling/made.txt"}) {
    // A count of 1 limits the turn to 0.json; the 1.json from SetUp still lies there but is not
    // taken up.
    write_record(review_ / "summary.json", {{"records", 1}});
    write_record(review_ / "0.json", {{"path", path}, {"before", nullptr}, {"after", "changed"}});
    // Named as left, with what lies there now: an in-project name is never
    // called outside the project.
    const auto applied = route("turn_change_apply");
    // The call succeeds even when no record could be applied, so a caller has to read "notApplied"
    // to learn what was left.
    ASSERT_TRUE(applied.ok) << path << ": " << applied.error();
    EXPECT_EQ(applied.value["applied"], Json::array()) << path;
    ASSERT_EQ(applied.value["notApplied"].size(), 1u) << applied.value;
    EXPECT_EQ(applied.value["notApplied"][0]["path"], path);
    const std::string reason = applied.value["notApplied"][0]["reason"];
    EXPECT_TRUE(reason.find("符号链接") != std::string::npos || reason.find("硬链接") != std::string::npos)
        << path << ": " << reason;
  }
  EXPECT_EQ(project_text(outside.path() / "kept.txt"), "kept");
  // Making the parent folders before checking for links would have left "new" behind, and "later"
  // through the dangling link.
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "new"));
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "later"));
  // Reverting a created file through a linked folder removes nothing outside.
  write_record(review_ / "0.json", {{"path", "linked-folder/kept.txt"}, {"before", nullptr}, {"after", "x"}});
  // The summary still counts one record. Its null "before" asks for a deletion, which through the
  // link would hit kept.txt outside.
  const auto reverted = route("turn_change_revert_all");
  ASSERT_TRUE(reverted.ok) << reverted.error();
  EXPECT_EQ(reverted.value["reverted"], Json::array());
  EXPECT_EQ(reverted.value["notReverted"].size(), 1u) << reverted.value;
  EXPECT_EQ(project_text(outside.path() / "kept.txt"), "kept");
}

TEST_F(TurnChangeRoutes, TheRequestCarriesTheReviewFolderAndTheBoundRoot) {
  h.runtime.script_answers({{"features-host", Json::array({{{"id", "$id"}, {"result", "$request"}}})}});
  // The front end brings a reviewDir and a conversationId of its own inside the request; the
  // dispatch has to overwrite both, or a request could point the host at another folder or
  // conversation.
  const auto sent = h.app->call("desktop_harness_capability",
                                {{"conversationId", kRoutesKey},
                                 {"request", {{"operation", "turn_change_selection"}, {"requestId", "turn-0001"},
                                              {"reviewDir", "/elsewhere"}, {"conversationId", "chat-conversation-9"}}}});
  ASSERT_TRUE(sent.ok) << sent.error();
  EXPECT_EQ(sent.value["reviewDir"], review_.string());
  EXPECT_EQ(sent.value["root"], project.path().string());
  EXPECT_EQ(sent.value["conversationId"], kRoutesKey);
}

TEST_F(TurnChangeRoutes, WorktreeChangesWaitForTheRunningTurn) {
  // Held until the end of the test, so every call below meets a running turn.
  auto running = turns_->admit(kRoutesKey, "turn-running-2");
  ASSERT_TRUE(running) << running.error();
  const auto capability = [&](const char* operation) {
    return h.app->call("desktop_harness_capability", {{"conversationId", kRoutesKey}, {"request", {{"operation", operation}}}});
  };
  EXPECT_EQ(capability("worktree_create").error(), kTurnRunningText);
  EXPECT_EQ(capability("worktree_collect").error(), kTurnRunningText);
  // Reading the worktree passes the guard; the stand-in host itself does not serve it.
  EXPECT_EQ(capability("worktree_status").error(), "Harness 扩展暂不可用：worktree_status");
}

TEST(TurnChangeHooks, WithoutTheTurnsNothingIsChanged) {
  // A plain app to which no turns were lent, so nothing can say whether one is running. The change
  // is then refused rather than let through.
  HarnessApp h;
  test::TempDir project;
  h.app->call_ok("desktop_harness_choose_project", {{"conversationId", kRoutesKey}, {"directory", project.path().string()}});
  const auto answer = h.app->call(
      "desktop_harness_capability",
      {{"conversationId", kRoutesKey}, {"request", {{"operation", "turn_change_apply"}, {"requestId", "turn-0001"}}}});
  EXPECT_EQ(answer.error(), kTurnsUnconfirmedText);
}

// Fixture built on the fake cloud, because automations belong to an account and the tests need to
// sign in. Signing in is left to each test, so that the refusals before it can be checked as well.
class AutomationRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.set_resource_dir(runtime_.resources());
    app_ = cloud_.make_app(test::registry_of({&bind_harness_commands}));
    ASSERT_TRUE(app_->handle().manage(std::make_unique<agent::AgentRuntimeState>()));
    auto harness = std::make_unique<HarnessState>(::velmora::test::process_tree());
    // Set before the state is handed over, since `harness` is empty after the move.
    harness->environment = testing::poisoned_node_environment;
    ASSERT_TRUE(app_->handle().manage(std::move(harness)));
  }

  // Sends no conversationId; the host is given "davore-automation" in its place.
  test::Answer automation(Json request) {
    return app_->call("desktop_harness_capability", {{"request", std::move(request)}});
  }

  test::FakeCloud cloud_;
  testing::RuntimeFolder runtime_;
  std::unique_ptr<test::TestApp> app_;
};

TEST_F(AutomationRoutes, BelongToTheSignedInWalletAccount) {
  // Nobody has signed in yet, and the request is turned down for that before anything else about
  // it matters.
  EXPECT_EQ(automation({{"operation", "automation_list"}}).error(), cloud::kLoginRequiredText);

  cloud_.sign_in(app_->handle());  // the token's wallet account is "test"
  // Only one answer is scripted, so the first list request is echoed and the save and list after
  // it are served in the normal way.
  runtime_.script_answers({{"features-host", Json::array({{{"id", "$id"}, {"result", "$request"}}})}});
  const auto sent = automation({{"operation", "automation_list"}, {"account", "someone-else"}});
  ASSERT_TRUE(sent.ok) << sent.error();
  // Not the "someone-else" of the request: the account is always set from the signed-in token. The
  // same value names the store file in ARunClaimedOverAnHourAgoNoLongerHoldsTheAutomation.
  EXPECT_EQ(sent.value["account"], "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  EXPECT_EQ(sent.value["conversationId"], "davore-automation");

  const auto saved = automation({{"operation", "automation_save"}, {"automation", {{"id", "daily"}, {"name", "日报"}}}});
  ASSERT_TRUE(saved.ok) << saved.error();
  const auto listed = automation({{"operation", "automation_list"}});
  ASSERT_TRUE(listed.ok) << listed.error();
  // The save named neither a status nor a run; they are filled in as "active" and null.
  EXPECT_EQ(listed.value["automations"], Json::parse(R"([{"id":"daily","name":"日报","status":"active","run":null}])"));
  // A root is refused outright, whereas the account above was silently replaced.
  EXPECT_EQ(automation({{"operation", "automation_finish"}, {"root", "/"}}).error(), "自动化操作不能覆盖会话或工作区绑定");
}

// Every action changes the stored automation as it says, read back by the
// list; what cannot be done is refused and changes nothing.
TEST_F(AutomationRoutes, ActionsChangeTheStoredAutomations) {
  cloud_.sign_in(app_->handle());
  const auto act = [&](const char* id, const char* action) {
    return automation({{"operation", "automation_action"}, {"automationId", id}, {"action", action}});
  };
  // Reads the stored automations back, keyed by id, so that two snapshots compare equal whatever
  // order the list has. Looking up an id that is not stored gives a null value.
  const auto listed = [&] {
    std::map<std::string, Json> by_id;
    const auto answer = automation({{"operation", "automation_list"}});
    for (const auto& item : answer.value["automations"]) {
      by_id[item["id"].get<std::string>()] = item;
    }
    return by_id;
  };
  ASSERT_TRUE(automation({{"operation", "automation_save"}, {"automation", {{"id", "daily"}, {"name", "日报"}}}}).ok);
  // The run is the host's: one the front end brings is not taken.
  ASSERT_TRUE(automation({{"operation", "automation_save"},
                          {"automation", {{"id", "weekly"}, {"status", "paused"}, {"run", {{"state", "running"}}}}}})
                  .ok);
  EXPECT_EQ(listed()["weekly"], Json::parse(R"({"id":"weekly","status":"paused","run":null})"));

  // Each row has one reason to be refused. "daily" is active without a run and "weekly" is paused,
  // and the rows rely on that; a missing action is reported as "null".
  const struct {
    const char* what;
    Json request;
    std::string error;
  } refusals[] = {
      {"an action that is not served", {{"operation", "automation_action"}, {"automationId", "daily"}, {"action", "archive"}},
       "不支持的自动化操作：archive"},
      {"no action", {{"operation", "automation_action"}, {"automationId", "daily"}}, "不支持的自动化操作：null"},
      {"a run of a paused automation", {{"operation", "automation_action"}, {"automationId", "weekly"}, {"action", "run"}},
       "这个自动化已暂停，请先恢复"},
      {"a claim of a paused automation", {{"operation", "automation_claim"}, {"automationId", "weekly"}},
       "这个自动化已暂停，请先恢复"},
      {"a finish without a run", {{"operation", "automation_finish"}, {"automationId", "daily"}, {"runId", "r"},
                                  {"outcome", "succeeded"}},
       "这个自动化没有进行中的运行"},
      {"an unknown automation", {{"operation", "automation_claim"}, {"automationId", "nightly"}}, "没有找到这个自动化"},
      {"no automation named", {{"operation", "automation_action"}, {"action", "delete"}}, "请指定自动化"},
      {"a save of no object", {{"operation", "automation_save"}, {"automation", "daily"}}, "自动化内容无效"},
      {"a save of an unknown status", {{"operation", "automation_save"}, {"automation", {{"id", "daily"}, {"status", "on"}}}},
       "自动化状态无效：on"},
  };
  // Compared after all the refusals, so a single one that changed something would fail the test.
  const auto before = listed();
  for (const auto& refusal : refusals) EXPECT_EQ(automation(refusal.request).error(), refusal.error) << refusal.what;
  EXPECT_EQ(listed(), before);

  // A run: queued, claimed, finished with the claimed run's id.
  const auto queued = act("daily", "run");
  ASSERT_TRUE(queued.ok) << queued.error();
  const Json run = queued.value["automation"]["run"];
  EXPECT_EQ(run["state"], "queued");
  // A queued run already holds the automation, before anyone has claimed it.
  EXPECT_EQ(act("daily", "run").error(), "这个自动化已有一次运行在排队或进行中");
  const auto claimed = automation({{"operation", "automation_claim"}, {"automationId", "daily"}});
  ASSERT_TRUE(claimed.ok) << claimed.error();
  // The claim takes up the queued run under its own id instead of starting another.
  EXPECT_EQ(claimed.value["run"]["id"], run["id"]);
  EXPECT_EQ(claimed.value["run"]["state"], "running");
  EXPECT_EQ(automation({{"operation", "automation_claim"}, {"automationId", "daily"}}).error(), "这个自动化正在运行");
  // Takes the run id as a parameter so that a wrong one can be tried, and sends the error text
  // "quota" with every outcome.
  const auto finish = [&](const Json& run_id, const char* outcome) {
    return automation({{"operation", "automation_finish"}, {"automationId", "daily"}, {"runId", run_id},
                       {"outcome", outcome}, {"error", "quota"}});
  };
  // Neither this call nor the next ends the run; if one did, the proper finish after them would
  // find no run in progress.
  EXPECT_EQ(finish("another-run", "failed").error(), "这次运行不是这个自动化进行中的运行");
  EXPECT_EQ(finish(run["id"], "done").error(), "自动化运行结果必须是 succeeded 或 failed");
  ASSERT_TRUE(finish(run["id"], "failed").ok);
  // A copy, as the map it comes from is a temporary; it also serves below as the state to compare
  // with after the second save.
  Json daily = listed()["daily"];
  EXPECT_EQ(daily["run"]["state"], "failed");
  EXPECT_EQ(daily["run"]["error"], "quota");
  EXPECT_TRUE(daily["run"]["finishedAt"].is_number()) << daily;
  // Saving the automation again keeps its run.
  ASSERT_TRUE(automation({{"operation", "automation_save"}, {"automation", {{"id", "daily"}, {"name", "晨报"}}}}).ok);
  EXPECT_EQ(listed()["daily"]["run"], daily["run"]);
  // A scheduled run: a claim without a queued run starts one.
  const auto scheduled = automation({{"operation", "automation_claim"}, {"automationId", "daily"}});
  ASSERT_TRUE(scheduled.ok) << scheduled.error();
  // The failed run is over, so the claim must not bring it back under its old id.
  EXPECT_NE(scheduled.value["run"]["id"], run["id"]);

  // "weekly" has been paused since it was saved, and none of the refused actions above changed
  // that.
  ASSERT_TRUE(act("weekly", "resume").ok);
  EXPECT_EQ(listed()["weekly"]["status"], "active");
  ASSERT_TRUE(act("weekly", "pause").ok);
  EXPECT_EQ(listed()["weekly"]["status"], "paused");
  const auto deleted = act("weekly", "delete");
  ASSERT_TRUE(deleted.ok) << deleted.error();
  EXPECT_EQ(deleted.value["deleted"], true);
  EXPECT_EQ(listed().count("weekly"), 0u);
  EXPECT_EQ(act("weekly", "resume").error(), "没有找到这个自动化");
}

// Automations saved without an id get one of their own, never one that is
// taken, also after others were deleted.
TEST_F(AutomationRoutes, NewAutomationsNeverTakeAnotherOnesId) {
  cloud_.sign_in(app_->handle());
  // Returns the id given to the new automation, which was saved with a name only.
  const auto save = [&](const char* name) {
    return automation({{"operation", "automation_save"}, {"automation", {{"name", name}}}}).value["automation"]["id"];
  };
  const Json first = save("one");
  const Json second = save("two");
  ASSERT_TRUE(first.is_string() && second.is_string());
  // Deleting the first leaves one stored automation. An id counted from the list, such as its
  // length plus one, would now be 2 again and collide with the one "two" might hold.
  ASSERT_TRUE(automation({{"operation", "automation_action"}, {"automationId", first}, {"action", "delete"}}).ok);
  const Json third = save("three");
  EXPECT_NE(third, second);
  const auto list = automation({{"operation", "automation_list"}}).value["automations"];
  ASSERT_EQ(list.size(), 2u) << list;
  // The list keeps the order in which the automations were saved.
  EXPECT_EQ(list[0]["name"], "two");
  EXPECT_EQ(list[1]["name"], "three");
}

// A run runs as one turn, which ends within 60 minutes: a run claimed
// longer ago (its window closed mid-run) no longer holds the automation.
TEST_F(AutomationRoutes, ARunClaimedOverAnHourAgoNoLongerHoldsTheAutomation) {
  cloud_.sign_in(app_->handle());
  // Milliseconds since the epoch, the unit of "claimedAt" in the store.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const auto store = cloud_.app_data_dir() / "harness" / "automations";
  // Nothing has been saved in this test, so the folder may not exist yet.
  std::filesystem::create_directories(store);
  // The store is written by hand because a run sent with a save is ignored, so no request could
  // set a claim time in the past.
  const auto running_since = [](std::int64_t claimed) {
    return Json{{"status", "active"}, {"run", {{"id", "old-run"}, {"state", "running"}, {"claimedAt", claimed}}}};
  };
  // Claimed one minute ago, well within the 60 minutes; the stale one below was claimed 61 minutes
  // ago, just beyond them.
  Json fresh = running_since(now_ms - 60'000);
  fresh["id"] = "fresh";
  Json stale = running_since(now_ms - 61 * 60'000);
  stale["id"] = "stale";
  write_record(store / "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08.json",
               {{"automations", {fresh, stale}}});
  const auto claim = [&](const char* id) {
    return automation({{"operation", "automation_claim"}, {"automationId", id}});
  };
  EXPECT_EQ(claim("fresh").error(), "这个自动化正在运行");
  const auto reclaimed = claim("stale");
  ASSERT_TRUE(reclaimed.ok) << reclaimed.error();
  // The stale run is replaced, not resumed: the new claim gets an id of its own.
  EXPECT_NE(reclaimed.value["run"]["id"], "old-run");
  EXPECT_EQ(reclaimed.value["run"]["state"], "running");
  // The abandoned run's late finish is not taken.
  EXPECT_EQ(automation({{"operation", "automation_finish"}, {"automationId", "stale"}, {"runId", "old-run"},
                        {"outcome", "succeeded"}})
                .error(),
            "这次运行不是这个自动化进行中的运行");
}

TEST_F(AutomationRoutes, ATokenWithoutAWalletAccountIsRefused) {
  // Signed in, but with nothing in the token to tell whose automations these are; the error
  // therefore differs from the one for a missing login.
  cloud_.sign_in(app_->handle(), "h.e30.s");  // claims {}
  EXPECT_EQ(automation({{"operation", "automation_list"}}).error(), "无法识别自动化所属的钱包账户。");
}

TEST(GitHubPublicFiles, AreReadNativelyWithoutAConversation) {
  HarnessApp h;
  web_search::test::FakeWeb web;
  // The path is built as repository, "HEAD", file path: "o/r" and "README.md" give
  // /o/r/HEAD/README.md.
  web.site("raw.velmora-test.com")
      .route("GET", "/o/r/HEAD/README.md",
             test::ScriptedResponse{200, {{"Content-Type", "text/plain; charset=utf-8"}}, "# Title\n"});
  auto environment = web.environment();
  // Has to be set before the environment is handed to the app, so that the read goes to the fake
  // site.
  environment.github_raw_host = "raw.velmora-test.com";
  ASSERT_TRUE(h.app->handle().manage(std::make_unique<web_search::WebSearchEnvironment>(environment)));

  const auto read = h.app->call(
      "desktop_harness_capability",
      {{"request", {{"operation", "github_public_files"}, {"files", {{{"repository", "o/r"}, {"path", "README.md"}}}}}}});
  ASSERT_TRUE(read.ok) << read.error();
  EXPECT_EQ(read.value["files"][0]["content"], "# Title\n");
  // An empty list is below the lower limit of one file and is refused as a whole.
  const auto refused = h.app->call("desktop_harness_capability",
                                   {{"request", {{"operation", "github_public_files"}, {"files", Json::array()}}}});
  EXPECT_EQ(refused.error(), "每次可读取 1 到 8 个公开仓库文件。");
  // Nothing was started for it.
  EXPECT_EQ(h.state->features_host.host, nullptr);
  // Both host pointers are still null after a successful read and a refused one, so neither needed
  // a host process.
  EXPECT_EQ(h.state->capabilities_host.host, nullptr);
}

}  // namespace
}  // namespace velmora::harness
