// The resource folder as the built program finds it on its own: beside the
// executable in the build tree, in <prefix>/share/velmora of an installed
// tree, or where the user points; and one clear line when it is missing.
#include <gtest/gtest.h>

#include "program/program_fixture.hpp"

namespace velmora::test {
namespace {

TEST(ResourceFolder, TheHarnessIsFoundInTheBuildTreeAndInAnInstalledTree) {
  ProgramHome home;
  const auto built = home.invoke("desktop_harness_project_available");
  EXPECT_EQ(built.exit_code, 0) << built.err;
  EXPECT_EQ(built.out, "true\n") << built.err;

  TempDir prefix;
  const auto installed = run_process({VELMORA_CMAKE, "--install", VELMORA_BUILD_DIR, "--prefix", prefix.path().string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const auto program = prefix.path() / "bin" / "velmora";
  const auto share = prefix.path() / "share" / "velmora";
  const auto answer = run_process({program.string(), "invoke", "desktop_harness_project_available", "{}"},
                                  home.environment());
  EXPECT_EQ(answer.exit_code, 0) << answer.err;
  EXPECT_EQ(answer.out, "true\n") << answer.err;

  // The installed tree carries the updater's installer, which applies a
  // package to that tree.
  TempDir stage;
  write_file_text(stage.path() / "share" / "velmora" / "update-note.txt", "applied");
  const auto tarball = stage.path() / "package.tar.gz";
  ASSERT_EQ(run_process({"/usr/bin/tar", "-czf", tarball.string(), "-C", stage.path().string(), "share"}).exit_code, 0);
  const auto applied = run_process({(share / "updater" / "install-update").string(), tarball.string(), "10.2.0"});
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(read_file_text(share / "update-note.txt"), "applied");

  // A chosen folder wins over the one found: the option, then the variable.
  const std::string missing = (prefix.path() / "nowhere").string();
  const struct {
    std::vector<std::string> options;
    std::optional<std::string> variable;
    const char* out;
  } cases[] = {
      {{"--resources", missing}, std::nullopt, "false\n"},
      {{}, missing, "false\n"},
      {{"--resources", share.string()}, missing, "true\n"},
  };
  for (const auto& c : cases) {
    ProgramHome chosen;
    chosen.extra["VELMORA_RESOURCE_DIR"] = c.variable;
    const auto result = chosen.invoke("desktop_harness_project_available", "{}", c.options);
    EXPECT_EQ(result.out, c.out) << c.variable.value_or("") << result.err;
  }
}

TEST(ResourceFolder, AMissingFolderIsOneLineAtStartAndTheAppStillRuns) {
  ProgramHome home;
  TempDir empty;
  home.extra["VELMORA_RESOURCE_DIR"] = (empty.path() / "absent").string();
  auto run = home.start();
  ASSERT_TRUE(run->running());
  EXPECT_FALSE(run->call_ok("desktop_harness_project_available").get<bool>());
  const auto stopped = run->stop();
  EXPECT_EQ(stopped.exit_code, 0);
  const auto line = stopped.err.find("velmora: no resource folder (looked at " + (empty.path() / "absent").string());
  EXPECT_NE(line, std::string::npos) << stopped.err;
  EXPECT_EQ(stopped.err.find("velmora: no resource folder", line + 1), std::string::npos) << "one line only";
}

}  // namespace
}  // namespace velmora::test
