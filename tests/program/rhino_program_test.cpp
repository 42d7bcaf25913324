// The Rhino commands of the built velmora as a user runs them: signed
// component updates from a loopback mirror (a key made here), the plug-in
// installed from the signed component into a fake Rhino 9 (an install key in
// the run's file-backed registry), and a running plug-in instance (a
// loopback stand-in that announced itself with a descriptor) serving the
// agent's tool call and a live export.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/sha.hpp"
#include "program/program_fixture.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {
namespace {

using core::Json;

// Parentheses matter here: braces would pick the initializer-list constructor and give two
// characters instead of 32 copies of one. The announced descriptor carries both values, and the
// tests compare the instance id with what the program reports.
const std::string kInstance(32, 'c');
const std::string kToken(64, 'd');

// Creates missing parent folders and truncates, so writing the same path again replaces the
// content. Binary mode keeps newlines and zero bytes as given. The stream is a temporary that
// closes at the end of the statement, so the file is complete before the next call to the running
// program.
void write_text(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A release mirror whose catalogs are signed with a key made for the test.
class SignedMirror {
 public:
  // The key buffers get their full size here because crypto_sign_keypair writes into them without
  // allocating. A failure throws, as gtest's ASSERT macros cannot be used in a constructor.
  SignedMirror() : public_key_(crypto_sign_PUBLICKEYBYTES), secret_key_(crypto_sign_SECRETKEYBYTES) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
  }
  std::string url(std::string_view name) const {
    return server_.url("/acct/velmora/releases/download/rhino-updates/" + std::string(name));
  }
  Json channel_settings() const {
    return Json{{"publicKey", core::base64_encode(public_key_)}, {"endpoints", Json::array({url("latest.json")})}};
  }
  // Puts one component bundle on the mirror and returns its catalog entry. The program learns of
  // it only once that entry is passed to serve(). Id "runtime", version "1.0.0" and revision 1
  // give the name rhino-runtime-1.0.0-1.bundle.json.
  Json publish(std::string_view id, std::string_view version, std::uint64_t revision,
               const std::map<std::string, std::string>& files) {
    // Starts as an object so that an empty file map is written as {} and not as null.
    Json encoded = Json::object();
    for (const auto& [name, content] : files) encoded[name] = core::base64_encode(core::byte_span(content));
    const std::string bundle = Json{{"schema", 1}, {"id", id}, {"files", encoded}}.dump();
    const std::string name = "rhino-" + std::string(id) + "-" + std::string(version) + "-" + std::to_string(revision) + ".bundle.json";
    // Routes take a path while url() returns a full address, so the origin is cut off the front.
    // The hash and size below are taken from the same string that is served; building the JSON a
    // second time for either could let them drift apart.
    server_.route("GET", url(name).substr(server_.origin().size()), ScriptedResponse{200, {}, bundle});
    return Json{{"id", id}, {"version", version}, {"revision", revision}, {"url", url(name)},
                {"sha256", core::to_hex_lower(core::sha256(core::byte_span(bundle)))}, {"size", bundle.size()}};
  }
  // Signs the catalog and routes it as latest.json. The signature covers the exact bytes of the
  // document, which travel as base64 inside the envelope, so a reader can check them without
  // having to reproduce the JSON formatting. A later call has to take the place of the earlier
  // catalog; the update to the second runtime depends on that.
  void serve(const Json& components) {
    const std::string document = Json{{"schema", 1}, {"channel", "rhino-v1"}, {"hostApi", 1}, {"components", components}}.dump();
    std::vector<std::uint8_t> signature(crypto_sign_BYTES);
    // The length output may be null because a detached signature has the fixed size
    // crypto_sign_BYTES.
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(document.data()),
                         document.size(), secret_key_.data());
    const std::string envelope =
        Json{{"signed", core::base64_encode(core::byte_span(document))}, {"signature", core::base64_encode(signature)}}.dump();
    server_.route("GET", url("latest.json").substr(server_.origin().size()), ScriptedResponse{200, {}, envelope});
  }

 private:
  std::vector<std::uint8_t> public_key_;
  std::vector<std::uint8_t> secret_key_;
  LoopbackHttpServer server_;
};

// The five plug-in files of a signed Rhino 9 build newer than the built-in one.
std::map<std::string, std::string> plugin9_files() {
  // The 0.2.0 in the deps file is also the version the update test publishes this component under.
  return {{"Velmora.Rhino.rhp", "MZ signed plug-in"},
          {"Velmora.Rhino.deps.json", R"({"libraries":{"Velmora.Rhino/0.2.0":{"type":"project"}}})"},
          {"Velmora.Rhino.runtimeconfig.json", R"({"runtimeOptions":{"tfm":"net8.0"}})"},
          {"Velmora.Rhino.rui", "<RhinoUI/>"},
          {"Velmora.Rhino.svg", "<svg/>"}};
}

