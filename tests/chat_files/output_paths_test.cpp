// Output formats and display names of generated files.
#include <gtest/gtest.h>

#include "chat_files/create_file.hpp"
#include "chat_files/output_formats.hpp"

namespace velmora::chat_files {
namespace {

// Checks how a requested format is matched to a known extension, and how a display name is made to
// end in that extension. Both are table tests that compare exact strings.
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
  // Dots and blanks alone leave nothing to match. The short names ppt, doc and xls are refused
  // even though PowerPoint, Word and excel are accepted.
  for (const char* refused : {"...", "  ", "ppt", "doc", "xls"}) EXPECT_FALSE(find_output_format(refused)) << refused;
}

TEST(DisplayFileName, ForcesTheFormatsExtension) {
  struct Case {
    const char* name;
    const char* extension;
    const char* expected;
  };
  // Only the last suffix is replaced, folders are dropped, and an extension that already matches
  // keeps its case. A name with nothing usable left gets the default one.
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
  // The stem is cut to 96 characters and the extension still follows whole, 99 in total.
  EXPECT_EQ(display_file_name(long_name, "md"), std::string(96, 'n') + ".md");
}

}  // namespace
}  // namespace velmora::chat_files
