// The hidden Rhino 9 start and the restore of a standalone Rhino 9
// workspace into it, against the stand-in Rhino program (copied into a fake
// installation as "Rhino.exe") and a LoopbackHttpServer as its plug-in.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/random.hpp"
#include "rhino/beta_connections.hpp"
#include "rhino/export_storage.hpp"
#include "rhino/headless_tool_call.hpp"
#include "rhino/hidden_rhino.hpp"
#include "rhino/installation.hpp"
#include "rhino/kernel_binding.hpp"
#include "rhino/restore_copy.hpp"
#include "rhino/tool_call_places.hpp"
#include "support/files.hpp"
#include "support/results.hpp"
#include "support/time_factor.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support/process_tree.hpp"

namespace velmora::rhino {
namespace {

using test::error_of;
using test::ok;

constexpr std::string_view kInstallFirst = "请先在设置中安装或更新 Rhino 9 插件。";
constexpr std::string_view kNoProgram = "找不到 Rhino 9 启动程序。";

class HiddenRhinoTest : public ::testing::Test {
 protected:
  HiddenRhinoTest()
      : places_(tool_call_places_in(dir_.path(), random_,
                                    BackgroundStartTiming{test::scaled(std::chrono::seconds(20)),
                                                          std::chrono::milliseconds(20)})) {
    test::write_file_text(dir_ / "plugin" / "Velmora.Rhino.rhp", "MZ");
    ok(places_.registry.apply({{plugin_key(9) + "\\PlugIn", "FileName", (dir_ / "plugin" / "Velmora.Rhino.rhp").string()}}));
  }
  ~HiddenRhinoTest() override {
    for (const auto pid : launched()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  // Rhino 9 of the build whose standalone process has no licence, with the
  // stand-in program as its Rhino.exe.
  void install_rhino9(std::string_view mode = "serve", const std::string& instance = std::string(31, 'b') + "9") {
    test::write_file_text(install() / "RhinoCommon.dll", "x");
    test::write_file_text(install() / "RhinoCore.dll", "x");
    std::filesystem::create_directories(install() / "System");
    std::filesystem::copy_file(VELMORA_FAKE_RHINO_APP, install() / "System" / "Rhino.exe");
    test::write_file_text(install() / "System" / "fake-background.txt",
             "descriptors=" + places_.beta_folder.string() + "\nurl=" + plugin_.url("/") + "\ntoken=" +
                 std::string(64, '1') + "\ninstanceId=" + instance + "\nmode=" + std::string(mode) + "\n");
    std::filesystem::create_directories(places_.beta_folder);
    ok(places_.registry.apply({{install_key("HKEY_LOCAL_MACHINE", 9), "Path", install().string()},
                               {install_key("HKEY_LOCAL_MACHINE", 9), "Version", std::string("9.0.26300.9401")}}));
  }
  std::filesystem::path install() const { return dir_ / "Rhino 9"; }

  // The pids the stand-in recorded, one per start.
  std::vector<std::uint64_t> launched() const {
    std::vector<std::uint64_t> pids;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(install() / "System", ignored)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("launch-")) pids.push_back(std::stoull(name.substr(7)));
    }
    return pids;
  }