// Runs one program per test against its own home folder and mirror. The tests steer it by changing
// files under local() while it is running, so they rely on later calls picking up the new content.
class RhinoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before the start, so the program finds the mirror's key and address from its first
    // moment.
    write_text(home_.data() / "rhino-update-channel.json", mirror_.channel_settings().dump());
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp failed, so run_ may still be null or the program already
    // gone. Otherwise a clean exit is part of every test.
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }
  std::filesystem::path local() const { return home_.data() / "local" / "Velmora"; }

  // Rhino 9 in the run's registry: its folder with the two libraries and Rhino.exe.
  void install_fake_rhino9() {
    const auto folder = home_.home() / "Rhino 9";
    write_text(folder / "RhinoCommon.dll", "x");
    write_text(folder / "RhinoCore.dll", "x");
    write_text(folder / "System" / "Rhino.exe", "x");
    // Key and value names are stored in lower case, with the original spelling kept in "name".
    // Path points to the folder holding the two libraries, not to System, where Rhino.exe lies.
    const Json registry{{"hkey_local_machine\\software\\mcneel\\rhinoceros\\9.0\\install",
                         {{"path", {{"name", "Path"}, {"sz", folder.string()}}}}}};
    // Replaces the whole registry file, so anything registered earlier is lost. Call it before
    // installing the plug-in or adding further keys.
    write_text(local() / "registry.json", registry.dump());
  }

  // Writes the descriptor of a running instance. There is one fixed file, so a second announcement
  // replaces the first.
  void announce_plugin(const LoopbackHttpServer& plugin) {
    write_text(local() / "RhinoBeta" / "connection.json",
               Json{{"protocol", 1}, {"url", plugin.url("/")}, {"token", kToken}, {"instanceId", kInstance},
                    {"backgroundRhinoMajor", 9}}
                   .dump());
  }

  // Members are destroyed in reverse order: the run goes first, then its folders, then the mirror
  // it may still be talking to.
  SignedMirror mirror_;
  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

// One continuous story: each step builds on the state the earlier ones left, so the order of the
// blocks cannot be changed.
TEST_F(RhinoProgram, SignedUpdatesInstallThePluginAndRollBack) {
  EXPECT_EQ(run_->call("rhino_plugin_status").value, Json::array());
  EXPECT_EQ(run_->call_ok("rhino_runtime_location"), nullptr);

  const auto runtime1 = mirror_.publish("runtime", "1.0.0", 1, {{"runtime.js", "export const v = 1;"}});
  const auto plugin9 = mirror_.publish("plugin9", "0.2.0", 1, plugin9_files());
  mirror_.serve(Json::array({runtime1, plugin9}));
  const Json first = run_->call_ok("check_rhino_updates");
  // Both components are fetched although no Rhino is registered yet, and that must not count as an
  // installation error. The comparison is sensitive to order, here the order of the catalog.
  EXPECT_EQ(first["updated"], Json::array({"runtime", "plugin9"})) << first.dump();
  EXPECT_EQ(first["installationError"], nullptr);
  const Json located = run_->call_ok("rhino_runtime_location");
  EXPECT_EQ(located["version"], "1.0.0");
  std::ifstream runtime(located["path"].get<std::string>());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(runtime), {}), "export const v = 1;");

  // The signed plug-in goes into the fake Rhino 9, registered and complete;
  // the copy an old YAK package left in Rhino's package folder moves aside.
  install_fake_rhino9();
  const auto yak = home_.home() / "share" / "McNeel" / "Rhinoceros" / "packages" / "9.0" / "velmora-rhino" / "0.1.0";
  write_text(yak / "manifest.yml", "name: velmora-rhino\n");
  // The explicit length 3 keeps the zero byte, where a plain literal would end. The GUID must stay
  // in a separate literal, since its leading hex digits would otherwise be read as part of the
  // \x24 escape.
  write_text(yak / "Velmora.Rhino.rhp",
             "MZ" + std::string("\x01\x00\x24", 3) + "b55c8d32-2c2f-4da2-84ca-b7c88c1a8de5" + std::string(2, '\0'));
  EXPECT_EQ(run_->call_ok("rhino_plugin_status")[0]["conflictingPackagePaths"].size(), 1u);
  const Json installed = run_->call_ok("install_rhino_plugin");
  // Stops the test before the [0] reads below, which are undefined on an empty const array.
  ASSERT_EQ(installed["installed"].size(), 1u) << installed.dump();
  EXPECT_EQ(installed["installed"][0]["installed"], true);
  ASSERT_EQ(installed["conflictBackups"].size(), 1u) << installed.dump();
  EXPECT_TRUE(installed["conflictBackups"][0].get<std::string>().starts_with((local() / "RhinoPluginBackups" / "9").string()));
  // Together with the backup path above, this shows that the package was moved and not merely
  // copied.
  EXPECT_FALSE(std::filesystem::exists(yak));
  const auto rhp = installed["installed"][0]["pluginPath"].get<std::string>();
  EXPECT_TRUE(rhp.starts_with((local() / "RhinoPlugin" / "9").string())) << rhp;
  std::ifstream plugin_file(rhp);
  // The content proves that the file came from the signed component and not from the built-in
  // plug-in.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plugin_file), {}), "MZ signed plug-in");
  EXPECT_EQ(run_->call_ok("rhino_plugin_status")[0]["installed"], true);
  // The plug-in was installed a moment ago from the newest component, so the automatic update has
  // nothing to do.
  EXPECT_EQ(run_->call_ok("auto_update_managed_rhino_plugins")["updatedVersions"], Json::array());

  // A second runtime, then back to the first.
  const auto runtime2 = mirror_.publish("runtime", "1.1.0", 2, {{"runtime.js", "export const v = 2;"}});
  // The plugin9 entry is the same as before, so only the runtime may be reported as updated.
  mirror_.serve(Json::array({runtime2, plugin9}));
  EXPECT_EQ(run_->call_ok("check_rhino_updates")["updated"], Json::array({"runtime"}));
  EXPECT_EQ(run_->call_ok("rhino_runtime_location")["version"], "1.1.0");
  const Json back = run_->call_ok("rollback_rhino_update");
  EXPECT_EQ(back["updated"], Json::array({"runtime"}));
  // One rollback uses up the saved state: the runtime goes from 1.1.0 to 1.0.0, and a second
  // attempt fails with the message below.
  EXPECT_EQ(back["status"]["canRollback"], false);
  EXPECT_EQ(run_->call_ok("rhino_runtime_location")["version"], "1.0.0");
  EXPECT_EQ(run_->call("rollback_rhino_update").error(), "No previous Rhino component update is available");
}

