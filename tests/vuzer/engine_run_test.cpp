/*
 * Tests one run of the Vuzer engine from the command line to the verdict on its report. Two tests
 * check the pure steps, interpret_engine_report and engine_arguments, on literal values without
 * starting a process. The fixture then runs a test package under a real node: run() writes
 * scene.vuzer into the work folder and returns the EngineRun that run_vuzer_engine executes. Lines
 * beginning with "# standin:" in that source make the package hang, flood its output or report a
 * failure, which drives the limit and cancellation tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "harness/operation_tracker.hpp"
#include "vuzer/engine_run.hpp"
#include "vuzer/vuzer_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

TEST(EngineReport, ReadsTheStrictReport) {
  // One sound part: closed, consistently wound, zero defect counts and a volume above zero. The
  // bad cases in the table differ from this form in one member.
  const std::string part = R"({"watertight":true,"consistent_winding":true,"non_manifold_edges":0,"nan_verts":0,"degenerate_faces":0,"volume":2.5})";
  struct Case {
    std::string name;
    int code;
    std::string output;
    std::string errors;
    std::string expected;  // "" means success
  };
  // The strictness shows in near misses: a count of 0.0 is refused where 0 passes, and an absent
  // nan_verts is a defect, not a zero. For failures, text in the JSON report wins over standard
  // error, which is used when the output is no JSON. An ok report succeeds even if standard error
  // mentions a bad option.
  const std::vector<Case> cases = {
      {"empty parts", 0, R"({"ok":true,"parts":{}})", "", ""},
      {"non-manifold", 0, R"({"ok":true,"parts":{"a":{"watertight":true,"consistent_winding":true,"non_manifold_edges":1,"nan_verts":0,"degenerate_faces":0,"volume":1}}})", "", std::string(kInvalidSolidText)},
      {"zero volume", 0, R"({"ok":true,"parts":{"a":{"watertight":true,"consistent_winding":true,"non_manifold_edges":0,"nan_verts":0,"degenerate_faces":0,"volume":0}}})", "", std::string(kInvalidSolidText)},
      {"missing member", 0, R"({"ok":true,"parts":{"a":{"watertight":true,"consistent_winding":true,"non_manifold_edges":0,"degenerate_faces":0,"volume":1}}})", "", std::string(kInvalidSolidText)},
      {"float count", 0, R"({"ok":true,"parts":{"a":{"watertight":true,"consistent_winding":true,"non_manifold_edges":0.0,"nan_verts":0,"degenerate_faces":0,"volume":1}}})", "", std::string(kInvalidSolidText)},
      {"parts as array", 0, R"({"ok":true,"parts":[]})", "", std::string(kMissingPartsText)},
      {"reported failure", 0, R"({"ok":false,"error":"bad scene"})", "", "Vuzer 严格几何校验未通过（exit code: 0）：bad scene"},
      {"text detail", 3, R"({"text":"why"})", "stderr", "Vuzer 严格几何校验未通过（exit code: 3）：why"},
      {"standard error trimmed", 1, "no json", "  boom  ", "Vuzer 严格几何校验未通过（exit code: 1）：boom"},
      {"old node", 9, "", "node: bad option: --permission\n", std::string(kNoPermissionModelText)},
      {"success ignores errors", 0, R"({"ok":true,"parts":{"b":)" + part + "}}", "bad option: --permission", ""},
  };
  for (const auto& c : cases) {
    const auto result = interpret_engine_report(c.code, "exit code: " + std::to_string(c.code), c.output, c.errors);
    // Success maps to an empty string, so one comparison serves both outcomes. The case name tells
    // which row failed.
    EXPECT_EQ(result ? std::string() : result.error(), c.expected) << c.name;
  }
  // A detail of 5000 characters is cut to 1200, so a talkative engine cannot fill the message.
  const auto long_detail = interpret_engine_report(1, "exit code: 1", "", std::string(5000, 'x'));
  EXPECT_EQ(long_detail.error(), "Vuzer 严格几何校验未通过（exit code: 1）：" + std::string(1200, 'x'));
  // The report lists b before a, yet the names come back as a, b: the result is sorted.
  const auto sorted = interpret_engine_report(0, "", R"({"ok":true,"parts":{"b":)" + part + R"(,"a":)" + part + "}}", "");
  EXPECT_EQ(*sorted, (std::vector<std::string>{"a", "b"}));
}

TEST(EngineArguments, GrantsOnlyThePackageTheSourceAndTheOutputs) {
  EngineRun run{"/n/node", "/pkg/vuzer-3d/bin/vuzer.mjs", "/work/.build-abc", "eval",
                {{"--out", "scene.glb"}, {"--render", "preview.png"}}};
  const auto arguments = engine_arguments(run);
  ASSERT_TRUE(arguments) << arguments.error();
  // The permission flags stand before the script because node passes whatever follows the script
  // to the script itself. Reading is granted for the package root, two levels above vuzer.mjs, and
  // for the one source file; writing for each named output. The outputs and scene.vuzer are passed
  // as relative names, so the process has to run in the work folder.
  EXPECT_EQ(*arguments, (std::vector<std::string>{
                            "--permission", "--allow-fs-read=/pkg/vuzer-3d", "--allow-fs-read=/work/.build-abc/scene.vuzer",
                            "--allow-fs-write=/work/.build-abc/scene.glb", "--allow-fs-write=/work/.build-abc/preview.png",
                            "/pkg/vuzer-3d/bin/vuzer.mjs", "eval", "--dialect", "pipe", "--strict", "--scene", "--unit", "mm",
                            "--json", "--out", "scene.glb", "--render", "preview.png", "--size", "512", "scene.vuzer"}));
  // Node treats a star in a permission path as a wildcard, so such a folder would widen the grant
  // and is refused.
  run.work_dir = "/work/a*b";
  EXPECT_EQ(engine_arguments(run).error(), kWildcardPathText);
  // The work folder still contains the star, so this error also shows that the entry script is
  // judged first.
  run.entry_script = "vuzer.mjs";
  EXPECT_EQ(engine_arguments(run).error(), kInstallHint);
}

class EngineRunTest : public ::testing::Test {
 protected:
  EngineRunTest() { fs::create_directories(work()); }
  fs::path work() const { return dir_ / "work"; }
  // Call this before each run: it overwrites scene.vuzer, so an earlier EngineRun would read the
  // newer source.
  EngineRun run(std::string_view source, const fs::path& node = test::kTestNode) {
    test::write_text(work() / "scene.vuzer", source);
    return EngineRun{node, test::kStandinPackage / "bin" / "vuzer.mjs", work(), "eval",
                     {{"--out", "scene.glb"}, {"--render", "preview.png"}}};
  }
  test::TempDir dir_;
};

TEST_F(EngineRunTest, TheStandInRunsUnderThePermissionModel) {
  const auto parts = run_vuzer_engine(::velmora::test::process_tree(), run("units(\"mm\")\nbox(1,2,3)\ncyl(1,2)\n"));
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(*parts, (std::vector<std::string>{"box", "cyl"}));
  EXPECT_TRUE(fs::is_regular_file(work() / "scene.glb"));
  EXPECT_TRUE(fs::is_regular_file(work() / "preview.png"));
}

TEST_F(EngineRunTest, ANodeWithoutThePermissionModelIsRefused) {
  const fs::path old_node = dir_ / "old" / "node";
  // Acts like a node that does not know the flag: it names the bad option on standard error and
  // exits with 9. That combination must become the message about the permission model, not a
  // geometry error.
  test::write_text(old_node, "#!/bin/sh\necho \"$0: bad option: --permission\" >&2\nexit 9\n");
  ::chmod(old_node.c_str(), 0755);
  EXPECT_EQ(run_vuzer_engine(::velmora::test::process_tree(),
                             run("box(1,1,1)", old_node)).error(), kNoPermissionModelText);
}

TEST_F(EngineRunTest, LimitsEndTheRun) {
  // The source never finishes by itself, so the 300 ms limit has to end it, and the message
  // repeats the limit.
  EXPECT_EQ(run_vuzer_engine(::velmora::test::process_tree(), run("# standin: hang\nbox(1)"), {.time_limit = std::chrono::milliseconds(300)}).error(),
            "Vuzer 建模超时（300 ms）");
  EXPECT_EQ(run_vuzer_engine(::velmora::test::process_tree(),
                             run("# standin: noisy\nbox(1)")).error(), kOutputTooLargeText);
  // The exit code is 0 here, so the failure is taken from the report and not from the process
  // status.
  EXPECT_EQ(run_vuzer_engine(::velmora::test::process_tree(), run("# standin: fail bad scene\nbox(1)")).error(),
            "Vuzer 严格几何校验未通过（exit code: 0）：bad scene");
}

TEST_F(EngineRunTest, ACancelledTurnStopsTheRun) {
  auto signal = std::make_shared<harness::LocalOperationTracker>();
  auto keep = signal;  // the turn's own end
  TurnSubscription subscription(signal);
  EngineRun hanging = run("# standin: hang\nbox(1)");
  // The run holds a plain pointer, so the subscription must stay alive until run_vuzer_engine
  // returns.
  hanging.cancel = &subscription;
  std::thread cancel([&] {
    // The pause gives the engine time to start, so that the stop reaches a process already
    // hanging.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    keep->raise_stop();
  });
  EXPECT_EQ(run_vuzer_engine(::velmora::test::process_tree(), hanging).error(), kCancelledText);
  // Joining comes before keep.reset() below, because the thread uses keep by reference.
  cancel.join();
  // Already cancelled (and a turn that has ended): nothing starts.
  fs::remove(work() / "scene.glb");
  EngineRun ended = run("box(1)");
  keep.reset();
  signal = std::make_shared<harness::LocalOperationTracker>();
  // The move gives away the test's last reference to this tracker. A subscription to a turn that
  // nobody owns any more counts as cancelled.
  TurnSubscription orphan(std::move(signal));
  ended.cancel = &orphan;
  EXPECT_EQ(run_vuzer_engine(::velmora::test::process_tree(), ended).error(), kCancelledText);
  EXPECT_FALSE(fs::exists(work() / "scene.glb"));
}

}  // namespace
}  // namespace velmora::vuzer
