// The two skill commands end to end in an in-process app against the loopback
// GitHub stand-in serving real git repositories: inspection, installs
// confirmed in the scripted dialog, verified reads and searches, updates and
// the manage actions, the public-source fallback, and link resolution.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/clock.hpp"
#include "platform/dialogs.hpp"
#include "platform/system_services.hpp"
#include "shell/desktop.hpp"
#include "skills/commands.hpp"
#include "skills/fake_github.hpp"
#include "skills/skill_checks.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "support/process_tree.hpp"

namespace velmora::skills {
namespace {

using core::Json;
using platform::ConfirmChoice;

// The second line starts at offset 11, after ten characters and a newline; the read and search
// checks rely on that position.
constexpr std::string_view kGuide = "intro line\nthe pdf guide covers 数据表格 tables\nlast line";
// The quoted field contains a newline, so the alpha record covers two physical lines and tells a
// CSV reader from a line splitter.
constexpr std::string_view kCsv = "name,notes\nalpha,\"two\nlines with pdf\"\nbeta,plain\n";

class SkillsCommands : public ::testing::Test {
 protected:
  // The repository is committed and registered first, because the app is given the server's
  // address while it is being built.
  SkillsCommands() {
    repo.write("skills/pdf/SKILL.md", "---\nname: pdf\ndescription: Reads PDF files with python\n---\nUse it.\n");
    repo.write("skills/pdf/docs/guide.md", std::string(kGuide));
    repo.write("skills/pdf/data.csv", std::string(kCsv));
    repo.write("skills/pdf/scripts/run.py", "print(1)\n");
    repo.write("skills/img/SKILL.md", "plain text skill\n");
    first = repo.commit("first");
    github.add("owner/repo", repo);

    auto options = test::small_options(clock);
    options.app_data_dir = data.path();
    const std::string base = github.origin();
    const auto home = data.path();
    // The app sees just these two variables and reads the rest as unset, so settings of the
    // machine running the tests cannot leak in.
    auto services = std::make_shared<platform::SystemServices>(::velmora::test::process_tree(),
        [base, home](std::string_view name) -> std::optional<std::string> {
          if (name == kGithubBaseVariable) return base;
          if (name == "HOME") return home.string();
          return std::nullopt;
        });
    services->set_dialogs(dialogs);
    options.services = services;
    app = std::make_unique<test::TestApp>(
        test::registry_of({&bind_skills_commands}), options, [this](shell::AppBuilder& builder) {
          // The callback reads full_permission each time it is called, so a test can switch it
          // after the app is running.
          builder.manage(std::make_unique<SkillsState>(
              [this](const shell::AppHandle&, const shell::Window&, std::string_view conversation) {
                return full_permission && conversation == "chat-conversation-1";
              }));
        });
    auto& desktop = app->handle().desktop();
    // main and canvas may use the commands and note_1 may not. A window the configuration already
    // made is kept.
    for (const std::string& label : {std::string("main"), std::string("canvas"), std::string("note_1")}) {
      shell::WindowOptions window;
      window.label = label;
      if (!desktop.window(label)) (void)desktop.create_window(window);
    }
  }

  // The same id serves one request after another, which works because an id is released when its
  // request ends.
  test::Answer request(const Json& body, const std::string& id = "request-0001", const std::string& window = "main") {
    return app->call("github_skills_request", {{"requestId", id}, {"request", body}}, window);
  }
  // Returns the value even after a failed expectation; the message shows the error with the
  // request that caused it.
  Json ok(const Json& body) {
    const auto answer = request(body);
    EXPECT_TRUE(answer.ok) << answer.error() << " for " << body.dump();
    return answer.value;
  }
  std::string error(const Json& body) {
    const auto answer = request(body);
    EXPECT_FALSE(answer.ok) << answer.value.dump() << " for " << body.dump();
    return answer.error();
  }
  // extra carries optional source members such as reference and directory; the url is always set
  // from path.
  Json inspect(const std::string& path = "/owner/repo", Json extra = Json::object()) {
    extra["url"] = github.origin() + path;
    return {{"operation", "inspect"}, {"source", extra}};
  }
  // An install names a preview made earlier by inspect; it does not carry the source again.
  static Json install(const Json& preview, const std::string& id, const std::string& action = "install") {
    return {{"operation", "install"}, {"preview_id", preview["previewId"]}, {"skill_id", id}, {"action", action}};
  }
  static std::string pdf_id() { return skill_package_id("owner/repo", "skills/pdf"); }
  std::filesystem::path skills_root() const { return data.path() / "skills"; }

