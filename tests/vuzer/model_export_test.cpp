/*
 * Tests how a stored model revision is exported to a place the user chose. The export fixture
 * builds one model in its constructor and sends chat_export_vuzer_model through the application,
 * covering copied files, formats made by the engine and refusals. The commit tests call the final
 * step directly, checking that a failure leaves the old destination and removes the work folder.
 * The Blender tests put small shell scripts in place of the program to check how it is found and
 * how its result is judged.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/random.hpp"
#include "shell/file_scope.hpp"
#include "vuzer/blend_export.hpp"
#include "vuzer/export_commit.hpp"
#include "vuzer/model_export.hpp"
#include "vuzer/vuzer_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, so comparing with a known text also proves that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class ModelExportTest : public ::testing::Test {
 protected:
  ModelExportTest() {
    fs::create_directories(out_);
    // Each test starts with revision 1 of a fresh model, made through the same command a chat
    // would use.
    const Json built = home_.app().call_ok("chat_vuzer_model", {{"conversationId", "c1"}, {"operation", "build"},
                                                                {"code", "box(1,2,3)\ncyl(1,2)"}});
    model_id_ = built["modelId"].get<std::string>();
  }
  std::string export_to(const fs::path& destination, std::uint32_t revision = 1, bool allowed = true) {
    // Stands for the choice in a save dialog: the export accepts a destination only after it was
    // allowed. Passing false leaves this out to test the refusal.
    if (allowed) home_.app().handle().try_state<shell::FileSystemScope>()->allow(destination);
    const auto answer = home_.app().call("chat_export_vuzer_model", {{"conversationId", "c1"}, {"modelId", model_id_},
                                                                      {"revision", revision},
                                                                      {"destinationPath", destination.string()}});
    if (!answer.ok) return answer.error();
    EXPECT_EQ(answer.value, destination.string());
    // An empty string means success, so callers compare with "" and see the error text when the
    // export fails.
    return {};
  }

  test::VuzerApp home_;
  // Initialized from home_, so home_ must stay declared before it.
  fs::path out_ = home_.home() / "out";
  std::string model_id_;
};

TEST_F(ModelExportTest, StoredFilesAndEngineFormatsReachTheDestination) {
  ASSERT_EQ(export_to(out_ / "scene.glb"), "");
  EXPECT_EQ(read_text(out_ / "scene.glb").substr(0, 4), "glTF");
  ASSERT_EQ(export_to(out_ / "preview.png"), "");
  ASSERT_EQ(export_to(out_ / "model.vuzer"), "");
  // The exported source carries the units line that the build put in front, although the request
  // had none.
  EXPECT_EQ(read_text(out_ / "model.vuzer"), "units(\"mm\")\nbox(1,2,3)\ncyl(1,2)");
  // The extension picks the format whatever its case, while the file keeps the name as given:
  // Bracket.STL asks the engine for stl. In the same way .stp becomes step, and .svg goes through
  // draw and not eval.
  ASSERT_EQ(export_to(out_ / "Bracket.STL"), "");
  EXPECT_EQ(read_text(out_ / "Bracket.STL").substr(0, 9), "eval stl ");
  ASSERT_EQ(export_to(out_ / "bracket.stp"), "");
  EXPECT_EQ(read_text(out_ / "bracket.stp").substr(0, 10), "eval step ");
  ASSERT_EQ(export_to(out_ / "plan.svg"), "");
  EXPECT_EQ(read_text(out_ / "plan.svg").substr(0, 9), "draw svg ");
  // Only the exports are in the destination folder: no temporary file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 6);
}

TEST_F(ModelExportTest, RefusesInTheOrderOfItsChecks) {
  const struct {
    std::string name;
    fs::path destination;
    std::uint32_t revision;
    bool allowed;
    std::string expected;
  } cases[] = {
      {"revision zero before the format", out_ / "bracket", 0, true, "请选择已有的模型版本。"},
      {"no extension", out_ / "bracket", 1, true, "请选择支持的 Vuzer 导出格式。"},
      {"only a dot", out_ / ".glb", 1, true, "请选择支持的 Vuzer 导出格式。"},
      {"unknown format", out_ / "bracket.gltf", 1, true, "请选择支持的 Vuzer 导出格式。"},
      {"not chosen in a dialog", out_ / "bracket.glb", 1, false, "请通过另存为对话框选择保存位置。"},
      {"unknown revision", out_ / "bracket.glb", 9, true, std::string(kRevisionNotFoundText)},
      {"inside the model store", home_.chat_root() / "vuzer" / "x.glb", 1, true, "请选择模型版本目录以外的位置另存。"},
      {"missing folder", out_ / "missing" / "x.glb", 1, true, "读取另存目录失败："},
  };
  for (const auto& c : cases) {
    const std::string error = export_to(c.destination, c.revision, c.allowed);
    // Compares the beginning, because the missing folder message continues after this text. An
    // export that wrongly succeeds returns "", which matches none of the expected texts.
    EXPECT_TRUE(error.starts_with(c.expected)) << c.name << ": " << error;
  }
}

TEST_F(ModelExportTest, AnEmptyEngineResultLeavesTheDestinationAlone) {
  // A stored revision whose source makes the stand-in write nothing.
  const fs::path model = home_.chat_root() / "vuzer";
  fs::path rev1;
  // Searches for rev-1 by name, so the test does not depend on how the store names the folders
  // above it.
  for (const auto& entry : fs::recursive_directory_iterator(model)) {
    if (entry.path().filename() == "rev-1") rev1 = entry.path();
  }
  ASSERT_FALSE(rev1.empty());
  // Revision 2 is placed by hand, because a normal build could refuse this source. The copy brings
  // the other stored files along, and just the source is replaced.
  fs::copy(rev1, rev1.parent_path() / "rev-2", fs::copy_options::recursive);
  test::write_text(rev1.parent_path() / "rev-2" / "scene.vuzer", "units(\"mm\")\n# standin: empty-output\nbox(1)");
  // The destination already exists, so the test shows that an empty result is noticed before the
  // old file is touched.
  test::write_text(out_ / "part.obj", "old");
  EXPECT_EQ(export_to(out_ / "part.obj", 2), "Vuzer 导出结果为空");
  EXPECT_EQ(read_text(out_ / "part.obj"), "old");
}

TEST(ExportCommit, NothingPartialIsLeft) {
  test::TempDir dir;
  core::SeededRandom random(3);
  test::write_text(dir / "dest.png", "old");
  // Empty content counts as a failed export, so the old destination must survive it.
  EXPECT_EQ(commit_export_bytes(dir / "dest.png", {}, velmora::test::kept(), random).error(),
            "另存文件失败：导出文件为空");
  EXPECT_EQ(read_text(dir / "dest.png"), "old");
  fs::create_directories(dir / "work");
  test::write_text(dir / "work" / "export.obj", "");
  EXPECT_EQ(commit_export_file(dir / "work" / "export.obj", dir / "dest.png", dir / "work", false,
                               velmora::test::kept(), random)
                .error(),
            "另存文件失败：导出文件为空");
  // The work folder is removed although the commit failed, so the caller has nothing left to clean
  // up.
  EXPECT_FALSE(fs::exists(dir / "work"));
  fs::create_directories(dir / "work2");
  // Here the result file was never written. The error differs from that of an empty file, but the
  // work folder is removed all the same.
  EXPECT_TRUE(commit_export_file(dir / "work2" / "gone.obj", dir / "dest.png", dir / "work2", false,
                                 velmora::test::kept(), random)
                  .error()
                  .starts_with("读取导出结果失败："));
  EXPECT_FALSE(fs::exists(dir / "work2"));
  // Only the destination remains: no ".tmp" twin.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

class BlenderTest : public ::testing::Test {
 protected:
  // A stand-in Blender: writes result.blend when the scene imports, or fails like the script does.
  fs::path fake_blender(std::string_view body, std::string_view name = "blender") {
    // A second call with the same name overwrites the first script, so use one program before
    // preparing the next.
    const fs::path program = dir_ / "bin" / name;
    test::write_text(program, "#!/bin/sh\n" + std::string(body));
    ::chmod(program.c_str(), 0755);
    return program;
  }
  platform::EnvLookup env() {
    return [this](std::string_view name) -> std::optional<std::string> {
      const auto found = env_.find(std::string(name));
      return found == env_.end() ? std::nullopt : std::optional(found->second);
    };
  }
  core::Result<void> convert() {
    // Writes a small valid GLB before each conversion, so a failure comes from the program and not
    // from the input.
    test::write_text(dir_ / "work" / "scene.glb", test::make_glb(test::tetra_document({"box"}), test::tetra_bin()));
    return convert_glb_to_blend(::velmora::test::process_tree(),
                                dir_ / "work" / "scene.glb", dir_ / "work" / "export.blend", env(), random_);
  }
  test::TempDir dir_;
  std::map<std::string, std::string> env_;
  core::SeededRandom random_{5};
};

TEST_F(BlenderTest, FindsBlenderByItsRules) {
  const fs::path blender = fake_blender("exit 0");
  // The relative entry comes first and has to be skipped. The result is compared with the
  // canonical path, since the temporary folder itself may be reached through a link.
  env_["PATH"] = "relative:" + (dir_ / "bin").string();
  EXPECT_EQ(*locate_blender(env()), fs::canonical(blender));
  // A BLENDER_BIN of blanks counts as unset, so PATH is used.
  env_["BLENDER_BIN"] = "   ";
  EXPECT_EQ(*locate_blender(env()), fs::canonical(blender));
  const std::string invalid = "BLENDER_BIN 无效。" + std::string(kBlenderHint);
  // Four values that must fail: a relative path, a folder, a leading space and a program with
  // another name. PATH still leads to a good program, so the errors also show that a wrong
  // BLENDER_BIN does not fall back to it.
  for (const std::string& value : {std::string("bin/blender"), (dir_ / "bin").string(), " " + blender.string(),
                                   fake_blender("exit 0", "blender-4.2").string()}) {
    env_["BLENDER_BIN"] = value;
    EXPECT_EQ(locate_blender(env()).error(), invalid) << value;
  }
  // The program name is compared without regard to case.
  env_["BLENDER_BIN"] = fake_blender("exit 0", "BLENDER").string();
  EXPECT_TRUE(locate_blender(env()));
}

TEST_F(BlenderTest, ConvertsAndReportsBlendersOutcome) {
  // The script succeeds only if a non-empty input.glb lies in its current folder, so this also
  // checks that the scene is copied there under that name. Its result.blend then has to arrive at
  // the requested output path.
  env_["BLENDER_BIN"] = fake_blender("test -s input.glb && printf 'BLENDER-v300' > result.blend\n").string();
  ASSERT_TRUE(convert());
  EXPECT_EQ(read_text(dir_ / "work" / "export.blend"), "BLENDER-v300");
  // What the program prints on standard error becomes the detail after the exit code.
  env_["BLENDER_BIN"] = fake_blender("echo 'The GLB contains no mesh faces' >&2\nexit 1\n").string();
  EXPECT_EQ(convert().error(), "Blender 导出失败（exit code: 1）：The GLB contains no mesh faces");
  // An exit code of 0 is not enough: without a result.blend the conversion is reported as failed.
  env_["BLENDER_BIN"] = fake_blender("exit 0").string();
  EXPECT_EQ(convert().error(), "Blender 未生成有效的 .blend 文件");
  // No ".vuzer-blend-" folder stays next to the output.
  for (const auto& entry : fs::directory_iterator(dir_ / "work")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vuzer-blend-")) << entry.path();
  }
}

}  // namespace
}  // namespace velmora::vuzer
