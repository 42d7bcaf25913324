// The prototype package: checks of the prototype document, the package read
// back with Python's zipfile, and the command's refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "generated_files_fixture.hpp"
#include "presentation/graphics/commands.hpp"
#include "presentation/graphics/prototype_package.hpp"
#include "sketch_fixture.hpp"
#include "support/files.hpp"
#include "support/python_zip.hpp"
#include "support/test_app.hpp"

namespace velmora::presentation::graphics {
namespace {

using testing::prototype_fixture;
using testing::sketch_export_fixture;
using testing::to_text;

// Changes a fresh copy of the fixture and hands it over as text, because the checker does its own
// parsing.
std::string check_prototype(const std::function<void(core::Json&)>& change) {
  core::Json prototype = prototype_fixture();
  change(prototype);
  auto checked = check_prototype_document(to_text(prototype));
  return checked ? "ok" : checked.error();
}

TEST(PrototypeDocument, Checks) {
  const std::string ids = "原型节点 ID 无效或重复";
  const std::string sizes = "原型尺寸无效";
  EXPECT_EQ(check_prototype([](core::Json&) {}), "ok");
  // The version must be the integer 1. A fraction of zero still makes it a different number type,
  // and a string is refused as well.
  EXPECT_EQ(check_prototype([](core::Json& p) { p["schemaVersion"] = 1.0; }), "原型需要 schemaVersion=1、id 和名称");
  EXPECT_EQ(check_prototype([](core::Json& p) { p["schemaVersion"] = "1"; }), "原型需要 schemaVersion=1、id 和名称");
  EXPECT_EQ(check_prototype([](core::Json& p) { p["name"] = "   "; }), "原型需要 schemaVersion=1、id 和名称");
  EXPECT_EQ(check_prototype([](core::Json& p) { p["id"] = ""; }), "原型需要 schemaVersion=1、id 和名称");
  EXPECT_EQ(check_prototype([](core::Json& p) { p = core::Json::array(); }), "原型需要 schemaVersion=1、id 和名称");
  EXPECT_EQ(check_prototype([](core::Json& p) {
              // The fixture already has s1 and s2, so counting from 3 to 24 gives 24 screens, the
              // most allowed; the next case goes to 25.
              for (int i = 3; i <= 24; ++i) p["screens"].push_back({{"id", "s" + std::to_string(i)}, {"width", 1}, {"height", 1}});
            }),
            "ok");
  EXPECT_EQ(check_prototype([](core::Json& p) {
              for (int i = 3; i <= 25; ++i) p["screens"].push_back({{"id", "s" + std::to_string(i)}, {"width", 1}, {"height", 1}});
            }),
            "原型需要 1～24 个页面");
  EXPECT_EQ(check_prototype([](core::Json& p) { p["nodes"] = core::Json::array(); }), "原型需要 1～2000 个节点");
  // The list of interactions may be empty, but the key must be there. Nodes, by contrast, need at
  // least one entry.
  EXPECT_EQ(check_prototype([](core::Json& p) { p["interactions"] = core::Json::array(); }), "ok");
  EXPECT_EQ(check_prototype([](core::Json& p) { p.erase("interactions"); }), "原型交互格式错误或过多");
  EXPECT_EQ(check_prototype([](core::Json& p) { p["screens"][1].erase("id"); }), "原型节点缺少 ID");
  // Screens and nodes share one set of ids, so a node cannot reuse the id of a screen.
  EXPECT_EQ(check_prototype([](core::Json& p) { p["nodes"][0]["id"] = "s1"; }), ids);
  // The letter plus 80 more makes 81 characters, which is too long. The next two cases fail on a
  // leading digit and on a dot.
  EXPECT_EQ(check_prototype([](core::Json& p) { p["nodes"][0]["id"] = "n" + std::string(80, 'x'); }), ids);
  EXPECT_EQ(check_prototype([](core::Json& p) { p["nodes"][0]["id"] = "1n"; }), ids);
  EXPECT_EQ(check_prototype([](core::Json& p) { p["nodes"][0]["id"] = "n.1"; }), ids);
  EXPECT_EQ(check_prototype([](core::Json& p) { p["screens"][0]["width"] = 8192; }), "ok");
  // 8192 itself is allowed and fractions are fine in principle, as the fixture's 100.5 shows; this
  // one is merely past the limit. At the other end 1 passes and 0.5 does not.
  EXPECT_EQ(check_prototype([](core::Json& p) { p["screens"][0]["width"] = 8192.5; }), sizes);
  EXPECT_EQ(check_prototype([](core::Json& p) { p["screens"][0]["width"] = 0.5; }), sizes);
  EXPECT_EQ(check_prototype([](core::Json& p) { p["screens"][0]["width"] = "390"; }), sizes);
  // s2 exists, but the fixture marks it as an overlay, and that cannot be the start. n1 exists
  // too, but as a node and not a screen.
  EXPECT_EQ(check_prototype([](core::Json& p) { p["startScreenId"] = "s2"; }), "原型起始页面无效");
  EXPECT_EQ(check_prototype([](core::Json& p) { p["startScreenId"] = "n1"; }), "原型起始页面无效");
  EXPECT_EQ(check_prototype([](core::Json& p) { p["nodes"][0]["parentId"] = "n1"; }), "ok");
  // A missing parentId is treated like one that names an unknown id; a node on the top level has
  // to name its screen.
  EXPECT_EQ(check_prototype([](core::Json& p) { p["nodes"][0].erase("parentId"); }), "原型父节点不存在");
  EXPECT_EQ(check_prototype([](core::Json& p) { p["nodes"][0]["parentId"] = "nowhere"; }), "原型父节点不存在");
  EXPECT_EQ(check_prototype_document("{").error(), "原型 JSON 格式错误");
}

class PrototypePackage : public testing::GeneratedFilesTest {
 protected:
  // The defaults are evaluated on each call, so a test that changes its own copy of a fixture does
  // not affect later requests.
  PrototypeRequest request(const core::Json& prototype = prototype_fixture(),
                           const core::Json& sketch = sketch_export_fixture()) {
    return {"chat-42", to_text(prototype), to_text(sketch)};
  }
  std::filesystem::path chat_folder() const { return data.path() / "generated" / "chat" / "chat-42"; }
};

TEST_F(PrototypePackage, WritesTheSketchLayout) {
  core::Json prototype = prototype_fixture();
  // The outer spaces are trimmed for the file name only. The summary in the answer returns the
  // name exactly as it was sent.
  prototype["name"] = "  Login  ";
  auto answer = build_prototype_package(env, request(prototype));
  ASSERT_TRUE(answer) << answer.error();
  const core::Json& file = (*answer)["files"][0];
  const std::string id = file["id"];
  EXPECT_TRUE(id.starts_with("prototype-1700000000123-")) << id;
  EXPECT_EQ(id.size(), std::string("prototype-1700000000123-").size() + 8);
  EXPECT_EQ(file["name"], "Login.sketch");
  EXPECT_EQ(file["format"], "sketch");
  EXPECT_EQ(file["mimeType"], "application/octet-stream");
  const std::filesystem::path path = file["path"].get<std::string>();
  EXPECT_EQ(path, chat_folder() / (id + "-Login.sketch"));
  EXPECT_EQ(file["size"], std::filesystem::file_size(path));
  // The answer gives the number of screens, nodes and interactions, not the lists themselves.
  EXPECT_EQ((*answer)["prototype"],
            core::Json({{"id", "proto-1"}, {"name", "  Login  "}, {"screens", 2}, {"nodes", 1}, {"interactions", 1}}));
  EXPECT_EQ((*answer)["warnings"], core::Json::array({"note"}));

  const auto listing = test::read_zip_with_python(path);
  std::vector<std::string> names;
  for (const auto& entry : listing["entries"]) {
    names.push_back(entry["name"]);
    // Method 8 is deflate, so no entry is merely stored, the PNG included.
    EXPECT_EQ(entry["method"], 8) << entry["name"];
    // The upper 16 bits hold the Unix mode: a regular file, writable by its owner and readable by
    // everyone.
    EXPECT_EQ(entry["externalAttributes"].get<std::uint64_t>() >> 16, 0100644u) << entry["name"];
    // The entry times come from the manual clock in UTC. ZIP keeps seconds in steps of two, and 20
    // is even, so it survives unchanged.
    EXPECT_EQ(entry["dateTime"], nlohmann::json::parse("[2023,11,14,22,13,20]")) << entry["name"];
  }
  // The order of the entries is part of the check: the three fixed documents, then pages, then
  // images.
  EXPECT_EQ(names, (std::vector<std::string>{"document.json", "meta.json", "user.json",
                                             std::string("pages/") + testing::kPageId + ".json",
                                             std::string("images/") + testing::kImageId + ".png"}));
  // Compared as text, so the key order counts too. The fixture lists version first, yet the file
  // has the keys in alphabetical order.
  EXPECT_EQ(test::zip_entry(listing, "meta.json")["text"],
            R"~({"compatibilityVersion":99,"pagesAndArtboards":{},"version":121})~");
}

TEST_F(PrototypePackage, WarningsAreCappedAndNamesSanitised) {
  core::Json sketch = sketch_export_fixture();
  sketch["warnings"] = core::Json::array();
  // Ten warnings of 600 characters come back as eight of 500, so both the count and the length are
  // capped.
  for (int i = 0; i < 10; ++i) sketch["warnings"].push_back(std::string(600, 'w'));
  core::Json prototype = prototype_fixture();
  prototype["name"] = "a/b:c";
  auto answer = build_prototype_package(env, request(prototype, sketch));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["warnings"].size(), 8u);
  EXPECT_EQ((*answer)["warnings"][0].get<std::string>().size(), 500u);
  EXPECT_EQ((*answer)["files"][0]["name"], "a_b_c.sketch");