  test::TempDir dir_;
  test::LoopbackHttpServer plugin_;
  core::SeededRandom random_{37};
  ToolCallPlaces places_;
  const std::string kInstance = std::string(31, 'b') + "9";
};

TEST_F(HiddenRhinoTest, LauncherRefusesUnregisteredOrConfirmingPlugins) {
  const auto launch = [&] { return error_of(launch_hidden_rhino9(places_.tree, places_.registry, dir_ / "no-rhino")); };
  const auto file_name = plugin_key(9) + "\\PlugIn";
  for (const auto& value : {std::string("plugin/Velmora.Rhino.rhp"), (dir_ / "plugin").string(),
                            (dir_ / "missing.rhp").string()}) {
    ok(places_.registry.apply({{file_name, "FileName", value}}));
    EXPECT_EQ(launch(), kInstallFirst) << value;
  }
  ok(places_.registry.apply({{file_name, "FileName", (dir_ / "plugin" / "Velmora.Rhino.rhp").string()}}));

  // Past the load protection, the missing program is what stops the launch.
  const std::string confirm = "Rhino 9 的Velmora插件需要加载确认。请在Velmora设置中点「一键安装 / 更新插件」后重试。";
  using Value = std::optional<platform::RegistryValue>;
  for (const auto& [options, settings, expected] : std::vector<std::tuple<Value, Value, std::string>>{
           {std::string("2"), std::uint32_t{1}, confirm},
           {std::string(" +2 "), std::nullopt, confirm},
           {std::string("x"), std::uint32_t{2}, confirm},
           {std::string("x"), std::nullopt, std::string(kNoProgram)},
           {std::uint32_t{2}, std::string("1"), confirm},
           {std::string("0"), std::uint32_t{2}, std::string(kNoProgram)},
           {std::string("1"), std::nullopt, std::string(kNoProgram)},
           {std::uint32_t{3}, std::nullopt, std::string(kNoProgram)},
           {std::nullopt, std::nullopt, std::string(kNoProgram)}}) {
    ok(places_.registry.apply({{load_protection_key(9, "Global Options"), "LoadProtection", options},
                               {load_protection_key(9, "Global Settings"), "LoadProtection", settings}}));
    EXPECT_EQ(launch(), expected);
  }
}

TEST_F(HiddenRhinoTest, StartsOnceWaitsForItsDescriptorAndStartsAgainAfterItEnds) {
  install_rhino9();
  // Descriptors that do not name the started process as background Rhino 9 never match.
  for (const auto& [other, match] : std::vector<std::pair<core::Json, bool>>{
           {{{"processId", 42}, {"backgroundRhinoMajor", 9}, {"backgroundOnly", true}, {"instanceId", "i"}}, true},
           {{{"processId", 42}, {"backgroundRhinoMajor", 9}, {"backgroundOnly", false}, {"instanceId", "i"}}, false},
           {{{"processId", 42}, {"backgroundRhinoMajor", 8}, {"backgroundOnly", true}, {"instanceId", "i"}}, false},
           {{{"processId", "42"}, {"backgroundRhinoMajor", 9}, {"backgroundOnly", true}, {"instanceId", "i"}}, false},
           {{{"processId", 42.5}, {"backgroundRhinoMajor", 9}, {"backgroundOnly", true}, {"instanceId", "i"}}, false},
           {{{"processId", -42}, {"backgroundRhinoMajor", 9}, {"backgroundOnly", true}, {"instanceId", "i"}}, false},
           {{{"processId", 42}, {"backgroundRhinoMajor", 9}, {"backgroundOnly", true}}, false}}) {
    EXPECT_EQ(is_hidden_rhino_descriptor(other, 42), match) << core::write_json(other);
  }

  EXPECT_EQ(ok(start_background_rhino(places_.tree, places_.registry, places_.beta_folder, install(), places_.background_start)), kInstance);
  EXPECT_EQ(ok(start_background_rhino(places_.tree, places_.registry, places_.beta_folder, install(), places_.background_start)), kInstance);
  auto pids = launched();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(test::read_file_text(install() / "System" / ("launch-" + std::to_string(pids[0]) + ".txt")),
            "arg=/nosplash\narg=/notemplate\nparent=" + std::to_string(::getpid()) + "\n");

  // Once it has ended, the next start launches a new Rhino (whose plug-in
  // announces a new instance).
  ::kill(static_cast<pid_t>(pids[0]), SIGKILL);
  while (is_live_rhino_process(pids[0])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::filesystem::remove(install() / "System" / "Rhino.exe");
  install_rhino9("serve", std::string(32, 'f'));
  EXPECT_EQ(ok(start_background_rhino(places_.tree, places_.registry, places_.beta_folder, install(), places_.background_start)),
            std::string(32, 'f'));
  EXPECT_EQ(launched().size(), 2u);
}

TEST_F(HiddenRhinoTest, RhinoThatEndsBeforeItsDescriptorFailsAtOnce) {
  install_rhino9("exit");
  EXPECT_EQ(error_of(start_background_rhino(places_.tree, places_.registry, places_.beta_folder, install(), places_.background_start)),
            "Rhino 9 在后台连接就绪前退出，请检查本机授权。");
}

TEST_F(HiddenRhinoTest, RestoreMovesAStandaloneWorkspaceIntoTheBackgroundRhino) {
  install_rhino9();
  const auto workspace = places_.generated_chat_root / "c1" / "rhino" / "w1";
  test::write_file_text(workspace / "working.3dm", "standalone document");
  ok(write_kernel_binding(workspace, KernelBinding{9, std::nullopt, false, std::nullopt}));
  const auto call = [&](std::string tool) {
    return run_rhino_headless_tool(places_, ToolCall{"c1", "w1", std::move(tool), core::Json::object(), std::nullopt});
  };

  // The plug-in does not reopen the checked folder: nothing changes.
  core::Json objects = nullptr;
  plugin_.route("POST", "/mcp", [&](const test::RecordedRequest&) {
    core::Json result{{"nativeWorkspaceDirectory", workspace.string()}, {"capabilities", {{"guardedRemove", true}}}};
    if (!objects.is_null()) result["objects"] = objects;
    return test::ScriptedResponse{200, {}, core::write_json(core::Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}})};
  });
  EXPECT_EQ(error_of(call("inspect")), "恢复 Rhino 9 后台工作件失败。Rhino 插件未能重新打开已核对的工作件。 原工作目录：" +
                                          workspace.string());
  EXPECT_EQ(ok(read_kernel_binding(workspace)), (KernelBinding{9, std::nullopt, false, std::nullopt}));

