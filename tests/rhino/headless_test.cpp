// The headless program's run and the chat model preview it draws, against
// the stand-in program fake_rhino_headless, and the background route
// through a hidden stand-in Rhino whose plug-in is a LoopbackHttpServer.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "attachments/preview_paths.hpp"
#include "core/json/parse.hpp"
#include "core/random.hpp"
#include "core/json/write.hpp"
#include "imaging/png_writer.hpp"
#include "rhino/beta_connections.hpp"
#include "rhino/headless_process.hpp"
#include "rhino/hidden_rhino.hpp"
#include "rhino/installation.hpp"
#include "rhino/preview_renderer.hpp"
#include "support/files.hpp"
#include "support/results.hpp"
#include "support/time_factor.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support/process_tree.hpp"

namespace velmora::rhino {
namespace {

using test::error_of;
using test::ok;

const std::filesystem::path kFakeHost = VELMORA_FAKE_RHINO_HEADLESS;

void write_text(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before a program is started to read it. Opening truncates, so a second call replaces the
  // content.
  std::ofstream(file, std::ios::binary) << text;
}

// The side length serves as a mark: png(3) and png(4) have different bytes, so a test can tell
// which installation drew a picture.
std::string png(std::uint32_t side) {
  auto image = ok(platform::RgbaImage::filled(side, side, {10, 20, 30, 255}));
  auto bytes = ok(imaging::encode_png_rgba(image));
  return std::string(bytes.begin(), bytes.end());
}

// A Rhino installation the stand-in reads its instructions from.
std::filesystem::path fake_install(const test::TempDir& dir, int major, std::string_view mode) {
  const auto folder = dir / ("Rhino" + std::to_string(major));
  write_text(folder / "RhinoCommon.dll", "x");
  write_text(folder / "RhinoCore.dll", "x");
  write_text(folder / "mode", mode);
  return folder;
}

TEST(HeadlessOutput, ReplyLineRules) {
  // The first line with the marker counts: the log line before it is skipped and the second reply
  // is ignored, giving 1 and not 2.
  EXPECT_EQ(ok(interpret_headless_output("log\nTAVRI_MCP {\"result\":1}\nTAVRI_MCP {\"result\":2}\n")), 1);
  // A null result is an answer like any other, and the last line needs no line break.
  EXPECT_EQ(ok(interpret_headless_output("TAVRI_MCP {\"result\":null}")), nullptr);
  // An error without a message does not override a result, but in the next check an error with a
  // message does, even though a result stands beside it.
  EXPECT_EQ(ok(interpret_headless_output("TAVRI_MCP {\"error\":{\"code\":1},\"result\":1}\r\n")), 1);
  EXPECT_EQ(error_of(interpret_headless_output("TAVRI_MCP {\"error\":{\"message\":\"x\"},\"result\":1}")), "x");
  EXPECT_EQ(error_of(interpret_headless_output("TAVRI_MCP {\"error\":\"x\"}")), "Rhino 后台没有返回结果");
  EXPECT_EQ(error_of(interpret_headless_output("TAVRI_MCP {nope")), "Rhino 后台没有返回有效结果");
  // The byte 0xff is not valid UTF-8. It spoils the whole output, although a good reply line
  // follows it.
  EXPECT_EQ(error_of(interpret_headless_output("\xff\nTAVRI_MCP {\"result\":1}\n")),
            "Rhino 后台进程未能初始化。请确认本机 Rhino 可正常授权，并已安装对应的 .NET 桌面运行时。");
  std::string long_message(600, 'a');
  // Three letters are swapped for one character of three UTF-8 bytes, so the message keeps 600
  // bytes but has 598 characters. The expected cut is 1 + 499 = 500 characters, or 502 bytes,
  // which shows that the limit counts characters and does not split one.
  long_message.replace(0, 3, "字");
  const auto cut = error_of(interpret_headless_output("TAVRI_MCP {\"error\":{\"message\":\"" + long_message + "\"}}"));
  EXPECT_EQ(cut, "字" + std::string(499, 'a'));
  // 4,194,305 is 4 × 1024 × 1024 + 1, one byte over the limit.
  EXPECT_EQ(error_of(interpret_headless_output(std::string(4'194'305, 'a'))), "Rhino 后台响应过大。");
}

TEST(HeadlessProcess, RunsTheProgramWithItsTwoArguments) {
  test::TempDir dir;
  const std::string request = R"({"jsonrpc":"2.0","method":"tools/call","id":1,"params":{"name":"inspect","arguments":{"a":1}}})";
  const auto limit = test::scaled(std::chrono::seconds(30));
  // "noise" puts log text and a bare "TAVRI" line first, and "crlf" ends the reply with \r\n and
  // exits with code 1. Both must give the same result as "reply", so a good reply line outweighs
  // the exit code.
  for (const auto* mode : {"reply", "noise", "crlf"}) {
    const auto install = fake_install(dir, 8, mode);
    const auto result = ok(start_rhino_headless_process(::velmora::test::process_tree(),
                                                        kFakeHost, install, dir.path(), request, limit));
    EXPECT_EQ(core::write_json(result), R"({"tool":"inspect","arguments":{"a":1},"cwd":")" + dir.path().string() + "\"}")
        << mode;
  }
  EXPECT_EQ(error_of(start_rhino_headless_process(::velmora::test::process_tree(), kFakeHost, fake_install(dir, 8, "error"), dir.path(), request, limit)),
            "Rhino license unavailable");
  EXPECT_EQ(error_of(start_rhino_headless_process(::velmora::test::process_tree(), kFakeHost, fake_install(dir, 8, "silent"), dir.path(), request, limit)),
            "Rhino 后台进程未能初始化。请确认本机 Rhino 可正常授权，并已安装对应的 .NET 桌面运行时。");
  EXPECT_EQ(error_of(start_rhino_headless_process(::velmora::test::process_tree(), kFakeHost, fake_install(dir, 8, "sleep"), dir.path(), request,
                                                  std::chrono::milliseconds(200))),
            kHeadlessTimeoutText);
  EXPECT_EQ(error_of(start_rhino_headless_process(::velmora::test::process_tree(), dir / "missing.exe", dir.path(), dir.path(), request, limit)),
            "无法启动 Rhino 后台进程，请确认 Rhino 和对应的 .NET 桌面运行时已安装。");
}

TEST(HeadlessProcess, ProgramLookupAndBuildTest) {
  test::TempDir dir;
  EXPECT_EQ(error_of(locate_headless_program(dir.path(), 9)), "安装包缺少 Rhino 9 后台建模组件，请重新安装桌面客户端。");
  // A folder under the program's name must not pass for the program.
  std::filesystem::create_directories(dir / "rhino-headless" / "9" / "Velmora.Rhino.Headless.exe");  // a folder
  EXPECT_FALSE(locate_headless_program(dir.path(), 9));

  core::SeededRandom random(37);
  platform::FileRegistry registry(dir / "registry.json", velmora::test::kept(), random);
  // Spaces around the version are ignored and its parts compare as numbers, so "09401" equals
  // 9401. That build still needs the plug-in and 9402 does not. Each round overwrites the same
  // registry value.
  for (const auto& [version, needs] : std::vector<std::pair<std::string, bool>>{
           {" 9.0.26300.09401 ", true}, {"9.0.26300.9401", true}, {"9.0.26300.9402", false}}) {
    ok(registry.apply({{install_key("HKEY_LOCAL_MACHINE", 9), "Version", version}}));
    EXPECT_EQ(rhino9_build_needs_plugin(registry, 9), needs) << version;
  }
  EXPECT_FALSE(rhino9_build_needs_plugin(registry, 8));
}

class PreviewRendererTest : public ::testing::Test {
 protected:
  PreviewRendererTest() : registry_(dir_ / "registry.json", velmora::test::kept(), random_) {}

