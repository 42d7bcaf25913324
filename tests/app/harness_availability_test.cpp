// Whether the local system and the computer helper are available to a window.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "app_fixture.hpp"
#include "platform/program_names.hpp"

namespace velmora::app {
namespace {

using testing::TempDir;
using testing::TestApp;

// Lays out a resource directory file by file, starts the application on it and asks the two
// availability commands from different windows. The answer for the local system changes with the
// calling window alone, while the one for the computer helper also depends on the files found
// under "h". Parent directories are created as needed, so a case can list nested paths directly.
void write_file(const std::filesystem::path& path, std::string_view text = "x", bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

TEST(SystemAvailable, OnlyTheDavoreHasTheLocalSystem) {
  TestApp app(testing::real_registry());
  EXPECT_EQ(app.call("desktop_harness_system_available").value, true);
  EXPECT_EQ(app.call("desktop_harness_system_available", core::Json::object(), "note_1").value, false);
  EXPECT_EQ(app.call("desktop_harness_system_available", core::Json::object(), "snip").value, false);
}

TEST(ComputerAvailable, NeedsTheDavoreTheRuntimeAndTheHelperFile) {
  const std::string helper(platform::kComputerUseHelper);
  const struct {
    const char* what;
    std::vector<std::string> files;
    // Created after the files. This lets a case put a directory where the helper file belongs: the
    // path then exists, but the answer must still be false.
    std::vector<std::string> dirs;
    const char* window;
    bool expected;
  } cases[] = {
      {"no runtime", {}, {}, "main", false},
      {"worker without node", {"h/worker.mjs", "h/" + helper}, {}, "main", false},
      {"runtime without helper", {"h/worker.mjs", "h/node"}, {}, "main", false},
      {"helper is a directory", {"h/worker.mjs", "h/node"}, {"h/" + helper}, "main", false},
      {"everything present", {"h/worker.mjs", "h/node", "h/" + helper}, {}, "main", true},
      {"everything present, asked from a note", {"h/worker.mjs", "h/node", "h/" + helper}, {}, "note_1", false},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so no file carries over, and declared before the application so that
    // the directory outlives it.
    TempDir resources;
    for (const auto& file : c.files) write_file(resources.path() / file);
    for (const auto& dir : c.dirs) std::filesystem::create_directories(resources.path() / dir);
    auto options = testing::test_options();
    // Has to be set before the application is built from these options.
    options.resource_dir = resources.path();
    TestApp app(testing::real_registry(), options);
    EXPECT_EQ(app.call("desktop_harness_computer_available", core::Json::object(), c.window).value, c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace velmora::app
