/*
 * Checks parse_cli on argument lists that leave out the program name: one test for the fields each
 * accepted form fills in, one for the lists it must refuse.
 */
#include "app/cli_options.hpp"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(CliOptions, ReadsEachForm) {
  // An option's value may be the next word (--window) or follow an equals sign (--app-data).
  auto invoke = parse_cli({"invoke", "list_assets", R"({"options":{}})", "--window", "note_1", "--app-data=/tmp/x"});
  ASSERT_TRUE(invoke) << invoke.error();
  EXPECT_EQ(invoke->action, CliAction::Invoke);
  EXPECT_EQ(invoke->command, "list_assets");
  EXPECT_EQ(invoke->arguments_json, R"({"options":{}})");
  EXPECT_EQ(invoke->window_label, "note_1");
  EXPECT_EQ(invoke->app_data_dir, std::filesystem::path("/tmp/x"));

  // The notification option and its value are kept in order as launch arguments.
  auto run = parse_cli({"--port", "4100", "--monitors", "1920x1080@1.5", "--notification-open-canvas", "u"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->action, CliAction::RunApp);
  EXPECT_EQ(run->port, 4100);
  EXPECT_EQ(run->monitors, "1920x1080@1.5");
  EXPECT_EQ(run->launch_arguments, (std::vector<std::string>{"--notification-open-canvas", "u"}));

  EXPECT_EQ(parse_cli({"--list-commands"})->action, CliAction::ListCommands);
  // Help wins even after a complete invoke form.
  EXPECT_EQ(parse_cli({"invoke", "x", "--help"})->action, CliAction::Help);
}

TEST(CliOptions, RefusesWhatItCannotMeanToDo) {
  // 70000 exceeds the largest port, 65535, and --window is refused without invoke.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port", "70000"}, {"--port", "12x"}, {"--port"}, {"--frobnicate"}, {"launch"}, {"invoke"},
           {"invoke", "a", "{}", "extra"}, {"--window", "main"}, {"--list-commands", "invoke", "x"}}) {
    EXPECT_FALSE(parse_cli(args).has_value()) << args.front();
  }
}

}  // namespace
}  // namespace velmora::app
