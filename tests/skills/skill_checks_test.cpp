// The content rules, records, outside-input readers and status texts of the
// skills, each against the cases that tell a right rule from a near miss.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "core/text.hpp"

#include "core/json/json.hpp"
#include "support/files.hpp"
#include "skills/fake_github.hpp"
#include "skills/github_source.hpp"
#include "skills/ref_advertisement.hpp"
#include "skills/skill_checks.hpp"
#include "skills/skill_records.hpp"
#include "skills/source_archive.hpp"

namespace velmora::skills {
namespace {

using core::Json;

TEST(SkillChecks, GitBlobIdsAreGitsOwn) {
  // An empty file has an id too, since git hashes a header with the length ahead of the content.
  EXPECT_EQ(git_blob_id(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  test::GitRepo repo;
  // The explicit length keeps the NUL, which would otherwise end the string: four single bytes and
  // two characters of three bytes each make 10.
  const std::string content = std::string("a\0b\n图像", 10);
  repo.write("f.bin", content);
  repo.commit();
  EXPECT_EQ(git_blob_id(content), repo.git({"rev-parse", "HEAD:f.bin"}).substr(0, 40));
}

TEST(SkillChecks, PackagePathRule) {
  // Near misses that must pass: conx and com10 only begin like the reserved device names, lpt
  // lacks its digit, and 240 bytes is the longest path accepted.
  for (const std::string& path : std::vector<std::string>{"a/b.md", "conx", "com10", "lpt", "nul-list.md", std::string(240, 'a')})
    EXPECT_TRUE(check_package_path(path)) << path;
  // Reserved names are refused whatever their case, with an extension and in any folder, as
  // Con.txt and dir/aux.tar.gz show. COM followed by the bytes C2 B9 uses a superscript one as its
  // digit, C2 85 is a control character outside ASCII, and 241 is one byte over the limit.
  for (const std::string& path :
       {std::string(), std::string("/a"), std::string("a/"), std::string("a//b"), std::string("a/./b"),
        std::string("a/../b"), std::string("a\\b"), std::string("a:b"), std::string("100%"), std::string("a."),
        std::string("a /b"), std::string("con"), std::string("Con.txt"), std::string("lpt5.log"),
        std::string("COM\xC2\xB9"), std::string("CONOUT$.x"), std::string("dir/aux.tar.gz"), std::string("a|b"),
        std::string("a\xC2\x85"), std::string("a\0b", 3), std::string(241, 'a')}) {
    const auto checked = check_package_path(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error(), "不安全的包内路径：" + path);
  }
}

TEST(SkillChecks, LinksOnThePathAreRefused) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  // The link is found although nothing exists below it, so the parents of a path are checked as
  // well as its end.
  EXPECT_EQ(ensure_no_reparse_points(dir / "link" / "skills" / "x").error(), "技能目录中禁止符号链接");
  EXPECT_EQ(ensure_no_reparse_points(dir / "link").error(), "技能目录中禁止符号链接");
  // Parts that do not exist yet are no error, which lets a target be checked before it is created.
  EXPECT_TRUE(ensure_no_reparse_points(dir / "real" / "missing" / "x"));
}

TEST(SkillChecks, PackageIds) {
  // The repository part ignores case, while the directory part keeps it.
  EXPECT_EQ(skill_package_id("Owner/Repo", "pdf"), skill_package_id("owner/repo", "pdf"));
  EXPECT_NE(skill_package_id("owner/repo", "Skills"), skill_package_id("owner/repo", "skills"));
  // "github-" is 7 characters and is followed by 32 hex digits, 39 in all, even for a skill in the
  // root folder.
  EXPECT_EQ(skill_package_id("o/r", "").size(), 39u);
  EXPECT_TRUE(validate_skill_package_id("github-" + std::string(32, 'A')));
  // One digit short, one too many, a letter that is not hex, and a prefix in the wrong case.
  // Upper-case digits, tried above, are accepted.
  for (const std::string& id : {"github-" + std::string(31, 'a'), "github-" + std::string(33, 'a'),
                               "github-" + std::string(31, 'a') + "g", "GitHub-" + std::string(32, 'a')})
    EXPECT_EQ(validate_skill_package_id(id).error(), "无效技能 ID") << id;
}

TEST(SkillChecks, FrontMatter) {
  struct Case {
    std::string text, name, description;
  };
  // Quotes are stripped, and a name given as "" stays empty instead of taking the fallback. A
  // folded block joins its lines with a space. A byte order mark and CRLF line ends are accepted,
  // an indented key is not read, and a description of 1500 characters is cut to 1000.
  const Case cases[] = {
      {"---\nname: 'pdf'\ndescription: \"Reads\"\n---\nbody", "pdf", "Reads"},
      {"---\nname: \"\"\n---\n", "", ""},
      {"---\ndescription: >\n  a\n  b\nname: x\n---\n", "x", "a b"},
      {"no front matter", "fallback", ""},
      {"\xEF\xBB\xBF---\r\nname: crlf\r\n---\r\n", "crlf", ""},
      {"---\n  name: indented\n---\n", "fallback", ""},
      {"---\ndescription: " + std::string(1500, 'd') + "\n---\n", "fallback", std::string(1000, 'd')},
  };
  for (const Case& c : cases) {
    const auto front = parse_skill_front_matter(c.text, "fallback");
    EXPECT_EQ(front.name, c.name) << c.text;
    EXPECT_EQ(front.description, c.description) << c.text;
  }
}

TEST(SkillChecks, Compatibility) {
  const std::vector<FileEntry> plain = {{"SKILL.md", "", 1, {}}, {"notes.MD", "", 1, {}}, {"run.PY", "", 1, {}}};
  // The underscore ends the word, so MCP_server counts as a mention of MCP whatever the case; the
  // hyphen in mcp-server below does not, and the level stays chat_compatible.
  auto mcp = check_skill_compatibility("Use the MCP_server tool", plain);
  EXPECT_EQ(mcp.level, "mcp_review");
  EXPECT_EQ(mcp.notes.size(), 3u);
  EXPECT_EQ(mcp.searchable_resources, 2u);
  EXPECT_EQ(check_skill_compatibility("the mcp-server", plain).level, "chat_compatible");
  // The scripts folder is what raises the level here: run.PY in the root of the plain list left it
  // at chat_compatible.
  auto scripts = check_skill_compatibility("nothing", {{"scripts/run.py", "", 1, {}}});
  EXPECT_EQ(scripts.level, "scripts_not_executed");
  EXPECT_TRUE(scripts.script_required);
  EXPECT_EQ(scripts.notes.size(), 3u);
  auto figma = check_skill_compatibility("Made for Figma.", plain);
  EXPECT_EQ(figma.level, "methodology_only");
  EXPECT_EQ(figma.dependencies, std::vector<std::string>{"figma"});
  // Dependencies come in a fixed order, not the order of the text, which names Python first and
  // MCP last.
  EXPECT_EQ(check_skill_compatibility("Python and bash, then MCP", plain).dependencies,
            (std::vector<std::string>{"mcp", "python", "bash"}));
}

TEST(SkillChecks, TextHelpers) {
  // A plus sign is escaped too, so that it cannot be read back as a space.
  EXPECT_EQ(encode_path_segment("a b+c"), "a%20b%2Bc");
  EXPECT_EQ(encode_path_segment("图.md"), "%E5%9B%BE.md");
  // The hyphen stays inside a term while the underscore, comma and space separate terms. A run of
  // ideographs is one term here and single characters in the next check.
  EXPECT_EQ(search_terms("gpt-4o 图像, hello_world"), (std::vector<std::string>{"gpt-4o", "图像", "hello", "world"}));
  EXPECT_EQ(cjk_ideographs("gpt-4o 图像, hello_world"), (std::vector<std::string>{"图", "像"}));
  const Json tree = Json::parse(
      R"([{"path":"SKILL.md"},{"path":"a/SKILL.md"},{"path":"a/b/SKILL.md"},{"path":"aSKILL.md"},{"path":"a/skill.md"}])");
  // The empty entry is the root. aSKILL.md lies in no folder "a", and skill.md in lower case does
  // not mark a skill.
  EXPECT_EQ(skill_directories_in_tree(tree.get_ref<const Json::array_t&>(), ""),
            (std::vector<std::string>{"", "a", "a/b"}));
  // Naming a directory selects that one alone: a/b below it is left out.
  EXPECT_EQ(skill_directories_in_tree(tree.get_ref<const Json::array_t&>(), "a"), std::vector<std::string>{"a"});
  // The value comes back as it was given unless it is exactly the upper-case marker, for which the
  // result is empty.
  EXPECT_FALSE(is_noassertion_spdx(std::string("NOASSERTION")));
  EXPECT_EQ(is_noassertion_spdx(std::string("noassertion")), "noassertion");
}

std::string pkt(const std::string& payload) {
  char head[5];
  // Four hex digits that count themselves, plus the terminating zero, fill the five bytes of head;
  // a payload of 26 bytes gives 001e.
  std::snprintf(head, sizeof head, "%04zx", payload.size() + 4);
  return head + payload;
}

TEST(SkillInputs, RefAdvertisement) {
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  const std::string announce = pkt("# service=git-upload-pack\n") + "0000";
  // Capabilities follow a NUL on the first ref line, which is added as a string of length one
  // because a literal would end there. The symref capability names the default branch.
  const std::string body = announce + pkt(a + " HEAD" + std::string(1, '\0') + "multi_ack symref=HEAD:refs/heads/main agent=x\n") +
                           pkt(a + " refs/heads/main\n") + pkt(b + " refs/tags/v1\n") + pkt(c + " refs/pull/1/head\n") +
                           "0000";
  const auto read = read_ref_advertisement(body);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->default_branch, "main");
  // HEAD and the pull request ref are dropped, leaving branches and tags.
  EXPECT_EQ(read->refs, (AdvertisedRefs{{"refs/heads/main", a}, {"refs/tags/v1", b}}));

  // Without the symref capability there is no default branch, even though a branch called main is
  // listed.
  EXPECT_EQ(read_ref_advertisement(announce + pkt(a + " refs/heads/main\n")).error(), "GitHub 公开仓库缺少默认分支");
  // A length of 3 is below the four bytes the length itself takes. In the next case 0010 announces
  // 16 bytes and six are there.
  EXPECT_EQ(read_ref_advertisement("0003abc").error(), "Git 引用数据不完整");
  EXPECT_EQ(read_ref_advertisement("0010ab").error(), "Git 引用数据不完整");
  // Both of these fail before a length is known: z is not a hex digit, and "00" is shorter than
  // the four digits needed.
  EXPECT_EQ(read_ref_advertisement("zz10").error(), "Git 引用格式无效");
  EXPECT_EQ(read_ref_advertisement("00").error(), "Git 引用格式无效");
}

TEST(SkillInputs, RestStatusTexts) {
  // The expected time is made with the same helper because its text depends on the local time zone
  // of the machine.
  const auto when = local_time_text(1800000000);
  ASSERT_TRUE(when);
  // A remaining count of 0 selects the quota text, for 403 and for 429 alike; with another count,
  // or none, the general text for limits is used.
  EXPECT_EQ(rest_status_text(403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1800000000"}}),
            "GitHub 匿名 API 额度已用完（HTTP 403），额度将在 " + *when + " 恢复");
  EXPECT_EQ(rest_status_text(403, {{"x-ratelimit-remaining", "0"}}), "GitHub 匿名 API 额度已用完（HTTP 403）");
  EXPECT_EQ(rest_status_text(429, {{"x-ratelimit-remaining", "5"}, {"x-ratelimit-reset", "17"}}),
            "GitHub 限流或拒绝访问（HTTP 429），重置时间戳 17；请稍后再试");
  // A reset header holding a control character is shown as unknown and not copied into the
  // message.
  EXPECT_EQ(rest_status_text(403, {{"x-ratelimit-reset", "\x01"}}),
            "GitHub 限流或拒绝访问（HTTP 403），重置时间戳 未知；请稍后再试");
  EXPECT_EQ(rest_status_text(404, {}), "GitHub 仓库、ref 或文件不存在（仅支持公开仓库）");
  EXPECT_EQ(rest_status_text(301, {}), "GitHub 重定向已阻止，请使用仓库当前的规范链接");
  EXPECT_EQ(rest_status_text(500, {}), "GitHub HTTP 500");
  EXPECT_TRUE(std::string_view(rest_status_text(429, {{"x-ratelimit-remaining", "0"}})).starts_with(kQuotaText));
}

TEST(SkillRecords, FileFormReadsLeniencyAndWritesInOrder) {
  const Json compat = {{"level", "chat_compatible"}, {"notes", Json::array()}, {"dependencies", Json::array()}};
  Json package = {{"installedAt", 5},   {"id", "github-x"}, {"repository", "o/r"},   {"directory", ""},
                  {"originalRef", "main"}, {"commit", "c"},  {"name", "n"},          {"description", ""},
                  {"sourceUrl", "u"},   {"files", Json::array({{{"path", "SKILL.md"}, {"blob", "b"}, {"size", 1}}})},
                  {"totalBytes", 1},    {"license", "MIT"}, {"compatibility", compat}, {"extra", true}};
  const auto read = read_package_file(package.dump());
  ASSERT_TRUE(read) << read.error();
  // The stored form leaves out sha256 and the script flag; reading fills in an empty value and
  // false.
  EXPECT_FALSE(read->files[0].sha256);
  EXPECT_FALSE(read->compatibility.script_required);
  const std::string written = package_file_text(*read);
  // The written form has its own member order, drops members it does not know, indents by two
  // spaces and ends without a newline.
  EXPECT_LT(written.find("\"id\""), written.find("\"installedAt\""));
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_NE(written.find("\n  \"files\": [\n    {\n      \"path\""), std::string::npos) << written;
  EXPECT_FALSE(written.ends_with("\n"));

  Json no_licence = package;
  no_licence.erase("license");
  // The licence is required: a missing member and a null one are both refused.
  EXPECT_FALSE(read_package_file(no_licence.dump()));
  no_licence["license"] = nullptr;
  EXPECT_FALSE(read_package_file(no_licence.dump()));
  // A repeated member makes the file invalid, so neither value wins silently.
  EXPECT_FALSE(read_package_file(R"({"id":"a","id":"b"})"));
}

TEST(SkillRecords, VersionChanges) {
  Package installed;
  installed.commit = "old";
  installed.files = {{"a", "1", 1, {}}, {"b", "2", 1, {}}, {"c", "3", 1, {}}};
  // Files are matched by path and compared by blob id: a is unchanged, b went from 2 to 9, d is
  // new and c is gone, giving one of each.
  EXPECT_EQ(describe_skill_version_changes({{"a", "1", 1, {}}, {"b", "9", 1, {}}, {"d", "4", 1, {}}}, installed),
            "旧版本：old\n文件变化：新增 1 / 改动 1 / 删除 1\n");
  EXPECT_EQ(describe_skill_version_changes({}, installed), "旧版本：old\n文件变化：新增 0 / 改动 0 / 删除 3\n");
}

// A real source archive of a commit, read back against git's own listing.
TEST(SkillInputs, SourceArchiveMatchesGitsTree) {
  test::GitRepo repo;
  repo.write("skills/pdf/SKILL.md", "---\nname: pdf\n---\n");
  repo.write("skills/pdf/run.sh", "echo hi\n");
  // The executable bit makes git record mode 100755, which the archive has to carry through to the
  // check below.
  std::filesystem::permissions(repo.path() / "skills/pdf/run.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  repo.write("skills/pdf/empty.txt", "");
  repo.write("other/readme.md", "x");
  // The link sits in a folder without a SKILL.md, so the first read passes over it; a SKILL.md
  // added there later turns it into an error.
  repo.symlink("../x", "other/link");
  const std::string commit = repo.commit();
  // git archive stores the commit id in the ZIP's comment. The archives made further down use the
  // plain prefix r/ and still get past the commit check.
  const std::string zip = repo.git({"archive", "--format=zip", "--prefix=r-" + commit + "/", commit});
  std::atomic<bool> cancelled = false;

  const auto tree = read_skill_zip_directory(zip, commit, "", cancelled);
  ASSERT_TRUE(tree) << tree.error();
  std::map<std::string, Json> by_path;
  for (const Json& entry : (*tree)["tree"]) by_path[entry["path"].get<std::string>()] = entry;
  EXPECT_FALSE(by_path.contains("other/readme.md"));  // outside every skill directory
  for (const std::string path : {"skills/pdf/SKILL.md", "skills/pdf/run.sh", "skills/pdf/empty.txt"}) {
    ASSERT_TRUE(by_path.contains(path)) << path;
    EXPECT_EQ(by_path[path]["sha"], repo.git({"rev-parse", commit + ":" + path}).substr(0, 40)) << path;
  }
  EXPECT_EQ(by_path["skills/pdf/run.sh"]["mode"], "100755");
  EXPECT_EQ(by_path["skills/pdf/empty.txt"]["sha"], "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ((*tree)["truncated"], false);

  // The commit id is compared letter by letter, so the same id in upper case is a mismatch.
  EXPECT_EQ(read_skill_zip_directory(zip, core::ascii_upper(commit), "", cancelled).error(),
            "源码包提交号与所选版本不符");
  // A directory without skills gives an empty tree and no error.
  EXPECT_EQ(read_skill_zip_directory(zip, commit, "nothing", cancelled)->at("tree").size(), 0u);
  cancelled = true;
  EXPECT_EQ(read_skill_zip_directory(zip, commit, "", cancelled).error(), "已取消技能操作");
  cancelled = false;

  repo.write("other/SKILL.md", "x");  // the link now lies inside a skill directory
  const std::string second = repo.commit();
  EXPECT_EQ(read_skill_zip_directory(repo.git({"archive", "--format=zip", "--prefix=r/", second}), second, "",
                                     cancelled)
                .error(),
            "包内特殊文件不支持：other/link");
  // An empty .gitmodules is enough to refuse the archive. The link from the previous commit is
  // still there, so this check comes ahead of the one for special files.
  repo.write(".gitmodules", "");
  const std::string third = repo.commit();
  EXPECT_EQ(read_skill_zip_directory(repo.git({"archive", "--format=zip", "--prefix=r/", third}), third, "", cancelled)
                .error(),
            "此仓库包含子模块，需在 API 额度恢复后检查完整文件树");
  EXPECT_TRUE(read_skill_zip_directory("not a zip", commit, "", cancelled).error().starts_with("源码 ZIP 无效："));
}

}  // namespace
}  // namespace velmora::skills
