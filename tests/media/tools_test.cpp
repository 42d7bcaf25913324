// The tool runner, frame counting, archive extraction and output names.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "media/engine_archive.hpp"
#include "media/engine_folders.hpp"
#include "media/progress.hpp"
#include "media/realesrgan_image.hpp"
#include "media/tool_runner.hpp"
#include "support/files.hpp"
#include "support/zip_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::media {
namespace {
namespace fs = std::filesystem;

// Runs the script through the shell, so a test can choose exit code, output and duration without a
// tool of its own.
ToolCommand shell_command(const std::string& script) { return ToolCommand{"/bin/sh", {"-c", script}, {}}; }

// The default content "x" lets a test see later whether the file was overwritten.
void touch(const fs::path& path, const std::string& bytes = "x") { std::ofstream(path, std::ios::binary) << bytes; }

TEST(ToolRunner, TurnsOutcomesIntoTexts) {
  struct Case {
    const char* script;
    bool ok;
    std::string text;
  };
  // Output is trimmed on success. On failure the error stream is preferred, standard output is
  // used when that is empty, and with neither the text ends after the label. The byte \377 is not
  // valid UTF-8 and becomes U+FFFD. The expected literal is split before "b" because a hex escape
  // would otherwise take that letter in as a further digit.
  const std::vector<Case> cases = {
      {"printf '  12.5\\r\\n'", true, "12.5"},
      {"exit 1", false, "探测 执行失败"},
      {"echo only-out; exit 3", false, "探测 执行失败: only-out"},
      {"echo out; echo err >&2; exit 1", false, "探测 执行失败: err"},
      {"printf 'a\\377b'", true, "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    auto result = run_hidden_process(::velmora::test::process_tree(), shell_command(c.script), "探测");
    ASSERT_EQ(result.has_value(), c.ok) << c.script;
    EXPECT_EQ(c.ok ? *result : result.error(), c.text) << c.script;
  }
  // A tool that cannot be started gets a different text from one that ran and failed, so the two
  // can be told apart.
  auto missing = run_hidden_process(::velmora::test::process_tree(),
                                    ToolCommand{"/nonexistent/tool", {}, {}}, "FFmpeg 音频提取");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("FFmpeg 音频提取 调用失败: ")) << missing.error();
}

TEST(ToolRunner, EngineTimeLimitEndsTheTool) {
  const auto started = std::chrono::steady_clock::now();
  // The limit is 200 ms against a sleep of 30 s. Returning in under 20 s proves that the tool was
  // ended and not waited for, with ample room for a slow machine.
  auto result = run_engine_with_limit(::velmora::test::process_tree(),
                                      shell_command("sleep 30"), "Real-ESRGAN 图片增强", std::chrono::milliseconds(200));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Real-ESRGAN 图片增强 超时");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(FrameCount, CountsImageFilesByExtension) {
  test::TempDir dir;
  // Only a.PNG and b.jpeg count. The extension is compared without regard to case, ".png" is a
  // hidden file with no extension in std::filesystem terms, and the folder d.png is not a file.
  for (const char* name : {"a.PNG", "b.jpeg", "c.txt", ".png"}) touch(dir.path() / name);
  fs::create_directory(dir.path() / "d.png");
  EXPECT_EQ(count_frame_images(dir.path()), 2u);
  // A missing folder is an error and not a count of zero, which would look like a clip without
  // frames.
  auto missing = count_frame_images(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读取视频帧目录失败: "));
}

TEST(OutputNames, NumberedVariantsThenRefusal) {
  test::TempDir dir;
  const fs::path wanted = dir.path() / "clip_cfr.mp4";
  EXPECT_EQ(unique_output_path(wanted), wanted);
  touch(wanted);
  // Numbering starts at 2, the plain name being the first.
  EXPECT_EQ(unique_output_path(wanted), dir.path() / "clip_cfr_2.mp4");
  // Takes _2 through _999, the last number tried.
  for (int n = 2; n <= 999; ++n) touch(dir.path() / ("clip_cfr_" + std::to_string(n) + ".mp4"));
  // Every name taken: the job fails instead of overwriting the user's file.
  auto full = unique_output_path(wanted);
  ASSERT_FALSE(full);
  // The first file must still hold what touch wrote.
  std::ifstream kept(wanted);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");
}

TEST(OutputNames, ToolInputsAreAbsolute) {
  // A relative name beginning with a dash would be read as an option, and "concat:" as an FFmpeg
  // protocol. An absolute path starts with a slash, so neither can happen.
  const fs::path dashed = tool_input_path("-i.mp4");
  EXPECT_TRUE(dashed.is_absolute());
  EXPECT_EQ(dashed.filename(), "-i.mp4");
  EXPECT_TRUE(local_input_path("concat:a.mp4|b.mp4").is_absolute());
  // A file URL is reduced to its plain path.
  EXPECT_EQ(local_input_path("file:///tmp/clip.mp4"), fs::path("/tmp/clip.mp4"));
}

TEST(EngineExtraction, SkipsNamesThatLeaveTheFolder) {
  test::TempDir dir;
  const fs::path archive = dir.path() / "engine.zip";
  auto program = test::stored_entry("engine/run", "#!/bin/sh\n");
  // ZIP keeps the Unix mode in the upper 16 bits of this field; 0100755 is a regular file its
  // owner may execute. Without it the permission check below would have nothing to restore.
  program.external_attributes = 0100755u << 16;
  std::ofstream(archive, std::ios::binary) << test::build_raw_zip(
      {test::stored_entry("../evil.dll", "x"), test::stored_entry("C:\\x.dll", "x"), test::stored_entry("/abs.txt", "x"),
       program, test::stored_entry("engine/sub/../models.bin", "m")});
  const fs::path destination = dir.path() / "out";
  fs::create_directory(destination);
  ASSERT_TRUE(extract_engine_archive(archive, destination));
  EXPECT_FALSE(fs::exists(dir.path() / "evil.dll"));
  EXPECT_FALSE(fs::exists(destination / "C:\\x.dll"));
  // One entry at the top, the engine folder, shows that the absolute and the drive-letter names
  // were skipped and not stored under a changed name.
  EXPECT_EQ(std::distance(fs::directory_iterator(destination), {}), 1);
  // A ".." that stays inside the destination is resolved, not refused: engine/sub/../models.bin
  // lands in engine.
  EXPECT_TRUE(fs::exists(destination / "engine" / "models.bin"));
  EXPECT_NE(fs::status(destination / "engine" / "run").permissions() & fs::perms::owner_exec, fs::perms::none);

  // A good entry comes before the broken one, so the failure happens midway.
  std::ofstream(dir.path() / "bad.zip", std::ios::binary) << test::build_raw_zip(
      {test::stored_entry("first.txt", "ok"), test::raw_entry("broken.bin", "garbage", 8, 0, 100)});
  auto broken = extract_engine_archive(dir.path() / "bad.zip", destination);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("解压引擎文件失败: ")) << broken.error();
  // Extraction does not roll back: files written before the error stay, and the caller has to
  // clear the destination.
  EXPECT_TRUE(fs::exists(destination / "first.txt"));
}

}  // namespace
}  // namespace velmora::media