// The plug-in's command counts as registered only under its exact value.
TEST_F(RhinoProgram, CommandRegistrationIsReadExactly) {
  install_fake_rhino9();
  // Starts from the registry just written, so the install key stays and Rhino 9 is still found
  // when the command list is added.
  Json registry = Json::parse(std::ifstream(local() / "registry.json"));
  const std::string command_list =
      "hkey_current_user\\software\\mcneel\\rhinoceros\\9.0\\plug-ins\\b55c8d32-2c2f-4da2-84ca-b7c88c1a8de5\\commandlist";
  // The first pair is spelled out so that the element type of the list can be deduced. The two
  // refused values differ from the accepted one only in letter case.
  for (const auto& [value, registered] : {std::pair{"2;VELMORA", false}, {"2;velmora", false}, {"2;Velmora", true}}) {
    registry[command_list] = {{"velmora", {{"name", "Velmora"}, {"sz", value}}}};
    write_text(local() / "registry.json", registry.dump());
    const Json status = run_->call_ok("rhino_plugin_status");
    ASSERT_EQ(status.size(), 1u) << status.dump();
    EXPECT_EQ(status[0]["commandRegistered"], registered) << value;
  }
}

TEST_F(RhinoProgram, PluginInstanceServesTheToolCallAndTheLiveExport) {
  // No Rhino is registered in this test and no instance is announced yet, so the call is refused.
  // The same call succeeds further down once the descriptor exists, which shows that a running
  // instance is enough.
  EXPECT_EQ(run_->call("rhino_headless_mcp_call", {{"conversationId", "c1"}, {"workspaceId", "w1"}, {"tool", "context"},
                                                   {"arguments", Json::object()}})
                .error(),
            "后台建模需要此电脑安装并授权 Rhino 8 或 Rhino 9。安装后可直接在画布 Chat 建模。");
  LoopbackHttpServer plugin;
  const auto workspace = home_.data() / "generated" / "chat" / "c1" / "rhino" / "w1";
  plugin.route("POST", "/mcp", [&](const RecordedRequest& request) {
    const Json body = Json::parse(request.body);
    // JSON-RPC pairs an answer with its request by id, so the id is echoed.
    Json answer{{"jsonrpc", "2.0"}, {"id", body["id"]}};
    if (body["method"] == "velmora/backgroundModel") {
      answer["result"] = {{"nativeWorkspaceDirectory", workspace.string()}, {"objects", Json::array()}};
    } else {
      // The document is saved into the staging folder the slot names.
      const std::string slot = body["params"]["slot"];
      const auto staging = std::filesystem::temp_directory_path() / slot;
      const std::string id = "00112233445566778899aabbccddeeff";
      // The text is 13 bytes long, the size stated in the answer below; change both together.
      write_text(staging / (id + ".3dm"), "live document");
      answer["result"] = {{"documentId", body["params"]["documentId"]},
                          {"source", "rhino"},
                          {"readback", {{"objectCount", 2}, {"verified", true}}},
                          {"files", Json::array({{{"id", id}, {"format", "3dm"}, {"size", 13},
                                                  {"path", (staging / (id + ".3dm")).string()}}})}};
    }
    return ScriptedResponse{200, {}, answer.dump()};
  });
  // Announced only after the route is set, so the first request already finds its handler.
  announce_plugin(plugin);

  const Json context = run_->call_ok("rhino_headless_mcp_call", {{"conversationId", "c1"}, {"workspaceId", "w1"},
                                                                 {"tool", "context"}, {"arguments", Json::object()}});
  EXPECT_EQ(context["kernelHost"], "rhino-plugin");
  EXPECT_FALSE(context.contains("nativeWorkspaceDirectory"));

  const Json one = run_->call_ok("rhino_beta_get_connection");
  EXPECT_EQ(one["instanceId"], kInstance);
  EXPECT_FALSE(one.contains("token"));

  const Json stored = run_->call_ok("rhino_export_live_document",
                                    {{"conversationId", "c1"}, {"instanceId", kInstance}, {"documentId", 7}});
  const auto path = stored["files"][0]["path"].get<std::string>();
  // The result lies in the conversation's live folder under the file's id, no longer in the
  // staging folder the plug-in wrote to.
  EXPECT_NE(path.find("/c1/rhino/live/00112233445566778899aabbccddeeff/"), std::string::npos) << path;
  std::ifstream copy(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "live document");
  // Same arguments as the accepted export except for the space in the conversation id, so that
  // alone causes the refusal.
  EXPECT_EQ(run_->call("rhino_export_live_document", {{"conversationId", "c 1"}, {"instanceId", kInstance}, {"documentId", 7}})
                .error(),
            "Rhino 文档或会话标识无效。");
}

