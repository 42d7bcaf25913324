// The Vuzer modelling path of the built velmora: a model built with the
// stand-in engine on the pinned Node.js, read back and exported; the CMF
// commands' refusals and a BOM sheet read over the bridge.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "core/bytes.hpp"
#include "core/sha.hpp"
#include "program/program_fixture.hpp"
#include "support/session_bus.hpp"
#include "support/session_probe.hpp"
#include "support/zip_fixture.hpp"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using core::Json;

const fs::path kStandin = VELMORA_VUZER_STANDIN;

std::string file_digest(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return core::to_hex_lower(core::sha256(core::byte_span(bytes)));
}

// The engine pins of the application's resources, here those of the stand-in.
void write_engine_pins(const fs::path& resources) {
  Json files = Json::object();
  for (const char* file : {"package.json", "bin/vuzer.mjs", "bin/blend-bridge.mjs", "lib/index.mjs", "lib/edge.mjs",
                           "wasm/vuzer.wasm"}) {
    files[file] = file_digest(kStandin / file);
  }
  fs::create_directories(resources / "vuzer");
  std::ofstream(resources / "vuzer" / "engine-pins.json") << Json{{"files", files}, {"archive", std::string(128, '0')}}.dump();
}

std::string small_bom() {
  const std::string rels_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  return build_raw_zip({
      stored_entry("[Content_Types].xml",
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
                   "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
                   "ContentType=\"application/xml\"/></Types>"),
      stored_entry("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                  "<Relationship Id=\"rId1\" Type=\"" + rels_type + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"),
      stored_entry("xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                      "xmlns:r=\"" + rels_type.substr(0, rels_type.size() - 1) + "\"><sheets><sheet name=\"BOM\" "
                                      "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"),
      stored_entry("xl/_rels/workbook.xml.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                   "Id=\"rId1\" Type=\"" + rels_type + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"),
      stored_entry("xl/worksheets/sheet1.xml",
                   "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
                   "<c r=\"A1\" t=\"inlineStr\"><is><t>Part</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>Qty</t></is></c>"
                   "</row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>A</t></is></c><c r=\"B2\"><v>3</v></c></row>"
                   // A number cell holding a blank is an empty cell.
                   "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>B</t></is></c><c r=\"B3\"><v> </v></c></row>"
                   "</sheetData></worksheet>"),
  });
}

// Resources in the home's "resources" holding the stand-in engine's pins,
// and Node.js 24 of the build on PATH (those resources hold no harness runtime).
fs::path prepare_vuzer_home(ProgramHome& home) {
  const fs::path resources = home.home() / "resources";
  write_engine_pins(resources);
  fs::create_directories(home.home() / "bin");
  fs::create_symlink(fs::path(VELMORA_BUILD_DIR) / "resources" / "h" / "node", home.home() / "bin" / "node");
  const char* path = std::getenv("PATH");
  home.extra["PATH"] = (home.home() / "bin").string() + ":" + (path ? path : "");
  home.extra["VELMORA_VUZER_CLI"] = (kStandin / "bin" / "vuzer.mjs").string();
  return resources;
}

// velmora on `home` with the stand-in engine pinned.
std::unique_ptr<VelmoraRun> start_with_standin(ProgramHome& home) {
  const fs::path resources = prepare_vuzer_home(home);
  return home.start({"--resources", resources.string()});
}

TEST(VuzerProgram, ModelBuildReadExportAndCmf) {
  ProgramHome home;
  auto run = start_with_standin(home);
  ASSERT_TRUE(run->running());

  const Json built =
      run->call_ok("chat_vuzer_model", {{"conversationId", "c1"}, {"operation", "build"}, {"code", "box(10,20,30)"}});
  EXPECT_EQ(built["revision"], 1);
  EXPECT_EQ(built["title"], "参数化模型");
  const std::string id = built["modelId"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("vuzer-[0-9a-f]{32}"))) << id;
  EXPECT_TRUE(fs::is_regular_file(built["modelPath"].get<std::string>()));
  EXPECT_EQ(run->call("chat_vuzer_model", {{"conversationId", "c1"}, {"operation", "build"}, {"code", "load(1)"}}).error(),
            "本地模型只允许几何运算，不支持 load()。");
  const Json read = run->call_ok("chat_vuzer_model", {{"conversationId", "c1"}, {"operation", "read"}, {"modelId", id}});
  EXPECT_EQ(read["code"], "units(\"mm\")\nbox(10,20,30)");
  EXPECT_EQ(run->call("chat_export_vuzer_model", {{"conversationId", "c1"}, {"modelId", id}, {"revision", 0},
                                                  {"destinationPath", (home.home() / "out.stl").string()}})
                .error(),
            "请选择已有的模型版本。");

  EXPECT_EQ(run->call_ok("cmf_models_installed"), false);
  EXPECT_EQ(run->call("cmf_read_model", {{"index", 2}, {"download", false}}).error(), "未知的 CMF 模型");
  const auto bom = run->call_raw("cmf_read_bom", small_bom(), {{"Content-Type", "application/octet-stream"}});
  ASSERT_TRUE(bom.ok) << bom.error();
  EXPECT_EQ(bom.value, Json::parse(R"([["Part","Qty"],["A","3"],["B",""]])"));
  EXPECT_EQ(run->stop().exit_code, 0);
}

// A resource folder (and a data folder) named relative to the working
// folder, by the option or the variable, still reaches the engine the model
// build starts.
TEST(VuzerProgram, ARelativeResourceFolderReachesTheEngine) {
  ProgramHome home;
  (void)prepare_vuzer_home(home);
  const std::string build = R"json({"conversationId":"c1","operation":"build","code":"box(1,2,3)"})json";
  for (const bool by_option : {true, false}) {
    EnvChanges env = home.environment();
    std::vector<std::string> argv{"/usr/bin/env", "-C", home.home().string(), kVelmoraProgram, "invoke",
                                  "chat_vuzer_model", build};
    if (by_option) {
      argv.insert(argv.end(), {"--resources", "resources", "--app-data", "relative-data"});
    } else {
      env["VELMORA_RESOURCE_DIR"] = "./resources";
    }
    const auto result = run_process(argv, env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("\"revision\":"), std::string::npos) << result.out << result.err;
  }
  EXPECT_TRUE(fs::is_directory(home.home() / "relative-data"));
}

// A model program that turns the engine against the machine: it can neither
// reach a loopback listener (the engine has no network) nor hold 3 GiB (its
// memory bound is 2 GiB), nor hold 32 MiB as a /dev/shm file, which no
// rlimit counts (its /dev/shm is its own, and small); the stand-in reports
// any of them as an escape instead of building.
TEST(VuzerProgram, AHostileEngineCanNeitherConnectNorHoldMemory) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  LoopbackListener listener;
  ProgramHome home;
  auto run = start_with_standin(home);
  ASSERT_TRUE(run->running());
  const std::string code = "# standin: connect " + std::to_string(listener.port()) +
                           "\n# standin: allocate 3072\n# standin: fill /dev/shm/velmora-hostile-" +
                           std::to_string(::getpid()) + " 32\nbox(1,2,3)";
  const auto built = run->call("chat_vuzer_model", {{"conversationId", "c1"}, {"operation", "build"}, {"code", code}});
  EXPECT_TRUE(built.ok) << built.error();
  EXPECT_FALSE(listener.was_reached());
  EXPECT_EQ(run->stop().exit_code, 0);
}

