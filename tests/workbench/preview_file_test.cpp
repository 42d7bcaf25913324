// The preview file: what the dialog chose, read as at most 512 KiB of UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "workbench/preview_file.hpp"
#include "workbench_fixture.hpp"

namespace velmora::workbench::testing {
namespace {

class PreviewFile : public WorkbenchTest {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = files_.path() / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the path is read. Binary mode keeps them exact.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  test::TempDir files_;
};

TEST_F(PreviewFile, TextIsCutAt512KiBWithoutSplittingACharacter) {
  const std::size_t limit = kMaxPreviewBytes;
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string bytes;
    std::string content;  // or the error
    bool truncated;
  };
  // The limit is 524,288 bytes. 猫 takes three, so after 524,287 letters the cut leaves one byte of
  // it, which is dropped. E0 80 can begin no UTF-8 character, so it is a fault and not a cut
  // character. The "b" after it is a separate literal because it would otherwise be read as part
  // of the hex escape.
  const Case cases[] = {
      {"exactly 512 KiB", std::string(limit, 'a'), std::string(limit, 'a'), false},
      {"one byte more", std::string(limit + 1, 'a'), std::string(limit, 'a'), true},
      {"a character across the cut", std::string(limit - 1, 'a') + "猫猫", std::string(limit - 1, 'a'), true},
      {"no character can start as cut", std::string(limit - 2, 'a') + "\xE0\x80" + "b", "仅支持 UTF-8 网页或代码文件",
       true},
      {"two byte-order marks", bom + bom + "<p>猫</p>", "<p>猫</p>", false},
      {"empty", "", "", false},
      {"Latin-1", "caf\xE9", "仅支持 UTF-8 网页或代码文件", false},
      {"UTF-16", std::string("\xFF\xFE<\0p\0", 6), "仅支持 UTF-8 网页或代码文件", false},
      {"an early fault in a long file", "a\xFF" + std::string(limit, 'a'), "仅支持 UTF-8 网页或代码文件", true},
  };
  for (const auto& c : cases) {
    auto read = read_preview_file(write("f.txt", c.bytes));
    // A refused row checks only the error; its truncated value is not looked at.
    if (!read) {
      EXPECT_EQ(read.error(), c.content) << c.name;
      continue;
    }
    EXPECT_EQ(read->content, c.content) << c.name;
    EXPECT_EQ(read->truncated, c.truncated) << c.name;
  }
  std::filesystem::create_directory(files_.path() / "dir");
  EXPECT_EQ(read_preview_file(files_.path() / "dir").error(), "请选择文本文件");
  // The link is refused although its target is a readable text file.
  std::filesystem::create_symlink(write("target.txt", "x"), files_.path() / "link.txt");
  EXPECT_EQ(read_preview_file(files_.path() / "link.txt").error(), "请选择文本文件");
  EXPECT_FALSE(read_preview_file(files_.path() / "missing.txt"));
}

TEST_F(PreviewFile, TheCommandAsksTheDialogForOneCodeFile) {
  const auto path = write("page.html", std::string(kMaxPreviewBytes + 1, 'a'));
  // Answers are queued ahead and a call takes one; with none left the dialog counts as cancelled,
  // which the command turns into null.
  dialogs_->push_open_answer(platform::DialogAnswer(path.string()));
  const auto picked = call("workbench_pick_preview_file");
  ASSERT_TRUE(picked.ok) << picked.error();
  EXPECT_EQ(picked.value["path"], path.string());
  EXPECT_EQ(picked.value["truncated"], true);
  EXPECT_EQ(picked.value["content"].get<std::string>().size(), kMaxPreviewBytes);
  const auto request = dialogs_->open_requests().at(0);
  EXPECT_EQ(request.title, "打开网页或代码文件");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "网页与代码");
  EXPECT_EQ(request.filters[0].extensions.size(), 18u);

  dialogs_->push_open_answer(platform::DialogAnswer("file://" + path.string()));
  EXPECT_TRUE(call("workbench_pick_preview_file").ok);
  EXPECT_TRUE(call("workbench_pick_preview_file").value.is_null());  // cancelled
  EXPECT_EQ(call("workbench_pick_preview_file", {}, "note_1").error(), "无效的文件预览窗口");
}

}  // namespace
}  // namespace velmora::workbench::testing