  // Sets up what the renderer looks for: an installation folder, the registry value that leads to
  // it, and the headless program for that major under resources. Calling it again for the same
  // major replaces mode and picture, which is how a test turns a failing Rhino into a working one.
  void install(int major, std::string_view mode, const std::string& picture) {
    const auto folder = fake_install(dir_, major, mode);
    write_text(folder / "preview.png", picture);
    ok(registry_.apply({{install_key("HKEY_LOCAL_MACHINE", major), "Path", folder.string()}}));
    const auto program = dir_ / "resources" / "rhino-headless" / std::to_string(major) / "Velmora.Rhino.Headless.exe";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(kFakeHost, program, std::filesystem::copy_options::overwrite_existing);
  }

  std::shared_ptr<attachments::RhinoPreviewRenderer> renderer() {
    return headless_preview_renderer(PreviewPlaces{registry_, dir_ / "resources", dir_ / "RhinoBeta", chat_root(), random_,
                                                   ::velmora::test::process_tree()});
  }

  std::filesystem::path chat_root() const { return dir_ / "roaming" / "generated" / "chat"; }

  // Declaration order matters: registry_ is built from dir_ and random_, so both have to come
  // before it.
  test::TempDir dir_;
  core::SeededRandom random_{37};
  platform::FileRegistry registry_;
};

TEST_F(PreviewRendererTest, ChatPreviewDrawnAndCached) {
  install(8, "reply", png(4));
  const auto chat = dir_ / "generated" / "chat";
  write_text(chat / "c1" / "model.3dm", "3D Geometry File Format       80 model bytes");
  attachments::RhinoModelScope scope;
  scope.generated_chat_dir = chat;
  scope.harness_working_dir = dir_ / "work" / "c1";
  auto first = ok(attachments::rhino_preview_job("c1", (chat / "c1" / "model.3dm").string(), scope,
                                                 velmora::test::kept(), dir_ / "cache", *renderer(), random_));
  ASSERT_TRUE(first);
  // The picture travels from the installation's preview.png through Base64 into the cache file and
  // has to arrive unchanged.
  EXPECT_EQ(test::read_file_text(*first), png(4));
  // Only the cache entry stays; the render folder is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "cache"), std::filesystem::directory_iterator()), 1);
}

TEST_F(PreviewRendererTest, FailuresPerMajor) {
  const auto snapshot = dir_ / "cache" / "k-snapshot.3dm";
  write_text(snapshot, "3D Geometry File Format       90");
  // Nothing is installed yet, so the renderer has no route to try.
  EXPECT_EQ(error_of(renderer()->render(snapshot, 8)), "生成模型预览需要本机 Rhino 8 或 9。");

  install(8, "error", png(4));
  EXPECT_EQ(error_of(renderer()->render(snapshot, 8)), "Rhino 8 独立内核：Rhino license unavailable");
  install(9, "error", png(4));
  // For Rhino 9 both routes are tried and both failures reported, one a line, headless program
  // first. Rhino 8 is installed as well by now, yet a request for 9 does not fall back to it.
  EXPECT_EQ(error_of(renderer()->render(snapshot, 9)),
            "Rhino 9 独立内核：Rhino license unavailable\nRhino 9 后台插件：没有已连接的 Rhino 9 后台插件。");
  // Rhino 8 fails, Rhino 9 draws.
  install(9, "reply", png(3));
  // The request names Rhino 8, which still fails. The 3-pixel picture belongs to the Rhino 9
  // installation, so the later major took over.
  const auto drawn = ok(renderer()->render(snapshot, 8));
  EXPECT_EQ(std::string(drawn.begin(), drawn.end()), png(3));
}

// A background Rhino 9 (the stand-in Rhino program, started hidden) whose
// plug-in, a LoopbackHttpServer, draws when the headless program cannot.
TEST_F(PreviewRendererTest, BackgroundPluginDrawsWhenTheHeadlessProgramCannot) {
  install(9, "noarchive", png(4));
  const auto program_folder = dir_ / "Rhino9" / "System";
  std::filesystem::create_directories(program_folder);
  std::filesystem::copy_file(VELMORA_FAKE_RHINO_APP, program_folder / "Rhino.exe");
  test::LoopbackHttpServer plugin;
  const std::string instance(32, 'd');
  write_text(program_folder / "fake-background.txt", "descriptors=" + (dir_ / "RhinoBeta").string() + "\nurl=" +
                                                         plugin.url("/") + "\ntoken=" + std::string(64, '2') +
                                                         "\ninstanceId=" + instance + "\n");
  std::filesystem::create_directories(dir_ / "RhinoBeta");
  write_text(dir_ / "plugin.rhp", "MZ");
  ok(registry_.apply({{plugin_key(9) + "\\PlugIn", "FileName", (dir_ / "plugin.rhp").string()}}));
  const auto pid = ok(launch_hidden_rhino9(::velmora::test::process_tree(), registry_, program_folder));
  struct Ended {
    std::uint64_t pid;
    ~Ended() { ::kill(static_cast<pid_t>(pid), SIGKILL); }
  } ended{pid};
  const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(20));
  // The descriptor appears some time after the launch, so the test polls for it. At the deadline
  // the loop simply ends, and the render below then fails for want of a connected plug-in.
  while (ok(read_beta_descriptors(dir_ / "RhinoBeta")).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::vector<core::Json> seen;
  std::string delivered;
  std::string answer_mime = "image/png";
  // Locals are captured by reference on purpose: the handler fills seen and delivered, and a later
  // change to answer_mime alters its next answer.
  plugin.route("POST", "/mcp", [&](const test::RecordedRequest& request) {
    const auto body = core::parse_json(request.body).value();
    seen.push_back(body["params"]);
    core::Json result;
    // The first call asks for context. The path in the answer lies under chat_root(), which tells
    // the renderer where this plug-in keeps its conversations.
    if (body["params"]["tool"] == "context") {
      const auto locator = chat_root() / "rhino-preview-root" / "rhino" / "locator";
      std::filesystem::create_directories(locator);
      result = {{"nativeWorkspaceDirectory", locator.string()}};
    } else {
      const auto folder = chat_root() / body["params"]["conversationId"].get<std::string>();
      // The model is read during the request, because the render folder is removed once the call
      // is over.
      delivered = test::read_file_text(folder / "rhino" / "archive" / "working.3dm");
      result = {{"mimeType", answer_mime}, {"data", "QUJD"}};
    }
    return test::ScriptedResponse{200, {}, core::write_json(core::Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}})};
  });
  const auto snapshot = dir_ / "cache" / "k-snapshot.3dm";
  write_text(snapshot, "3D Geometry File Format       90");
  // "QUJD" is Base64 for "ABC". These bytes can come only from the plug-in, as the installation's
  // picture is png(4).
  EXPECT_EQ(ok(renderer()->render(snapshot, 9)), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
  EXPECT_EQ(delivered, "3D Geometry File Format       90");  // the prepared copy reached the plug-in
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["conversationId"], "rhino-preview-root");
  EXPECT_EQ(seen[0]["workspaceId"], "locator");
  EXPECT_EQ(seen[1]["workspaceId"], "archive");
  EXPECT_EQ(seen[1]["tool"], "preview");
  EXPECT_TRUE(seen[1]["conversationId"].get<std::string>().starts_with("rhino-preview-"));
  // "rhino-preview-" has 14 characters, and 24 more make the conversation id of this render.
  EXPECT_EQ(seen[1]["conversationId"].get<std::string>().size(), 14u + 24u);
  // The plug-in's render folder is gone; only the locator's place is left.
  for (const auto& entry : std::filesystem::directory_iterator(chat_root())) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name == "rhino-preview-root" || !name.starts_with("rhino-preview-")) << name;
  }

  answer_mime = "image/jpeg";
  // The plug-in's answer is refused for its mime type although its data would decode. The text
  // again lists the headless failure first.
  EXPECT_EQ(error_of(renderer()->render(snapshot, 9)),
            "Rhino 9 独立内核：no licence for standalone previews\nRhino 9 后台插件：后台插件未返回 PNG 预览。");
}