// A workspace bound to the plug-in without a native folder: its revision is
// read in the folder a draft export's receipt shows, once the receipt lists
// the instance's objects.
TEST_F(RhinoProgram, APluginWorkspaceLearnsItsFolderFromADraftExport) {
  LoopbackHttpServer plugin;
  const auto workspace = home_.data() / "generated" / "chat" / "c1" / "rhino" / "w1";
  const std::string file_id = "00112233445566778899aabbccddeeff";
  std::vector<std::string> tools;
  plugin.route("POST", "/mcp", [&](const RecordedRequest& request) {
    const Json body = Json::parse(request.body);
    const std::string tool = body["params"]["tool"];
    tools.push_back(tool);
    Json answer{{"jsonrpc", "2.0"}, {"id", body["id"]}};
    if (tool == "export") {
      // The receipt says P1 where the context answer says p1, so object ids have to match
      // regardless of case. No file is created at this path; what counts is the folder it names.
      answer["result"] = {{"readback", {{"verified", true}, {"objects", Json::array({{{"id", "P1"}}})}}},
                          {"files", Json::array({{{"id", file_id}, {"format", "3dm"},
                                                  {"path", (workspace / (file_id + ".3dm")).string()}}})}};
    } else {
      answer["result"] = {{"objects", Json::array({{{"id", "p1"}}})}};
    }
    return ScriptedResponse{200, {}, answer.dump()};
  });
  announce_plugin(plugin);
  const Json call{{"conversationId", "c1"}, {"workspaceId", "w1"}, {"tool", "context"}, {"arguments", Json::object()}};
  EXPECT_EQ(run_->call_ok("rhino_headless_mcp_call", call)["kernelHost"], "rhino-plugin");
  // Puts a saved model into the folder before its revision is asked for.
  write_text(workspace / "working.3dm", "saved model");

  // Keeps the conversation and workspace ids, so the call reaches the workspace bound by the first
  // one.
  Json revision_call = call;
  revision_call["tool"] = "revision";
  const Json revision = run_->call_ok("rhino_headless_mcp_call", revision_call);
  // The 9 agrees with the major version in the announced descriptor.
  EXPECT_TRUE(revision["headlessRevision"].get<std::string>().starts_with("plugin:9:")) << revision.dump();
  // The first context belongs to the opening call. The revision call then asks for the context
  // again and makes one export; "revision" itself is not sent to the plug-in.
  EXPECT_EQ(tools, (std::vector<std::string>{"context", "context", "export"}));
  // The learned folder is also written to the binding file.
  EXPECT_EQ(Json::parse(read_file_text(workspace / "kernel-binding.json"))["native_workspace"], workspace.string());
}

}  // namespace
}  // namespace velmora::test