  // Trimming the spaces and then the dots leaves nothing, so the default name is used.
  prototype["name"] = " ... ";
  answer = build_prototype_package(env, request(prototype));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["files"][0]["name"], "交互原型.sketch");
}

TEST_F(PrototypePackage, TwoIdenticalCallsMakeTwoFiles) {
  auto first = build_prototype_package(env, request());
  auto second = build_prototype_package(env, request());
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)["files"][0]["path"], (*second)["files"][0]["path"]);
  // The clock stands still between the calls, so the second file must not replace the first.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(chat_folder()), {}), 2);
}

TEST_F(PrototypePackage, RefusalsWriteNothing) {
  core::Json sketch = sketch_export_fixture();
  // The fixture has version 121, and one lower is enough to be refused.
  sketch["meta"]["version"] = 120;
  EXPECT_EQ(build_prototype_package(env, request(prototype_fixture(), sketch)).error(),
            "Sketch 文档头、版本或页面结构无效");
  PrototypeRequest big = request();
  // Trailing spaces are valid JSON, so the padding changes the size and nothing else. It ends one
  // byte over the limit, and removing one character lands exactly on it, which passes.
  big.prototype_json += std::string(kMaxPrototypeJsonBytes + 1 - big.prototype_json.size(), ' ');
  EXPECT_EQ(build_prototype_package(env, big).error(), "原型或 Sketch 导出数据过大，请拆分设计");
  big.prototype_json.pop_back();
  EXPECT_TRUE(build_prototype_package(env, big));
  // The accepted request has just written a file. Clearing the folder lets the last check show
  // that the final refusal created nothing.
  std::filesystem::remove_all(data.path() / "generated");

  core::Json prototype = prototype_fixture();
  prototype["startScreenId"] = "s2";
  EXPECT_EQ(build_prototype_package(env, request(prototype)).error(), "原型起始页面无效");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "generated"));
}

TEST(PrototypeCommand, RefusesAFractionalSchemaVersion) {
  test::TempDir data;
  auto options = test::small_options();
  options.app_data_dir = data.path();
  test::TestApp app(test::registry_of({&bind_presentation_graphics_commands}), options);
  core::Json prototype = prototype_fixture();
  prototype["schemaVersion"] = 1.0;
  // Both documents travel as strings inside the request, so the number must keep its fraction when
  // written as text for this refusal to appear.
  const core::Json request = {{"conversationId", "chat-42"},
                              {"prototypeJson", to_text(prototype)},
                              {"sketchJson", to_text(sketch_export_fixture())}};
  EXPECT_EQ(app.call_error("chat_create_prototype", {{"request", request}}), "原型需要 schemaVersion=1、id 和名称");

  // Only the version changes, so the success below shows that nothing else in the request was at
  // fault.
  prototype["schemaVersion"] = 1;
  core::Json good = request;
  good["prototypeJson"] = to_text(prototype);
  const core::Json answer = app.call_ok("chat_create_prototype", {{"request", good}});
  EXPECT_TRUE(std::filesystem::exists(answer["files"][0]["path"].get<std::string>()));
}

}  // namespace
}  // namespace velmora::presentation::graphics
