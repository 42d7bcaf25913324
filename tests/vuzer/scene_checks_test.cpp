/*
 * Feeds the GLB and PNG checks with small files built in memory. The scene tests start from a
 * valid tetrahedron document, damage one thing, pack it again and expect the shared refusal text,
 * so a failure points to a single rule. Part names are compared only when a list is passed. The
 * preview tests vary size, length and header bytes in the same way.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/bytes.hpp"
#include "vuzer/scene_checks.hpp"
#include "vuzer/vuzer_fixture.hpp"

namespace velmora::vuzer {
namespace {

using core::Json;

core::Result<void> check(std::string_view bytes, const std::optional<std::vector<std::string>>& parts = std::nullopt) {
  return check_vuzer_glb(core::byte_span(bytes), parts);
}

TEST(GlbCheck, AWholeSceneWithItsReportedPartsPasses) {
  const std::string glb = test::make_glb(test::tetra_document({"box", "cyl"}), test::tetra_bin());
  EXPECT_TRUE(check(glb));
  EXPECT_TRUE(check(glb, std::vector<std::string>{"box", "cyl"}));
  // The comparison runs one way: reported parts must exist in the scene, but scene nodes that
  // nobody reported are accepted. An empty list therefore passes with two nodes present.
  EXPECT_TRUE(check(glb, std::vector<std::string>{}));
  EXPECT_FALSE(check(glb, std::vector<std::string>{"box", "ghost"}));
}

TEST(GlbCheck, RefusesIncompleteOrForeignScenes) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
  };
  // The figures are set against a 72-byte buffer with views of 48 and 24 bytes. A second view at
  // offset 56 ends at 80, and 5 positions of 12 bytes need 60 of the 48 available. Two vertices do
  // fit their view, so that case tests the vertex count itself.
  const std::vector<Case> cases = {
      {"two buffers", [](Json& d) { d["buffers"].push_back({{"byteLength", 4}}); }},
      {"buffer by uri", [](Json& d) { d["buffers"][0]["uri"] = "scene.bin"; }},
      {"buffer longer than the chunk", [](Json& d) { d["buffers"][0]["byteLength"] = 80; }},
      {"image as data uri",
       [](Json& d) { d["images"] = Json::array({{{"uri", "data:image/png;base64,AAAA"}}}); }},
      {"view past its buffer", [](Json& d) { d["bufferViews"][1]["byteOffset"] = 56; }},
      {"accessor past its view", [](Json& d) { d["accessors"][0]["count"] = 5; }},
      {"sparse-only accessor", [](Json& d) { d["accessors"][0].erase("bufferView"); }},
      {"lines", [](Json& d) { d["meshes"][0]["primitives"][0]["mode"] = 1; }},
      {"two vertices", [](Json& d) { d["accessors"][0]["count"] = 2; }},
      {"node reachable twice", [](Json& d) { d["scenes"][0]["nodes"] = Json::array({0, 0}); }},
      {"cycle", [](Json& d) { d["nodes"][0]["children"] = Json::array({0}); }},
      {"no default scene", [](Json& d) { d.erase("scene"); }},
      {"no mesh node", [](Json& d) { d["nodes"][0].erase("mesh"); }},
      {"mesh without primitives", [](Json& d) { d["meshes"][0]["primitives"] = Json::array(); }},
      {"index out of range", [](Json& d) { d["nodes"][0]["mesh"] = 3; }},
  };
  for (const auto& c : cases) {
    // A fresh document for each case keeps one change from leaking into the next.
    Json document = test::tetra_document({"box"});
    c.change(document);
    EXPECT_EQ(check(test::make_glb(document, test::tetra_bin())).error(), kGlbIncompleteText) << c.name;
  }
  // Mode 4 is triangles, glTF's default when the field is absent, so writing it out must not
  // matter.
  Json triangles = test::tetra_document({"box"});
  triangles["meshes"][0]["primitives"][0]["mode"] = 4;
  EXPECT_TRUE(check(test::make_glb(triangles, test::tetra_bin())));

  std::string longer_header = test::make_glb(test::tetra_document({"box"}), test::tetra_bin());
  // Byte 8 is the low byte of the total length, so the header now claims one byte more than the
  // file has.
  longer_header[8] = static_cast<char>(longer_header[8] + 1);
  EXPECT_FALSE(check(longer_header));
  // With empty binary data make_glb writes no second chunk, though the document still declares 72
  // bytes.
  EXPECT_FALSE(check(test::make_glb(test::tetra_document({"box"}), "")));
  EXPECT_FALSE(check("glTF"));
}

TEST(PngCheck, OnlyAWhole512SquarePasses) {
  const std::string png = test::make_png(512, 512);
  EXPECT_TRUE(check_vuzer_preview_png(core::byte_span(png)));
  // Cutting 12 bytes removes exactly the IEND chunk: length, type and CRC of 4 bytes each.
  for (const std::string& bad : {png + "x", test::make_png(1024, 1024), test::make_png(512, 256),
                                 png.substr(0, png.size() - 12), std::string(12, '\0')}) {
    EXPECT_EQ(check_vuzer_preview_png(core::byte_span(bad)).error(), kPngIncompleteText);
  }
  std::string broken_header = png;
  // Offset 20 is the first byte of the height, after 8 signature, 4 length, 4 type and 4 width
  // bytes.
  broken_header[20] = '\x7F';  // a changed byte the header's CRC no longer covers
  EXPECT_FALSE(check_vuzer_preview_png(core::byte_span(broken_header)));
}

}  // namespace
}  // namespace velmora::vuzer