TEST(PreviewInstance, BackgroundOnlyFirstThenTheLast) {
  // With nullopt the member backgroundOnly is left out altogether, which is a different case from
  // false.
  const auto d = [](std::string id, core::Json pid, std::optional<bool> only, int major = 9) {
    core::Json descriptor{{"instanceId", std::move(id)}, {"processId", std::move(pid)}, {"backgroundRhinoMajor", major}};
    if (only) descriptor["backgroundOnly"] = *only;
    return descriptor;
  };
  using List = std::vector<core::Json>;
  // A background-only instance wins over one listed later. Without such an instance the last in
  // the list is taken, as the next check shows with "b".
  EXPECT_EQ(choose_preview_instance(List{d("a", 1, true), d("b", 2, std::nullopt)}), "a");
  EXPECT_EQ(choose_preview_instance(List{d("a", 1, std::nullopt), d("b", 2, false)}), "b");
  // Process ids of -2 and null rule out "b" and "c" in spite of their flag, so "a" is chosen
  // although it comes first.
  EXPECT_EQ(choose_preview_instance(List{d("a", 1, true), d("b", -2, true), d("c", core::Json(nullptr), true)}), "a");
  EXPECT_EQ(choose_preview_instance(List{d("a", 1, true, 8)}), std::nullopt);
  EXPECT_EQ(choose_preview_instance(List{}), std::nullopt);
}

TEST(PreviewData, DecodesStandardBase64Only) {
  EXPECT_EQ(ok(decode_rhino_preview_data("QUJD")), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
  EXPECT_EQ(error_of(decode_rhino_preview_data(3)), "Rhino 预览结果无效");
  // "QUJ" has three characters and no padding, so it is refused; standard Base64 comes in groups
  // of four.
  EXPECT_EQ(error_of(decode_rhino_preview_data("QUJ")), "Rhino 预览图像编码无效");
}

}  // namespace
}  // namespace velmora::rhino
