// GitHub skills through the built velmora: the loopback GitHub reached only
// through the documented VELMORA_GITHUB_BASE setting, a skill inspected and
// installed from a conversation whose tool permission is full (so no dialog
// is needed), then listed and read back from the skills folder.
#include <gtest/gtest.h>

#include "program/program_fixture.hpp"
#include "skills/fake_github.hpp"

namespace velmora::test {
namespace {

using core::Json;

// Runs the built program once against a loopback GitHub and takes one skill through its whole
// life. The steps form a chain: inspecting yields a preview id and a skill id, installing needs
// both, and listing and reading then use the skill id. The commit hash made by the test repository
// ties the stages together, since the inspected, installed and read versions must all be that one.
TEST(SkillsProgram, InspectInstallListAndRead) {
  GitRepo repo;
  repo.write("SKILL.md", "---\nname: notes\ndescription: Keeps notes\n---\nWrite notes.\n");
  repo.write("guide/first.md", "first guide line\n");
  const std::string commit = repo.commit();
  FakeGithub github;
  github.add("owner/notes", repo);
  ProgramHome home;
  // Has to be set before the start, because a process gets its environment when it is launched.
  home.extra["VELMORA_GITHUB_BASE"] = github.origin();
  auto run = home.start();
  ASSERT_TRUE(run->running());

  // The permission belongs to this one conversation, so only a request that names the same id can
  // profit from it.
  run->call_ok("desktop_harness_permission", {{"conversationId", "chat-conversation-1"}, {"permission", "full"}});
  const Json preview = run->call_ok(
      "github_skills_request",
      {{"requestId", "inspect-0001"},
       {"request", {{"operation", "inspect"}, {"source", {{"url", github.origin() + "/owner/notes"}}}}}});
  // Stops the test here if nothing was found, since the next line indexes the first candidate.
  ASSERT_EQ(preview["candidates"].size(), 1u) << preview.dump();
  const Json skill = preview["candidates"][0];
  EXPECT_EQ(skill["name"], "notes");
  EXPECT_EQ(skill["commit"], commit);

  // Without a desktop no confirmation can be shown: that is not the user's
  // refusal, and the same install may be asked for again.
  const auto unconfirmed = run->call("github_skills_request",
                                     {{"requestId", "install-0000"},
                                      {"request",
                                       {{"operation", "install"},
                                        {"preview_id", preview["previewId"]},
                                        {"skill_id", skill["id"]},
                                        {"action", "install"}}}});
  // This request carries no conversation_id, so the full permission set above does not apply and a
  // confirmation is needed.
  ASSERT_FALSE(unconfirmed.ok);
  EXPECT_TRUE(unconfirmed.error().starts_with("无法显示技能操作确认")) << unconfirmed.error();
  EXPECT_EQ(unconfirmed.error().find("用户拒绝"), std::string::npos) << unconfirmed.error();

  // The same preview id is used again under a new request id: the failed attempt must not have
  // used the preview up.
  const Json installed = run->call_ok("github_skills_request",
                                      {{"requestId", "install-0001"},
                                       {"request",
                                        {{"operation", "install"},
                                         {"preview_id", preview["previewId"]},
                                         {"skill_id", skill["id"]},
                                         {"action", "install"},
                                         {"conversation_id", "chat-conversation-1"}}}});
  // Compares the whole array, so a second version or a duplicate of this one would fail too.
  EXPECT_EQ(installed["versions"], Json::array({commit}));
  EXPECT_EQ(run->call_ok("github_skills_request",
                         {{"requestId", "list-00001"}, {"request", {{"operation", "list"}}}})[0]["package"]["id"],
            skill["id"]);
  const Json page = run->call_ok("github_skills_request", {{"requestId", "read-000001"},
                                                           {"request",
                                                            {{"operation", "read"},
                                                             {"skill_id", skill["id"]},
                                                             {"version", commit},
                                                             {"path", "guide/first.md"},
                                                             {"offset", 0},
                                                             {"limit", 100}}}});
  // The file's 17 characters fit within the limit of 100, so one read from offset 0 returns all of
  // it, final newline included.
  EXPECT_EQ(page["content"], "first guide line\n");
  EXPECT_TRUE(std::filesystem::exists(home.data() / "skills" / "records" / (skill["id"].get<std::string>() + ".json")));
  EXPECT_EQ(run->stop().exit_code, 0);
}

}  // namespace
}  // namespace velmora::test
