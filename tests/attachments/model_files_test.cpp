/*
 * Exercises the commands that read, copy and open 3D model files, mostly through the app's call
 * path, and the editor search by direct function calls. Files are made in the fixture's work and
 * data folders, and refusals are compared with the exact text the user sees. A recording opener
 * takes the place of the desktop, so the tests can tell what would have been opened without
 * starting an application.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "attachment_fixture.hpp"
#include "attachments/model_files.hpp"
#include "platform/system_services.hpp"
#include "support/process_tree.hpp"
#include "support/recording_opener.hpp"

namespace velmora::attachments::testing {
namespace {

using test::RecordingOpener;

namespace fs = std::filesystem;

class ModelFiles : public AttachmentTest {
 protected:
  test::Answer read(const fs::path& path) { return call("chat_read_model_text", {{"path", path.string()}}); }
};

TEST_F(ModelFiles, TextFormatsReadUpToEightMegabytes) {
  // The upper-case suffix shows that the extension is matched without regard to case.
  EXPECT_EQ(read(work_file("cube.OBJ", "v 0 0 0\n")).value, "v 0 0 0\n");
  // 8 * 1024 * 1024 = 8388608 bytes is still accepted, and the next line's single extra byte is
  // refused: the limit is inclusive.
  EXPECT_EQ(read(work_file("exact.obj", std::string(8'388'608, 'v'))).value.get<std::string>().size(), 8'388'608u);
  EXPECT_EQ(read(work_file("big.obj", std::string(8'388'609, 'v'))).error(), "模型文本超过 8 MB，请使用「另存为」");
  // The explicit length of 3 keeps the zero byte; built from the literal alone, the string would
  // end after "a".
  EXPECT_EQ(read(work_file("bin.stp", std::string("a\0b", 3))).error(), "此文件含有二进制数据");
  // 0xE9 opens a three-byte UTF-8 sequence, but "t" cannot continue one, so the text is invalid
  // although it holds no zero byte.
  EXPECT_EQ(read(work_file("latin.gltf", "\xE9t\xE9")).error(), "此文件不是 UTF-8 文本");
  // A known model format that is not offered as text gets its own advice, unlike the unknown
  // suffix on the next line.
  EXPECT_EQ(read(work_file("mesh.fbx", "x")).error(), "此格式请使用「复制文件」");
  EXPECT_EQ(read(work_file("notes.txt", "x")).error(), "请选择支持的模型文件");
  // A folder with a model suffix is refused like an unsupported file, so the suffix alone does not
  // let a path through.
  fs::create_directories(data_dir() / "folder.obj");
  EXPECT_EQ(read(data_dir() / "folder.obj").error(), "请选择支持的模型文件");
  EXPECT_TRUE(read(data_dir() / "missing.obj").error().starts_with("找不到模型文件："));
  // The form of the path decides here: none of these files is created, yet the answer differs from
  // the one for a missing file.
  for (const char* bad : {"relative.obj", "/tmp/a.obj:stream", "//server/share/a.obj:x", "C:\\a.obj"}) {
    EXPECT_EQ(read(bad).error(), "需要本地模型文件的绝对路径") << bad;
  }
}

TEST_F(ModelFiles, SaveCopyReplacesTheDestinationWhole) {
  const auto model = work_file("part.stl", "solid part");
  const auto destination = data_dir() / "out" / "copy.stl";
  fs::create_directories(destination.parent_path());
  // 26 characters against the model's 10: overwriting in place without truncating would leave 16
  // old ones at the end.
  std::ofstream(destination) << "old content that is longer";
  auto saved = call("chat_save_model_copy", {{"path", model.string()}, {"destination", destination.string()}});
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_TRUE(saved.value.is_null());
  EXPECT_EQ(test::read_file_text(destination), "solid part");

  // Onto itself: nothing is written.
  EXPECT_TRUE(call("chat_save_model_copy", {{"path", model.string()}, {"destination", model.string()}}).ok);
  EXPECT_EQ(test::read_file_text(model), "solid part");

  EXPECT_EQ(call("chat_save_model_copy", {{"path", model.string()}, {"destination", "copy.stl"}}).error(),
            "请选择完整的另存路径。");
  const auto versions = data_dir() / "generated" / "chat" / "vuzer" / "v1";
  // The folder exists before the call, so the refusal comes from its place under generated/chat
  // and not from a missing parent.
  fs::create_directories(versions);
  EXPECT_EQ(call("chat_save_model_copy", {{"path", model.string()}, {"destination", (versions / "x.stl").string()}})
                .error(),
            "请选择模型版本目录以外的位置另存。");
}

TEST_F(ModelFiles, FailedCopyLeavesNoTwinAndKeepsTheDestination) {
  // 64 bytes, well over the 16 allowed below, so the copy must break off. This file and the old
  // destination are written before the limit takes hold.
  const auto model = work_file("part.stl", std::string(64, 's'));
  const auto folder = data_dir() / "out";
  fs::create_directories(folder);
  std::ofstream(folder / "x.stl") << "old";
  // The file-size limit makes the copy's writes fail whoever runs the test.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Lowering just the soft limit leaves the hard one alone, so the process may raise it again
  // afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto answer = call("chat_save_model_copy", {{"path", model.string()}, {"destination", (folder / "x.stl").string()}});
  // The limit covers the whole process, so it is lifted right after the call, before the checks
  // run.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_TRUE(answer.error().starts_with("复制模型失败：")) << answer.error();
  EXPECT_EQ(test::read_file_text(folder / "x.stl"), "old");
  // Listing the folder catches a partly written copy left beside the destination under whatever
  // name.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"x.stl"});
}

TEST_F(ModelFiles, OpenWithChoosesThroughTheDesktopOpener) {
  auto opener = std::make_shared<RecordingOpener>();
  app().handle().services().set_opener(opener);
  const auto model = work_file("m.3dm", "x");
  EXPECT_TRUE(call("chat_open_model_with", {{"path", model.string()}, {"application", "choose"}}).ok);
  // The opener receives the canonical path, so symbolic links in the temporary folder's own path
  // do not upset the comparison.
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{fs::canonical(model).string()}));
  EXPECT_EQ(call("chat_open_model_with", {{"path", model.string()}, {"application", "blender"}}).error(), "未知的打开方式");
  EXPECT_EQ(call("chat_open_model_with", {{"path", "m.3dm"}, {"application", "choose"}}).error(),
            "需要本地模型文件的绝对路径");
  // Still one entry: the unknown application and the relative path were refused before anything
  // was opened.
  EXPECT_EQ(opener->opened().size(), 1u);
}

TEST_F(ModelFiles, CodeEditorIsFoundOnAbsolutePathEntriesOnly) {
  const auto bin = work_file("tools/bin/code", "#!/bin/sh\n").parent_path();
  const std::string relative = "tools/bin";
  // Three entries: a relative one, a missing one and the real folder. The result must be the
  // absolute path from the last; a match through the first would not compare equal.
  EXPECT_EQ(find_code_editor(relative + ":/nonexistent:" + bin.string(), {}), bin / "code");
  // The second argument lists fixed places to look; with an empty search path and no file there,
  // nothing is found.
  const std::string_view fixed[] = {"/nonexistent/code"};
  EXPECT_EQ(find_code_editor("", fixed), std::nullopt);
  RecordingOpener opener;
  const auto model = work_file("m.obj", "x");
  // On the system's folders, stood in for by one without the editor.
  ::setenv("VELMORA_TEST_SYSTEM_PATH", "/nonexistent", 1);
  EXPECT_EQ(open_model_with(::velmora::test::process_tree(),
                            model.string(), "vscode", opener, fixed).error(), "未找到 VS Code，请用「打开方式」选择应用。");
  ::unsetenv("VELMORA_TEST_SYSTEM_PATH");
}

}  // namespace
}  // namespace velmora::attachments::testing