  objects = core::Json::array({core::Json{{"id", "a"}}});
  const auto context = ok(call("context"));
  EXPECT_EQ(context["kernelHost"], "rhino-plugin");
  EXPECT_FALSE(context.contains("nativeWorkspaceDirectory"));
  EXPECT_EQ(ok(read_kernel_binding(workspace)), (KernelBinding{9, kInstance, true, workspace.string()}));
  EXPECT_EQ(test::read_file_text(workspace / "working.3dm"), "standalone document");
  EXPECT_EQ(launched().size(), 1u);
  const auto sent = core::parse_json(plugin_.requests().back().body).value();
  EXPECT_EQ(sent["params"]["tool"], "context");
  EXPECT_EQ(sent["params"]["rhinoMajor"], 9);
}

TEST_F(HiddenRhinoTest, RestoreWithoutRhino9ChangesNothing) {
  const auto workspace = places_.generated_chat_root / "c1" / "rhino" / "w1";
  std::filesystem::create_directories(workspace);
  ok(write_kernel_binding(workspace, KernelBinding{9, std::nullopt, false, std::nullopt}));
  ok(places_.registry.apply({{install_key("HKEY_LOCAL_MACHINE", 9), "Version", std::string("9.0.26300.9401")}}));
  EXPECT_EQ(error_of(run_rhino_headless_tool(places_, ToolCall{"c1", "w1", "context", core::Json::object(), std::nullopt})),
            "恢复 Rhino 9 后台工作件失败。未找到原工作稿使用的 Rhino 9。 原工作目录：" + workspace.string());
}

TEST(RestoreCopy, CarriesTheDocumentUnderTheLocksAndRefusesAnother) {
  test::TempDir dir;
  core::SeededRandom random(37);
  test::write_file_text(dir / "standalone" / "working.3dm", "doc");
  std::filesystem::create_directories(dir / "native");
  {
    auto held = ok(copy_standalone_working_document(dir / "standalone", dir / "native", velmora::test::kept(), random));
    EXPECT_EQ(test::read_file_text(dir / "native" / "working.3dm"), "doc");
    EXPECT_EQ(error_of(acquire_workspace_lock(dir / "standalone")), kWorkspaceBusyText);
    EXPECT_EQ(error_of(acquire_workspace_lock(dir / "native")), kWorkspaceBusyText);
  }
  ok(acquire_workspace_lock(dir / "native"));
  ok(copy_standalone_working_document(dir / "standalone", dir / "native", velmora::test::kept(),
                                      random));  // the same document again
  test::write_file_text(dir / "taken" / "working.3dm", "another");
  EXPECT_EQ(
      error_of(copy_standalone_working_document(dir / "standalone", dir / "taken", velmora::test::kept(), random)),
      "Rhino 插件目录含有另一份工作稿。已保留原工作件和绑定。");
  EXPECT_EQ(test::read_file_text(dir / "taken" / "working.3dm"), "another");
  // The plug-in working in the workspace folder itself: one lock, nothing copied.
  ok(copy_standalone_working_document(dir / "standalone", dir / "standalone", velmora::test::kept(), random));
}

}  // namespace
}  // namespace velmora::rhino
