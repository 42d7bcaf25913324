// rhino_headless_mcp_call's engine against the stand-in headless program
// (standalone kernel) and a loopback plug-in instance.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/random.hpp"
#include "rhino/beta_connections.hpp"
#include "rhino/headless_tool_call.hpp"
#include "rhino/installation.hpp"
#include "rhino/kernel_binding.hpp"
#include "rhino/tool_call_places.hpp"
#include "support/files.hpp"
#include "support/results.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::rhino {
namespace {

using test::error_of;
using test::ok;

// Sends tool calls through run_rhino_headless_tool, either to a fake headless program copied into
// place or to a loopback server acting as a plug-in instance. The fixture holds the temporary
// folder, the seeded random source and the places. Calls in one test share chat c1 and, by
// default, workspace w1, so the kernel binding saved by an early context call governs the later
// ones. Until such a binding exists, tools like inspect and revision answer with an error. The
// last two tests check the binding file's reading rules and the workspace path check directly.
void put_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class ToolCallTest : public ::testing::Test {
 protected:
  ToolCallTest()
      : places_(tool_call_places_in(dir_.path(), random_)) {}

  // Makes a major look installed and supplies its kernel: the DLLs and the registry path stand for
  // the installation, and the fake program goes to the resource folder of that major. The registry
  // written here is the test's own file.
  void install_rhino(int major) {
    const auto folder = dir_ / ("Rhino" + std::to_string(major));
    put_file(folder / "RhinoCommon.dll", "x");
    put_file(folder / "RhinoCore.dll", "x");
    ok(places_.registry.apply({{install_key("HKEY_LOCAL_MACHINE", major), "Path", folder.string()}}));
    const auto program = places_.resource_dir / "rhino-headless" / std::to_string(major) / "Velmora.Rhino.Headless.exe";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(VELMORA_FAKE_RHINO_HEADLESS, program, std::filesystem::copy_options::overwrite_existing);
  }

  // Without a major the choice is left to the engine.
  core::Result<core::Json> call(std::string tool, core::Json arguments = core::Json::object(),
                                std::optional<std::uint64_t> major = std::nullopt, std::string workspace = "w1") {
    return run_rhino_headless_tool(places_, ToolCall{"c1", std::move(workspace), std::move(tool), std::move(arguments), major});
  }

  // A Rhino 9 plug-in instance served by `plugin`, as its connection file lists it.
  void list_plugin(const test::LoopbackHttpServer& plugin, const std::string& instance) {
    // Writing replaces the earlier file, so at most one instance is listed at a time. The plug-in
    // tests rely on this listing alone and never call install_rhino.
    put_file(places_.beta_folder / "connection.json",
             core::write_json(core::Json{{"protocol", 1}, {"url", plugin.url("/")}, {"token", std::string(64, '0')},
                                         {"instanceId", instance}, {"backgroundRhinoMajor", 9}}));
  }

  std::filesystem::path workspace() const { return places_.generated_chat_root / "c1" / "rhino" / "w1"; }

  test::TempDir dir_;
  core::SeededRandom random_{37};
  // Must stay the last member: it is built from dir_ and random_, and members are initialised in
  // the order of their declaration.
  ToolCallPlaces places_;
};

TEST_F(ToolCallTest, StandaloneKernelBindsAndServesTools) {
  // Only context may choose a kernel; with no binding saved, inspect has nothing to run on.
  EXPECT_EQ(error_of(call("inspect")), "请先连接 Rhino 后台任务");
  EXPECT_EQ(error_of(call("context")), "后台建模需要此电脑安装并授权 Rhino 8 或 Rhino 9。安装后可直接在画布 Chat 建模。");
  // Naming a major changes the message: the request above would take either version, this one
  // reports that 9 in particular was not found.
  EXPECT_EQ(error_of(call("context", core::Json::object(), 9)), "未检测到 Rhino 9。请确认此版本已安装。");
  install_rhino(8);
  const auto context = ok(call("context", {{"scene", "x"}}));
  EXPECT_EQ(context["kernelHost"], "standalone");
  EXPECT_EQ(context["arguments"]["scene"], "x");
  // The exact text pins the order of the keys and the explicit nulls. A standalone kernel has no
  // instance to record.
  EXPECT_EQ(test::read_file_text(workspace() / "kernel-binding.json"),
            R"({"major":8,"instance":null,"guarded_remove":false,"native_workspace":null})");

  ok(call("build", {{"operation", "add"}}));
  // The revision text starts with the kernel host and the major, and the rest follows from the
  // contents of the working file, so the build has to come first.
  const auto revision = ok(call("revision"))["headlessRevision"].get<std::string>();
  EXPECT_TRUE(revision.starts_with("standalone:8:")) << revision;
  // Preview does not change the model, so it reports the same revision.
  EXPECT_EQ(ok(call("preview"))["headlessRevision"], revision);
  // The fake's inspect answer lists no objects: a guarded removal stops before the kernel removes anything.
  EXPECT_EQ(error_of(call("build", {{"operation", "remove"}, {"requireRemainingPart", true}, {"ids", {"a"}}})),
            "无法读取当前 Rhino 工作区对象清单，删除未执行。");
  EXPECT_EQ(error_of(call("export", {{"draft", false}})), "Rhino 文件未通过 3DM 重读校验。");
  // The saved binding decides here: the same request for Rhino 9 that was answered with "not
  // found" before the binding is now refused because the workspace belongs to Rhino 8.
  EXPECT_EQ(error_of(call("context", core::Json::object(), 9)),
            "此对话的已保存模型绑定了 Rhino 8。请新建对话使用 Rhino 9 后台建模。");
}

TEST_F(ToolCallTest, ArgumentRules) {
  // Nothing is installed or bound in this test, so these errors must come from checks of the
  // request itself; otherwise the messages about connecting or installing would appear.
  const std::string invalid = "Rhino 后台请求无效";
  EXPECT_EQ(error_of(call("inspect", core::Json::object(), std::nullopt, std::string(129, 'a'))), invalid);
  EXPECT_EQ(error_of(call("inspect", core::Json::object(), std::nullopt, "a.b")), invalid);
  EXPECT_EQ(error_of(call("inspect", core::Json::object(), std::nullopt, "")), invalid);
  // inspect may not name a major, not even a supported one. context may, but not 7.
  EXPECT_EQ(error_of(call("inspect", core::Json::object(), 8)), invalid);
  EXPECT_EQ(error_of(call("context", core::Json::object(), 7)), invalid);
  // Arguments must be a JSON object; an array is refused even when it is empty.
  EXPECT_EQ(error_of(call("inspect", core::Json::array())), invalid);
  EXPECT_EQ(error_of(call("draw")), invalid);
  // 70,000 characters of padding put the arguments over the size limit, which has a message of its
  // own.
  EXPECT_EQ(error_of(call("inspect", {{"pad", std::string(70'000, 'x')}})), "Rhino 后台工具参数过大");
  // An unused workspace: revision neither creates the folder nor runs.
  EXPECT_EQ(error_of(call("revision", core::Json::object(), std::nullopt, "fresh")), "请先连接 Rhino 后台任务");
  EXPECT_FALSE(std::filesystem::exists(places_.generated_chat_root / "c1" / "rhino" / "fresh"));
}

TEST_F(ToolCallTest, PluginInstanceAnswersContextWithItsCheckedFolder) {
  test::LoopbackHttpServer plugin;
  const std::string id(32, 'e');
  list_plugin(plugin, id);
  // Replaces the scripted response, so the same context call can be repeated with another reported
  // folder.
  const auto answer = [&](std::string folder) {
    plugin.route("POST", "/mcp",
                 test::ScriptedResponse{200, {},
                                        core::write_json(core::Json{{"jsonrpc", "2.0"},
                                                                    {"id", 1},
                                                                    {"result",
                                                                     {{"nativeWorkspaceDirectory", folder},
                                                                      {"capabilities", {{"guardedRemove", true}}}}}})});
  };
  // A folder that only ends like the workspace's is not the workspace.
  answer((dir_ / "elsewhere" / "c1" / "rhino" / "w1").string());
  EXPECT_EQ(error_of(call("context")), kWorkspaceMismatchText);
  // A mismatch must leave no binding behind, or the workspace would be tied to an instance that
  // works in another folder.
  EXPECT_FALSE(std::filesystem::exists(workspace() / "kernel-binding.json"));

  answer(workspace().string());
  const auto context = ok(call("context"));
  EXPECT_EQ(context["kernelHost"], "rhino-plugin");
  // The engine checks the reported folder and then takes it out of the answer, so the caller does
  // not see it.
  EXPECT_FALSE(context.contains("nativeWorkspaceDirectory"));
  const auto binding = ok(read_kernel_binding(workspace()));
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->instance, id);
  // The capability from the plug-in's answer is kept in the binding.
  EXPECT_TRUE(binding->guarded_remove);
  // The last recorded request shows what the engine sends. The call named no major, so the 9 comes
  // from the connection file.
  const auto sent = core::parse_json(plugin.requests().back().body);
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["method"], "velmora/backgroundModel");
  EXPECT_EQ((*sent)["params"]["rhinoMajor"], 9);
}

// A plug-in binding that holds no native folder learns it before export,
// revision or preview: from the instance's context, else from the receipt of
// a draft export listing exactly the instance's objects.
TEST_F(ToolCallTest, APluginBindingWithoutItsFolderFindsItThroughADraftExport) {
  test::LoopbackHttpServer plugin;
  const std::string instance(32, 'e');
  list_plugin(plugin, instance);
  const std::string file_id = "0123456789ABCDEF0123456789abcdef";
  core::Json objects = core::Json::array({{{"id", "Part-A"}}, {{"id", "part-b"}}});
  core::Json receipt;
  std::vector<std::string> tools;
  // The handler reads objects and receipt by reference, so assigning to them changes the plug-in's
  // next answer. Its context answer never names a folder, which forces the detour through the
  // export.
  plugin.route("POST", "/mcp", [&](const test::RecordedRequest& request) {
    const auto sent = core::parse_json(request.body);
    const std::string tool = sent ? (*sent)["params"]["tool"].get<std::string>() : "";
    tools.push_back(tool);
    const core::Json result = tool == "export" ? receipt : core::Json{{"objects", objects}};
    return test::ScriptedResponse{
        200, {}, core::write_json(core::Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}})};
  });
  ASSERT_EQ(ok(call("context"))["kernelHost"], "rhino-plugin");
  // This is the starting point the test needs: a saved binding to the instance that does not know
  // the folder.
  ASSERT_EQ(ok(read_kernel_binding(workspace()))->native_workspace, std::nullopt);
  // Revision reads this file once the folder is known, so it has to exist beforehand.
  put_file(workspace() / "working.3dm", "model");

  const auto good_receipt = [&] {
    const core::Json file = {{"path", (workspace() / (file_id + ".3dm")).string()}, {"id", file_id}, {"format", "3dm"}};
    // The instance lists Part-A and part-b, the receipt PART-B and part-a, and this is accepted:
    // neither order nor letter case matters when the two lists are compared.
    const core::Json listed = core::Json::array({{{"id", "PART-B"}}, {{"id", "part-a"}}});
    return core::Json{{"readback", {{"verified", true}, {"objects", listed}}}, {"files", core::Json::array({file})}};
  };
  const std::string mismatch = "Rhino 交付回执与当前工作件的对象清单不符。";
  // Each entry breaks one rule of an otherwise good receipt. verified must be the boolean, not the
  // text "true". The added Part-B repeats PART-B once case is ignored. The file must lie in this
  // workspace and carry its id as name, so a path that merely ends alike is refused.
  const struct {
    const char* what;
    std::function<void(core::Json&)> spoil;
  } refused[] = {
      {"unverified", [](core::Json& r) { r["readback"]["verified"] = "true"; }},
      {"other objects", [](core::Json& r) { r["readback"]["objects"] = core::Json::array({core::Json{{"id", "part-a"}}}); }},
      {"repeated object", [](core::Json& r) { r["readback"]["objects"].push_back(core::Json{{"id", "Part-B"}}); }},
      {"no files", [](core::Json& r) { r["files"] = core::Json::array(); }},
      {"short id", [](core::Json& r) { r["files"][0]["id"] = "0123"; }},
      {"other format", [](core::Json& r) { r["files"][0]["format"] = "obj"; }},
      {"name not the id", [&](core::Json& r) { r["files"][0]["path"] = (workspace() / "model.3dm").string(); }},
      {"another folder", [&](core::Json& r) {
         r["files"][0]["path"] = (dir_ / "elsewhere" / "c1" / "rhino" / "w1" / (file_id + ".3dm")).string();
       }},
  };
  for (const auto& c : refused) {
    receipt = good_receipt();
    c.spoil(receipt);
    EXPECT_EQ(error_of(call("revision")), mismatch) << c.what;
  }
  // The receipt is still the last spoiled one, yet the message is about missing geometry, so an
  // empty object list is refused before the receipt is judged.
  objects = core::Json::array();
  EXPECT_EQ(error_of(call("revision")), "当前 Rhino 实例的这份工作件尚无已保存的几何对象。");
  EXPECT_EQ(ok(read_kernel_binding(workspace()))->native_workspace, std::nullopt) << "nothing learnt from a refusal";

  objects = core::Json::array({{{"id", "Part-A"}}, {{"id", "part-b"}}});
  receipt = good_receipt();
  tools.clear();
  const auto revision = ok(call("revision"))["headlessRevision"].get<std::string>();
  EXPECT_TRUE(revision.starts_with("plugin:9:")) << revision;
  // The context is asked first, and the export follows because that answer names no folder.
  EXPECT_EQ(tools, (std::vector<std::string>{"context", "export"}));
  EXPECT_EQ(ok(read_kernel_binding(workspace()))->native_workspace, workspace().string());
  // Known now, and holding the document: no more asking.
  tools.clear();
  EXPECT_EQ(ok(call("revision"))["headlessRevision"], revision);
  EXPECT_TRUE(tools.empty());
}

TEST(KernelBindingFile, ReadingRules) {
  // Only major is required; the other fields default to null, false and null.
  EXPECT_EQ(ok(deserialize_kernel_binding(R"({"major":9})")), (KernelBinding{9, std::nullopt, false, std::nullopt}));
  // An array is read by position: major, instance, guarded_remove, native_workspace.
  EXPECT_EQ(ok(deserialize_kernel_binding(R"([8,"i",true,null])")), (KernelBinding{8, "i", true, std::nullopt}));
  EXPECT_EQ(ok(deserialize_kernel_binding(R"({"major":9,"other":1})")).major, 9);
  // Refused are a major given as text, a repeated key, a missing major, a major beyond eight bits
  // and text after the value. An unknown key, as above, does no harm.
  for (const auto* bad : {R"({"major":"9"})", R"({"major":9,"major":9})", R"({"instance":null})", R"({"major":256})",
                          R"({"major":9} x)"}) {
    EXPECT_EQ(error_of(deserialize_kernel_binding(bad)), kBindingDamagedText) << bad;
  }
  // A leading plus is accepted, a trailing line feed is not. 256 does not fit the eight-bit result
  // and gives no value instead of wrapping round to 0.
  for (const auto& [text, major] : std::vector<std::pair<std::string, std::optional<std::uint8_t>>>{
           {"9", 9}, {"+8", 8}, {"9\n", std::nullopt}, {"256", std::nullopt}, {"-9", std::nullopt}, {"", std::nullopt},
           {"+", std::nullopt}}) {
    EXPECT_EQ(parse_rhino_major_version(text), major) << text;
  }
  test::TempDir dir;
  put_file(dir / "working.3dm", "");
  EXPECT_EQ(error_of(read_working_file_version(dir / "working.3dm", "standalone", 9)), kRevisionUnreadableText);
  put_file(dir / "working.3dm", "a");
  // Host, major and the lower-case SHA-256 of the contents, here of the single letter a, joined by
  // colons. The empty file above has no readable revision.
  EXPECT_EQ(ok(read_working_file_version(dir / "working.3dm", "plugin", 9)),
            "plugin:9:ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
}

TEST(WorkspaceCheck, OnlyTheWorkspaceItselfWithoutLinks) {
  test::TempDir dir;
  const auto root = dir / "generated" / "chat";
  const auto expected = root / "c1" / "rhino" / "w1";
  std::filesystem::create_directories(expected);
  EXPECT_EQ(ok(check_generated_chat_workspace(expected, root, "c1", "w1")), expected);
  // A trailing separator is tolerated and the result comes back without it; std::filesystem::path
  // comparison would tell the two forms apart.
  EXPECT_EQ(ok(check_generated_chat_workspace(expected.string() + "/", root, "c1", "w1")), expected);
  std::filesystem::create_directories(dir / "other" / "generated" / "chat" / "c1" / "rhino" / "w1");
  std::filesystem::create_directory_symlink(expected, dir / "link");
  // Refused in turn: a folder elsewhere with the same tail, a link to the right folder, a sibling
  // workspace, a relative path, and a path whose dots resolve to "x" beside w1.
  for (const auto& reported : std::vector<std::filesystem::path>{
           dir / "other" / "generated" / "chat" / "c1" / "rhino" / "w1", dir / "link", root / "c1" / "rhino" / "w2",
           "generated/chat/c1/rhino/w1", root / "c2" / ".." / "c1" / "rhino" / "w1" / ".." / "x"}) {
    EXPECT_EQ(error_of(check_generated_chat_workspace(reported, root, "c1", "w1")), kWorkspaceMismatchText) << reported;
  }
}

}  // namespace
}  // namespace velmora::rhino