  // Members are destroyed in reverse order, so app, declared last, goes first while the server,
  // dialogs and folders it uses still exist.
  test::GitRepo repo;
  std::string first;
  test::FakeGithub github;
  test::TempDir data;
  // Time stands at this value unless a test moves it, so expiry times can be compared exactly.
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>(1'700'000'000'000);
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  bool full_permission = false;
  std::unique_ptr<test::TestApp> app;
};

TEST_F(SkillsCommands, CallerAndRequestChecks) {
  const Json list = {{"operation", "list"}};
  // Seven characters are too few and 101 too many, while 100 pass.
  EXPECT_EQ(request(list, "abcdefg").error(), "技能请求 ID 无效");
  EXPECT_EQ(request(list, std::string(101, 'x')).error(), "技能请求 ID 无效");
  EXPECT_EQ(request(list, std::string(100, 'x')).value, Json::array());
  // Three characters pass although seven letters do not, so the length is counted in bytes.
  EXPECT_EQ(request(list, "八字节").value, Json::array());  // 9 bytes in UTF-8
  EXPECT_EQ(request(list, "request-0001", "note_1").error(), "GitHub Skills 仅向桌面 Chat 主窗口开放");
  EXPECT_TRUE(request(list, "request-0001", "canvas").ok);
  EXPECT_EQ(app->call("github_skills_cancel", {{"requestId", "x"}}, "note_1").error(),
            "GitHub Skills 仅向桌面 Chat 主窗口开放");
  // Cancelling an id that is not running succeeds with a null value, so a cancel that arrives late
  // does no harm.
  EXPECT_EQ(app->call("github_skills_cancel", {{"requestId", "not-running"}}).value, Json());
  // The reader refuses members a variant does not know and missing ones.
  Json extra = inspect();
  extra["other"] = 1;
  EXPECT_FALSE(request(extra).ok);
  // This read leaves out limit, which has no default.
  EXPECT_FALSE(request({{"operation", "read"}, {"skill_id", "a"}, {"version", "b"}, {"path", "c"}, {"offset", 0}}).ok);
}

TEST_F(SkillsCommands, InspectInstallReadSearchAndVerifiedReads) {
  const Json preview = ok(inspect());
  // The candidates are ordered by directory: skills/img at index 0 and skills/pdf at index 1.
  ASSERT_EQ(preview["candidates"].size(), 2u);
  EXPECT_EQ(preview["commit"], first);
  EXPECT_EQ(preview["originalRef"], "main");
  // A preview lives for 900,000 ms, or 15 minutes, from the fixed clock.
  EXPECT_EQ(preview["expiresAt"], 1'700'000'000'000 + 900'000);
  const Json& pdf = preview["candidates"][1];
  EXPECT_EQ(pdf["id"], pdf_id());
  EXPECT_EQ(pdf["name"], "pdf");
  EXPECT_EQ(pdf["license"], "MIT");
  EXPECT_EQ(pdf["compatibility"]["level"], "scripts_not_executed");
  EXPECT_EQ(pdf["sourceUrl"], github.origin() + "/owner/repo/tree/" + first + "/skills/pdf");
  for (const Json& file : pdf["files"]) {
    const std::string path = file["path"];
    // The blob ids are compared with those git gives for the pinned commit. No SHA-256 is reported
    // at this stage.
    EXPECT_EQ(file["blob"], repo.git({"rev-parse", first + ":skills/pdf/" + path}).substr(0, 40)) << path;
    EXPECT_TRUE(file["sha256"].is_null());
  }
  EXPECT_EQ(preview["candidates"][0]["name"], "img");  // named after its folder

  // A confirmation that could not be shown is not a refusal: nothing is
  // installed, and the same check may be installed again.
  dialogs->push_confirm_answer(ConfirmChoice::unavailable);
  EXPECT_EQ(error(install(preview, pdf_id())), "无法显示技能操作确认（" + std::string(platform::kNoDialogAvailable) +
                                                   "）；操作未执行，用户没有拒绝，可以再次请求");
  dialogs->push_confirm_answer(ConfirmChoice::accepted);
  // This uses the same preview as the attempt above, which shows that an unavailable dialog did
  // not use it up.
  const Json installed = ok(install(preview, pdf_id()));
  EXPECT_EQ(installed["enabled"], true);
  EXPECT_EQ(installed["versions"], Json::array({first}));
  ASSERT_EQ(dialogs->confirm_requests().size(), 2u);
  // Index 1 is the second request: the one answered as unavailable was recorded too.
  const auto asked = dialogs->confirm_requests().at(1);
  EXPECT_EQ(asked.title, "GitHub Skills · 本地操作确认");
  EXPECT_EQ(asked.accept_label, "确认此操作");
  EXPECT_EQ(asked.decline_label, "取消");
  // The user has to see what is installed and from where, so the message opens with action,
  // source, folder and full commit in this order.
  EXPECT_TRUE(asked.message.starts_with("操作：install\n来源：owner/repo\n目录：skills/pdf\n固定 commit：" + first));
  EXPECT_TRUE(asked.message.ends_with("\n会话使用：仅安装，不在当前对话启用。"));
  // A successful install uses the preview up, so a second try needs a new inspection.
  EXPECT_EQ(error(install(preview, pdf_id())), "检查已过期或已使用，请重新检查");

  const Json listed = ok({{"operation", "list"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["package"]["id"], pdf_id());

  // Offset 11 is the start of the second line and seven characters give "the pdf", so the next
  // page starts at 18.
  const Json page = ok({{"operation", "read"}, {"skill_id", pdf_id()}, {"version", first}, {"path", "docs/guide.md"},
                        {"offset", 11}, {"limit", 7}});
  EXPECT_EQ(page["content"], "the pdf");
  EXPECT_EQ(page["nextOffset"], 18);
  EXPECT_EQ(page["trust"], "第三方低信任内容，不授予任何工具权限");

  // The query matches without regard to case and an empty prefix covers the whole package. A limit
  // of 0 still returns one result, while matchedRecords counts the matches before the limit.
  const Json found = ok({{"operation", "search_resources"}, {"skill_id", pdf_id()}, {"version", first},
                         {"query", "PDF 数据表格"}, {"prefix", ""}, {"limit", 0}});
  EXPECT_EQ(found["matchedRecords"], 4);  // SKILL.md, guide.md line 2, the quoted CSV record
  ASSERT_EQ(found["results"].size(), 1u);
  EXPECT_EQ(found["results"][0]["path"], "docs/guide.md");  // every term and the bigrams
  EXPECT_EQ(found["results"][0]["offset"], 11);
  // The term is on the second physical line of the record, yet the result is the whole record,
  // with the header row beside it to name the columns.
  const Json csv = ok({{"operation", "search_resources"}, {"skill_id", pdf_id()}, {"version", first},
                       {"query", "lines"}, {"prefix", "data.csv"}, {"limit", 20}});
  ASSERT_EQ(csv["results"].size(), 1u);
  EXPECT_EQ(csv["results"][0]["content"], "alpha,\"two\nlines with pdf\"");
  EXPECT_EQ(csv["results"][0]["header"], "name,notes");

  // Files are checked against their SHA-256 on every read.
  const auto version = skills_root() / "packages" / pdf_id() / first / "files";
  // Changing the installed copy by one byte is enough for the next read to fail.
  std::ofstream(version / "docs/guide.md", std::ios::app) << "!";
  EXPECT_EQ(error({{"operation", "read"}, {"skill_id", pdf_id()}, {"version", first}, {"path", "docs/guide.md"},
                   {"offset", 0}, {"limit", 10}}),
            "本地资源校验失败，请重新安装固定版本");
  // Listing still works here because it checks SKILL.md and not the other files; the next step
  // changes SKILL.md and listing fails.
  EXPECT_TRUE(ok({{"operation", "list"}}).is_array());
  std::ofstream(version / "SKILL.md", std::ios::app) << " ";
  EXPECT_EQ(error({{"operation", "list"}}), "本地 SKILL.md 校验失败");
  // The staging folder may be missing or empty, but no unfinished install may be left in it.
  EXPECT_FALSE(std::filesystem::exists(skills_root() / "staging") &&
               !std::filesystem::is_empty(skills_root() / "staging"));
}

TEST_F(SkillsCommands, QuotaUsedUpFallsBackToPublicSource) {
  // From here on requests under /repos answer 403, so this whole test runs on refs, archives and
  // raw files.
  github.set_quota_exhausted(true);
  const Json preview = ok(inspect());
  ASSERT_EQ(preview["candidates"].size(), 2u);
  EXPECT_EQ(preview["commit"], first);
  EXPECT_EQ(preview["candidates"][1]["files"], ok(inspect())["candidates"][1]["files"]);
  // A confirmation that could not be shown is not a refusal: nothing is
  // installed, and the same check may be installed again.
  dialogs->push_confirm_answer(ConfirmChoice::unavailable);
  EXPECT_EQ(error(install(preview, pdf_id())), "无法显示技能操作确认（" + std::string(platform::kNoDialogAvailable) +
                                                   "）；操作未执行，用户没有拒绝，可以再次请求");
  dialogs->push_confirm_answer(ConfirmChoice::accepted);
  const Json installed = ok(install(preview, pdf_id()));
  EXPECT_EQ(installed["package"]["commit"], first);
  bool archive_read = false;
  // The result alone does not tell where it came from, so the recorded requests are searched for
  // an archive download.
  for (const auto& seen : github.requests()) archive_read = archive_read || seen.path.find("/zip/") != std::string::npos;
  EXPECT_TRUE(archive_read);

  // With the ref advertisement failing as well, neither way is left. The error must give the quota
  // message first and then the reason the fallback failed.
  github.override_route([](const test::RecordedRequest& seen) -> std::optional<test::ScriptedResponse> {
    if (seen.path.ends_with("/info/refs")) return test::ScriptedResponse{500, {}, "", {}, test::Fault::none};
    return std::nullopt;
  });
  const std::string failed = error(inspect());
  EXPECT_TRUE(failed.starts_with("GitHub 匿名 API 额度已用完（HTTP 403）")) << failed;
  EXPECT_TRUE(failed.ends_with("。读取公开源码包也未成功：GitHub 公开源码 HTTP 500")) << failed;
}

TEST_F(SkillsCommands, UpdateRollbackDisableAndUninstall) {
  dialogs->push_confirm_answer(ConfirmChoice::accepted);
  ok(install(ok(inspect()), pdf_id()));
  repo.write("skills/pdf/docs/guide.md", "changed\n");
  repo.write("skills/pdf/new.md", "new\n");
  // Against the first commit this one changes guide.md and adds new.md, the counts expected in the
  // update dialog below.
  const std::string second = repo.commit("second");

  // No dialog answer is queued here. The error is about the other version and not about a refusal,
  // so the check comes before the user is asked.
  EXPECT_EQ(error(install(ok(inspect()), pdf_id())), "该来源已安装其他版本，请使用检查更新");
  dialogs->push_confirm_answer(ConfirmChoice::accepted);
  const Json updated = ok(install(ok(inspect()), pdf_id(), "update"));
  // The update keeps the old version on disk next to the new one, oldest first, which the rollback
  // below needs.
  EXPECT_EQ(updated["versions"], Json::array({first, second}));
  EXPECT_NE(dialogs->confirm_requests().back().message.find("旧版本：" + first + "\n文件变化：新增 1 / 改动 1 / 删除 0\n"),
            std::string::npos);

  const auto manage = [](const Json& fields) {
    Json body = {{"operation", "manage"}, {"skill_id", pdf_id()}};
    body.update(fields);
    return body;
  };
  // These three requests are turned down for their arguments, without a dialog: a missing version,
  // a well-formed one that is not installed, and an unknown action.
  EXPECT_EQ(error(manage({{"action", "rollback"}})), "请选择回退版本");
  EXPECT_EQ(error(manage({{"action", "rollback"}, {"version", std::string(40, 'a')}})), "回退版本未安装");
  EXPECT_EQ(error(manage({{"action", "remove"}})), "未知技能管理操作");
  dialogs->push_confirm_answer(ConfirmChoice::declined);
  EXPECT_EQ(error(manage({{"action", "disable"}})), "用户拒绝了技能操作");
  // A dialog that fails is reported with its reason and kept apart from a refusal, so the same
  // action may be tried again.
  dialogs->push_confirm_answer(core::fail(std::string("zenity failed")));
  EXPECT_EQ(error(manage({{"action", "disable"}})), "无法显示技能操作确认（zenity failed）；操作未执行，用户没有拒绝，可以再次请求");

  dialogs->push_confirm_answer(ConfirmChoice::accepted);
  // Rolling back makes the first commit current again, and the dialog has to name that target.
  EXPECT_EQ(ok(manage({{"action", "rollback"}, {"version", first}}))["package"]["commit"], first);
  EXPECT_NE(dialogs->confirm_requests().back().message.find("目标版本：" + first), std::string::npos);
  dialogs->push_confirm_answer(ConfirmChoice::accepted);
  EXPECT_EQ(ok(manage({{"action", "disable"}}))["enabled"], false);
  // Disabling leaves the files in place but stops reads, even for a version that is installed.
  EXPECT_EQ(error({{"operation", "read"}, {"skill_id", pdf_id()}, {"version", first}, {"path", "SKILL.md"},
                   {"offset", 0}, {"limit", 1}}),
            "技能已禁用或指定版本未安装");
  // A save interrupted after moving the record aside leaves the backup, which
  // loads; a damaged record is not passed over for it.
  const auto record = skills_root() / "records" / (pdf_id() + ".json");
  const auto backup = skills_root() / "records" / (pdf_id() + ".backup");
  // With the record gone and the backup in place, as after an interrupted save, the list still
  // holds the skill.
  std::filesystem::rename(record, backup);
  EXPECT_EQ(ok({{"operation", "list"}}).size(), 1u);
  // Now a damaged record lies beside the good backup, and the damage is reported rather than
  // hidden.
  std::ofstream(record) << "{";
  EXPECT_EQ(error({{"operation", "list"}}), "技能安装记录损坏");
  std::filesystem::remove(record);
  // A pending file is a save that never finished; it is passed over even though its content is
  // broken.
  std::ofstream(skills_root() / "records" / "github-0.pending") << "{";
  EXPECT_EQ(ok({{"operation", "list"}}).size(), 1u);
  std::filesystem::remove(skills_root() / "records" / "github-0.pending");

  dialogs->push_confirm_answer(ConfirmChoice::accepted);
  // Only the backup exists at this point. Uninstalling must delete it as well, since a backup that
  // stayed would bring the skill back at the next listing.
  EXPECT_EQ(ok(manage({{"action", "uninstall"}})), Json({{"uninstalled", pdf_id()}}));
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_EQ(ok({{"operation", "list"}}), Json::array());
  EXPECT_FALSE(std::filesystem::exists(skills_root() / "packages" / pdf_id()));
}

TEST_F(SkillsCommands, ConfirmationDeclinedOrPreapproved) {
  // With no answer queued the scripted dialog declines. A declined install also tells the caller
  // not to ask again in this task.
  EXPECT_EQ(error(install(ok(inspect()), pdf_id())), "用户拒绝了技能操作；本任务不得再次请求相同操作");
  EXPECT_EQ(ok({{"operation", "list"}}), Json::array());

  full_permission = true;
  Json pre = install(ok(inspect()), pdf_id());
  // The approval needs both the flag and this conversation id, which the callback in the fixture
  // compares.
  pre["conversation_id"] = "chat-conversation-1";
  pre["use_in_current_conversation"] = true;
  // The count is taken before the install, because the refused attempt above has already recorded
  // a request.
  const std::size_t asked = dialogs->confirm_requests().size();
  EXPECT_EQ(ok(pre)["package"]["id"], pdf_id());
  EXPECT_EQ(dialogs->confirm_requests().size(), asked);  // no dialog in a full-permission conversation
}

TEST_F(SkillsCommands, LinkResolution) {
  repo.git({"branch", "feature/x"});
  // The link does not say where the ref ends. The known refs settle it as feature/x with
  // skills/pdf, and the SKILL.md link narrows the result to one candidate.
  const Json blob = ok(inspect("/owner/repo/blob/feature/x/skills/pdf/SKILL.md"));
  EXPECT_EQ(blob["originalRef"], "feature/x");
  ASSERT_EQ(blob["candidates"].size(), 1u);
  EXPECT_EQ(blob["candidates"][0]["directory"], "skills/pdf");
  // A tag called feature adds a second reading of the same link, feature with x/skills/pdf, and
  // the request is refused instead of guessing.
  repo.git({"tag", "feature"});
  EXPECT_EQ(error(inspect("/owner/repo/tree/feature/x/skills/pdf")),
            "链接 ref/目录不存在或存在多种解释。请填写仓库根链接及明确的 ref、技能目录（分支可含斜杠）");
  // The explicit ref agrees with the link, so the explicit directory replaces the wider one from
  // the link and leaves only img.
  EXPECT_EQ(ok(inspect("/owner/repo/tree/main/skills", {{"reference", "main"}, {"directory", "skills/img"}}))
                ["candidates"][0]["name"],
            "img");
  EXPECT_EQ(error(inspect("/owner/repo/tree/other/skills", {{"reference", "main"}})),
            "链接 ref 与显式 ref 不一致，请使用仓库根链接指定 ref/目录");
  EXPECT_EQ(error(inspect("/owner/repo", {{"reference", std::string(241, 'r')}})), "ref 无效或过长");
  EXPECT_EQ(error(inspect("/owner/repo", {{"directory", "/skills/pdf"}})), "不安全的包内路径：/skills/pdf");
  // Thirteen segments after tree are too many possible splits into ref and directory to try.
  EXPECT_EQ(error(inspect("/owner/repo/tree/a/b/c/d/e/f/g/h/i/j/k/l/m")), "链接过深，请使用显式 ref 和目录字段");
  EXPECT_EQ(error(inspect("/owner/repo/issues")), "请使用仓库、tree 或 SKILL.md 的 blob 链接");
  // A percent sign in the link is refused and not decoded; such names go into the ref and
  // directory fields as they are.
  EXPECT_EQ(error(inspect("/owner/repo/tree/main/a%20b")),
            "编码链接请改用仓库根链接，并在 ref/目录字段填写未编码的原始值");
  // Without its .git ending the repository name is empty.
  EXPECT_EQ(error(inspect("/owner/.git")), "无效 GitHub 仓库名");
  EXPECT_TRUE(error(inspect("/owner/repo?x")).starts_with("仅支持 https://"));
  EXPECT_TRUE(ok(inspect("/owner/repo.git/")).is_object());
}

TEST_F(SkillsCommands, DownloadsAreCheckedAgainstThePinnedTree) {
  github.override_route([](const test::RecordedRequest& seen) -> std::optional<test::ScriptedResponse> {
    if (seen.path.ends_with("/skills/img/SKILL.md"))
      return test::ScriptedResponse{200, {}, "plain text skilL\n", {}, test::Fault::none};
    return std::nullopt;
  });
  EXPECT_EQ(error(inspect()), "下载文件内容与固定提交的文件清单不符");
  github.override_route([](const test::RecordedRequest& seen) -> std::optional<test::ScriptedResponse> {
    // The redirect must be reported and not followed. A file download names the status, while the
    // repository request below has a message of its own.
    if (seen.path.ends_with("/skills/img/SKILL.md")) return test::redirect_to("http://127.0.0.1:1/x", 302);
    return std::nullopt;
  });
  EXPECT_EQ(error(inspect()), "GitHub 文件下载 HTTP 302（不跟随重定向）");
  github.override_route([](const test::RecordedRequest& seen) -> std::optional<test::ScriptedResponse> {
    if (seen.path == "/repos/owner/repo") return test::redirect_to("http://127.0.0.1:1/x", 301);
    return std::nullopt;
  });
  EXPECT_EQ(error(inspect()), "GitHub 重定向已阻止，请使用仓库当前的规范链接");
}

TEST_F(SkillsCommands, CancelStopsTheRunningRequestAtItsNextCheck) {
  // The cancel arrives while GitHub is answering the first SKILL.md.
  github.override_route([this](const test::RecordedRequest& seen) -> std::optional<test::ScriptedResponse> {
    if (seen.path.ends_with("/SKILL.md")) {
      // The id is the default one that inspect uses. The call is made while the server still holds
      // back its answer, so the inspection is sure to be running.
      EXPECT_EQ(app->call("github_skills_cancel", {{"requestId", "request-0001"}}).value, Json());
    }
    return std::nullopt;
  });
  EXPECT_EQ(error(inspect()), "已取消技能操作");
  // An empty function removes the route, so the second inspection gets the repository's own
  // answers.
  github.override_route({});
  EXPECT_EQ(ok(inspect())["candidates"].size(), 2u);  // the id is free again, its flag gone with it
}

}  // namespace
}  // namespace velmora::skills
