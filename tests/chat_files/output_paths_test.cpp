// Conversation folders, cleaned names and the generated-name shape.
#include <gtest/gtest.h>

#include "chat_files/create_file.hpp"
#include "chat_files/output_formats.hpp"
#include "chat_files/output_paths.hpp"

namespace velmora::chat_files {
namespace {

TEST(OutputScopeDir, PlainIdsStayAndEverythingElseIsHashed) {
  EXPECT_EQ(output_scope_dir("chat-42"), std::filesystem::path("chat-42"));
  EXPECT_EQ(output_scope_dir(std::string(80, 'a')), std::filesystem::path(std::string(80, 'a')));
  for (const std::string& id : std::initializer_list<std::string>{"Chat-42", "a.b", "", std::string(81, 'a'), "vuzer", "office", "session-files", "con",
                               "com1", "../x"}) {
    EXPECT_EQ(output_scope_dir(id), std::filesystem::path("session-files") / conversation_hash(id)) << id;
  }
  EXPECT_EQ(conversation_hash("").size(), 64u);
}

TEST(JoinOutputPath, CleansTheLastComponent) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"../../a:b?.txt", "a_b_.txt"},
      {"\x01\x02\x7f", "fallback"},
      {"  .report.  ", "report"},
      {"../a/..", "_a_"},
      {"报告<1>.md", "报告_1_.md"},
      {"", "fallback"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_output_path(c.name, "fallback", 96), c.expected) << c.name;
  // Dropped control characters do not count against the limit.
  EXPECT_EQ(join_output_path("\x01" + std::string(200, 'x'), "f", 96), std::string(96, 'x'));
}

TEST(TruncateToUtf16Units, CountsAstralCharactersTwice) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(truncate_to_utf16_units(std::string(30, 'a') + emoji, 31), std::string(30, 'a'));
  EXPECT_EQ(truncate_to_utf16_units(std::string(29, 'a') + emoji, 31), std::string(29, 'a') + emoji);
}

TEST(GeneratedFileNames, HaveTheStoredShape) {
  for (const char* name : {"123-0a1b2C3d-x.md", "file-1-abcdef01-x", "prototype-1-abcdef01-x"}) {
    EXPECT_TRUE(strip_generated_file_id_prefix(name)) << name;
  }
  for (const std::string& name : std::initializer_list<std::string>{"1-abcdef01-", "1-abcdef0-x", "x1-abcdef01-y", std::string(21, '1') + "-abcdef01-x"}) {
    EXPECT_FALSE(strip_generated_file_id_prefix(name)) << name;
  }
}

TEST(OutputFormats, AreMatchedLoosely) {
  struct Case {
    const char* requested;
    const char* extension;
  };
  for (const auto& c : std::initializer_list<Case>{{" .DOCX ", "docx"}, {"...md", "md"}, {"Word", "docx"},
                                                   {"excel", "xlsx"}, {"PowerPoint", "pptx"}, {"html5", "html"}}) {
    const auto info = find_output_format(c.requested);
    ASSERT_TRUE(info) << c.requested;
    EXPECT_EQ(info->extension, c.extension);
  }
  for (const char* refused : {"...", "  ", "ppt", "doc", "xls"}) EXPECT_FALSE(find_output_format(refused)) << refused;
}

TEST(DisplayFileName, ForcesTheFormatsExtension) {
  struct Case {
    const char* name;
    const char* extension;
    const char* expected;
  };
  for (const auto& c : std::initializer_list<Case>{{"报告", "pdf", "报告.pdf"},
                                                   {"Report.PDF", "pdf", "Report.PDF"},
                                                   {"a.b.txt", "csv", "a.b.csv"},
                                                   {"../x/y.md", "md", "y.md"},
                                                   {".profile", "txt", "profile.txt"},
                                                   {"   ", "docx", "AI生成文件.docx"},
                                                   {"...", "md", "AI生成文件.md"},
                                                   {"notes.txt", "docx", "notes.docx"}}) {
    EXPECT_EQ(display_file_name(c.name, c.extension), c.expected) << c.name;
  }
  const std::string long_name(200, 'n');
  EXPECT_EQ(display_file_name(long_name, "md"), std::string(96, 'n') + ".md");
}

}  // namespace
}  // namespace velmora::chat_files
