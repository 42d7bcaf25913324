// The rules every per-conversation feature shares, each tested once here:
// the id check, the output folders, the output-name cleaner, the shapes of
// generated names and the harness runtime location.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "conversations/conversation_id.hpp"
#include "conversations/generated_names.hpp"
#include "conversations/harness_runtime.hpp"
#include "conversations/output_folders.hpp"
#include "support/files.hpp"

namespace velmora::conversations {
namespace {

// Only the window "main" is accepted. An id must not be blank, but a leading space is allowed.
// Control characters are refused, including the range U+0080 to U+009F in its UTF-8 form, while a
// no-break space inside an id passes.
TEST(ConversationId, AcceptedIdsAndTheOneRefusal) {
  std::string chinese_54;
  // The limit of 160 counts bytes, not characters. Each of these characters takes 3 bytes in
  // UTF-8, so 54 make 162 and are refused. Cutting 3 bytes below removes exactly one character and
  // leaves 159, which is accepted.
  for (int i = 0; i < 54; ++i) chinese_54 += "中";
  const struct {
    std::string window;
    std::string id;
    bool valid;
  } cases[] = {
      {"main", "chat-conversation-1", true},
      {"note_1", "chat-conversation-1", false},
      {"mainx", "chat-conversation-1", false},
      {"main", "", false},
      {"main", "   ", false},
      {"main", "\u3000\u2003", false},  // Unicode white space only
      {"main", " chat-conversation-1", true},
      {"main", std::string(160, 'a'), true},
      {"main", std::string(161, 'a'), false},
      {"main", chinese_54, false},  // 54 characters, 162 bytes
      {"main", chinese_54.substr(3), true},
      {"main", "a\tb", false},
      {"main", "a\nb", false},
      {"main", "a\x01", false},
      {"main", "a\x7f" "b", false},
      {"main", "a\u0085b", false},
      {"main", "a\u009fb", false},
      {"main", "a\u00a0b", true},
      {"main", "a\xFF" "b", false},  // not UTF-8
      {"main", "a\xC2", false},      // cut inside a character
  };
  for (const auto& c : cases) {
    const auto checked = validate_conversation_id(c.window, c.id);
    EXPECT_EQ(checked.has_value(), c.valid) << c.window << " / " << c.id;
    // Whatever the reason, a refusal carries the same text, so a caller cannot tell the cases
    // apart by it.
    if (!checked) {
      EXPECT_EQ(checked.error(), kInvalidConversationText);
    }
  }
}

// An id serves as its own folder name only if it is short and plain; 80 characters pass and 81 do
// not. Others go to a hashed name under "session-files".
TEST(OutputScopeDir, PlainIdsStayAndEverythingElseIsHashed) {
  EXPECT_EQ(output_scope_dir("chat-42"), std::filesystem::path("chat-42"));
  EXPECT_EQ(output_scope_dir(std::string(80, 'a')), std::filesystem::path(std::string(80, 'a')));
  // Upper case is hashed because "Chat-42" and "chat-42" would be one folder on a case-insensitive
  // file system. "session-files" is the parent of the hashed folders and would collide with them,
  // "con", "com1" and "lpt9" are device names on Windows, and "../x" would leave the output
  // folder.
  for (const std::string& id : std::vector<std::string>{"Chat-42", "a.b", "", std::string(81, 'a'), "vuzer", "office",
                                                        "session-files", "con", "com1", "lpt9", "../x"}) {
    EXPECT_EQ(output_scope_dir(id), std::filesystem::path("session-files") / conversation_hash(id)) << id;
  }
  // Even the empty id gives a full 64-character hash, so it has a usable folder name.
  EXPECT_EQ(conversation_hash("").size(), 64u);
  EXPECT_NE(output_scope_dir("con"), output_scope_dir("nul"));
  // The working directory uses the hash even for an id as simple as "c".
  EXPECT_EQ(harness_working_directory("/data", "c"), std::filesystem::path("/data/harness/working-directories") /
                                                         conversation_hash("c"));
}

// Cleaning takes the last component, replaces forbidden characters with "_", drops control
// characters, trims dots and spaces at both ends, and cuts to the limit. For "x/.." the last
// component names nothing, so the whole name becomes "x_.." and the trim leaves "x_". If nothing
// is left, the fallback is used.
TEST(OutputFileName, LastComponentCleanedAndCut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../a:b?.txt", "a_b_.txt"},
      {"a/b.psd", "b.psd"},
      {"a\\b.psd", "b.psd"},
      // Trailing separators are no component: the folder's name is kept.
      {"report/", "report"},
      {"dir\\\\", "dir"},
      // A last component of "." or ".." names nothing: the whole name is
      // cleaned, its separators becoming underscores.
      {"x/..", "x_"},
      {"../a/..", "_a_"},
      {"a/.", "a_"},
      {"a*b", "a_b"},
      {"报告<1>.md", "报告_1_.md"},
      {"  .report.  ", "report"},
      {" . a . ", "a"},
      {"...", "fallback"},
      {"   ", "fallback"},
      {"\x01\x02\x7f", "fallback"},
      {"", "fallback"},
      {std::string(100, 'n'), std::string(96, 'n')},
      // Dropped control characters do not count against the limit.
      {"\x01" + std::string(200, 'x'), std::string(96, 'x')},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(sanitize_output_file_name(name, "fallback", 96), expected) << name;
  }
  // The folder name follows the same rules, with "conversation" as its fallback.
  EXPECT_EQ(conversation_folder_name("chat-42"), "chat-42");
  EXPECT_EQ(conversation_folder_name("a/b"), "b");
  EXPECT_EQ(conversation_folder_name("..."), "conversation");
}

// A stored id is 1 to 20 digits, a hyphen, exactly 8 letters or digits, a hyphen and a name that
// is not empty. The name may hold more hyphens, as in "1-abcdef01-a-b".
TEST(GeneratedNames, StoredIdsWithAndWithoutPrefix) {
  const struct {
    std::string name;
    bool bare;      // check_generated_file_id
    // Also accepts ids without a prefix. One "file-" or "prototype-" is removed, but not one after
    // the other, so "file-prototype-1-abcdef01-x" fails.
    bool prefixed;  // strip_generated_file_id_prefix
  } cases[] = {
      {"123-0a1b2C3d-x.md", true, true},
      {"1700000000000-aBcD1234-report.docx", true, true},
      {"1-abcdef01-a-b", true, true},
      {"file-1-abcdef01-x", false, true},
      {"prototype-1-abcdef01-x", false, true},
      {"file-prototype-1-abcdef01-x", false, false},
      {"1-abcdef01-", false, false},
      {"1-abcdef0-x", false, false},
      {"1-abcdef012-x", false, false},
      {"-abcdef01-x", false, false},
      {"x1-abcdef01-y", false, false},
      {std::string(20, '1') + "-abcdef01-x", true, true},
      {std::string(21, '1') + "-abcdef01-x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_generated_file_id(c.name), c.bare) << c.name;
    EXPECT_EQ(strip_generated_file_id_prefix(c.name), c.prefixed) << c.name;
  }
}

TEST(GeneratedNames, OfficeArtefactPaths) {
  // Index 14 holds the version digit, which must be 4, and index 19 the variant, here "a". Each
  // bad example below breaks one thing: letter case, version, length, a hyphen or a hex digit.
  const std::string uuid = "123e4567-e89b-42d3-a456-426614174000";
  EXPECT_TRUE(matches_uuid_v4(uuid));
  for (const std::string& bad : std::vector<std::string>{"123e4567-e89b-42d3-A456-426614174000",  // upper case at 19
                                                         "123e4567-e89b-32d3-a456-426614174000",  // version 3
                                                         "123e4567-e89b-42d3-a456-42661417400",
                                                         "123e4567xe89b-42d3-a456-426614174000",
                                                         "123e4567-e89b-42d3-a456-42661417400g"}) {
    EXPECT_FALSE(matches_uuid_v4(bad)) << bad;
  }
  const struct {
    // The path split into its components. Two shapes pass: the folder followed by "<uuid>-<name>",
    // or the folder, the bare uuid and a name. The folder is "artifact-" plus six letters or
    // digits, so five are too few, and a fourth component is refused.
    std::vector<std::string> components;
    bool accepted;
  } cases[] = {
      {{"artifact-abc123", uuid + "-deck.pptx"}, true},
      {{"artifact-ab12CD", uuid + "-x"}, true},
      {{"artifact-abc123", uuid, "deck.pptx"}, true},
      {{"artifact-abc123", uuid}, false},
      // "<uuid>-" with nothing after names no file.
      {{"artifact-abc123", uuid + "-"}, false},
      {{"artifact-abc12", uuid, "x"}, false},
      {{"artifact-abc12!", uuid, "x"}, false},
      {{"artifact-abc123", "123e4567-e89b-42d3-A456-426614174000", "x"}, false},
      {{"artifact-abc123"}, false},
      {{"artifact-abc123", uuid, "a", "b"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_office_artifact_path(c.components), c.accepted) << c.components.back();
  }
}

TEST(HarnessRuntime, PresentOnlyWithItsWorkerAndNodeAsFiles) {
  const struct {
    bool worker;
    const char* node;  // "file", "folder", "link-to-file", "link-to-folder" or nullptr
    bool present;
  } cases[] = {
      {true, "file", true},          {true, nullptr, false},          {false, "file", false},
      {true, "folder", false},       {true, "link-to-file", true},    {true, "link-to-folder", false},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so files made for one case cannot make the next one succeed.
    test::TempDir resources;
    const auto h = resources / "h";
    std::filesystem::create_directories(h);
    // The files are empty and node gets no execute permission, yet the runtime counts as present:
    // the check looks at the kind of file, not at what it holds or whether it can run.
    if (c.worker) std::ofstream(h / "worker.mjs") << "";
    // Building a std::string from a null pointer is undefined, so "no node" becomes an empty
    // string that matches none of the branches below.
    const std::string node = c.node ? c.node : "";
    std::ofstream(resources / "target-file") << "";
    std::filesystem::create_directory(resources / "target-folder");
    if (node == "file") std::ofstream(h / "node") << "";
    if (node == "folder") std::filesystem::create_directory(h / "node");
    // Links are followed: a link to a file counts as a file, and a link to a folder is refused
    // just like a folder.
    if (node == "link-to-file") std::filesystem::create_symlink(resources / "target-file", h / "node");
    if (node == "link-to-folder") std::filesystem::create_directory_symlink(resources / "target-folder", h / "node");
    const auto found = locate_harness_runtime(resources.path());
    EXPECT_EQ(found.has_value(), c.present) << c.worker << " " << node;
    if (found) {
      // The result is the folder "h" that holds both files, not the resource folder passed in.
      EXPECT_EQ(*found, h);
    }
  }
  // An empty resource path yields nothing.
  EXPECT_FALSE(locate_harness_runtime({}).has_value());
}

}  // namespace
}  // namespace velmora::conversations
