// The Rhino commands as pages call them, in an app whose local data folder
// is a temporary one.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/write.hpp"
#include "rhino/commands.hpp"
#include "rhino/fake_mirror.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace velmora::rhino {
namespace {

// Runs the bound commands through a test app and checks the exact answers and error texts that
// pages receive. The fixture gives each test a fresh folder, with roaming and local data kept
// apart beneath it, so the tests share no files. They go from a machine with nothing installed,
// through refusals by window, path and instance, to a full update fetched from a fake mirror.
class RhinoCommandsTest : public ::testing::Test {
 protected:
  // Static because it runs while the fixture's members are still being constructed; it needs only
  // the folder it is given.
  static shell::AppOptions options(const test::TempDir& dir) {
    auto options = test::small_options();
    options.app_data_dir = dir / "roaming";
    options.local_data_dir = dir / "local";
    return options;
  }
  // Must stay declared before app_, whose initializer reads it; members are destroyed in reverse,
  // so the folder also outlives the app.
  test::TempDir dir_;
  test::TestApp app_{test::registry_of({&bind_rhino_commands}), options(dir_)};
};

TEST_F(RhinoCommandsTest, EmptyMachine) {
  // Comparing the written text rather than the parsed value also fixes the order of the keys.
  EXPECT_EQ(core::write_json(app_.call_ok("rhino_update_status")),
            R"({"channel":"rhino-v1","components":[],"canRollback":false})");
  EXPECT_EQ(app_.call_ok("rhino_runtime_location"), core::Json(nullptr));
  EXPECT_EQ(app_.call_ok("rhino_plugin_status"), core::Json::array());
  EXPECT_EQ(app_.call_error("install_rhino_plugin"), "Rhino 8 or Rhino 9 was not found. Install Rhino first, then refresh.");
  // Finding no Rhino is an error for the explicit install above, but for the automatic update it
  // is a success with nothing done.
  EXPECT_EQ(core::write_json(app_.call_ok("auto_update_managed_rhino_plugins")),
            R"({"updatedVersions":[],"skippedDisabledVersions":[],"restartRequired":false})");
  EXPECT_EQ(app_.call_error("rollback_rhino_update"), "No previous Rhino component update is available");
  EXPECT_EQ(app_.call_error("check_rhino_updates"), "Invalid Rhino update channel");  // no mirrors configured
  EXPECT_EQ(app_.call_ok("rhino_beta_get_connections"), core::Json::array());
  // The single-connection command needs exactly one instance, so zero is an error here while the
  // list command answers with an empty array.
  EXPECT_EQ(app_.call_error("rhino_beta_get_connection"), "Use instance discovery: expected exactly one Rhino connection");
}

TEST_F(RhinoCommandsTest, MainWindowOnlyAndArguments) {
  for (const auto* command : {"rhino_update_status", "check_rhino_updates", "rollback_rhino_update", "rhino_runtime_location"}) {
    EXPECT_EQ(app_.call(command, core::Json::object(), "note_1").error(),
              "Rhino updates are only available to the main desktop window")
        << command;
  }
  // Kept out of the loop because its refusal has its own wording.
  EXPECT_EQ(app_.call("auto_update_managed_rhino_plugins", core::Json::object(), "note_1").error(),
            "Rhino plugin auto-update is only available to the main desktop window.");
  // Reading the plug-in status stays open to other windows.
  EXPECT_TRUE(app_.call("rhino_plugin_status", core::Json::object(), "note_1").ok);
  EXPECT_FALSE(app_.call("check_rhino_updates", {{"prepareOnly", "yes"}}).ok);
}

TEST_F(RhinoCommandsTest, BetaRequestRefusals) {
  // Instance "x" is unknown in both calls, so getting the route error here shows that the path is
  // judged before the instance is looked up.
  EXPECT_EQ(app_.call_error("rhino_beta_request", {{"instanceId", "x"}, {"path", "/mcp/"}, {"body", core::Json::object()}}),
            "Rhino Beta 接口不允许");
  EXPECT_EQ(app_.call_error("rhino_beta_request", {{"instanceId", "x"}, {"path", "/mcp"}, {"body", core::Json::object()}}),
            "The requested Rhino instance is no longer registered");
}

TEST_F(RhinoCommandsTest, UpdateFromConfiguredMirror) {
  test::FakeMirror mirror;
  const auto runtime = mirror.publish_bundle("acct", "runtime", "3.0.0", 4, {{"runtime.js", "run()"}});
  mirror.serve_catalog("acct", mirror.envelope(core::Json::array({runtime})));
  const auto channel = mirror.channel();
  // An ofstream does not create folders, so without this the channel file would silently not be
  // written.
  std::filesystem::create_directories(dir_ / "roaming");
  // Written after app_ was built, so the command has to pick up the channel when it is called, not
  // at startup.
  std::ofstream(dir_ / "roaming" / "rhino-update-channel.json")
      << core::write_json(core::Json{{"publicKey", channel.public_key}, {"endpoints", channel.endpoints}});

  // A null prepareOnly is accepted.
  const auto outcome = app_.call_ok("check_rhino_updates", {{"prepareOnly", nullptr}});
  EXPECT_EQ(outcome["updated"], core::Json::array({"runtime"}));
  EXPECT_EQ(outcome["desktopRestartRequired"], true);
  EXPECT_EQ(outcome["installationError"], nullptr);
  const auto location = app_.call_ok("rhino_runtime_location");
  EXPECT_EQ(location["version"], "3.0.0");
  // The reported path is the script file itself, not its folder, and holds the text published
  // above.
  EXPECT_EQ(test::read_file_text(location["path"].get<std::string>()), "run()");
  EXPECT_TRUE(location["path"].get<std::string>().starts_with((dir_ / "local" / "Velmora" / "RhinoUpdates").string()));
}

}  // namespace
}  // namespace velmora::rhino