// The same engine against the desktop session (an X server and a session
// bus of the test's own) and the program's instance socket: it reaches none,
// so the build answers.
TEST(VuzerProgram, AHostileEngineReachesNothingOfTheSession) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  ProbedSession session;
  ASSERT_EQ(session.why_not(), "");
  ProgramHome home;
  home.extra["DBUS_SESSION_BUS_ADDRESS"] = session.bus_address();
  auto run = start_with_standin(home);
  ASSERT_TRUE(run->running());
  const auto wayland = listen_unix_socket(home.home() / "run" / "wayland-probe");
  ASSERT_TRUE(wayland);
  std::string code;
  for (const auto& address : {"/tmp/.X11-unix/X" + session.display(), "@/tmp/.X11-unix/X" + session.display(),
                              session.bus_socket().string(),
                              (home.home() / "run" / "wayland-probe").string()}) {
    code += "# standin: reach " + address + "\n";
  }
  // In the runtime folder's instance folder.
  for (const auto& entry : fs::recursive_directory_iterator(home.home() / "run")) {
    if (entry.path().filename().string().ends_with("-si.sock")) code += "# standin: reach " + entry.path().string() + "\n";
  }
  ASSERT_NE(code.find("-si.sock"), std::string::npos) << "no instance socket";
  const auto built =
      run->call("chat_vuzer_model", {{"conversationId", "c1"}, {"operation", "build"}, {"code", code + "box(1,2,3)"}});
  EXPECT_TRUE(built.ok) << built.error();
  EXPECT_EQ(run->stop().exit_code, 0);
}

}  // namespace
}  // namespace velmora::test
