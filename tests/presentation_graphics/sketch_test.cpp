// Reading the Sketch export text and the checks before it is packaged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "presentation/graphics/sketch_export.hpp"
#include "presentation/graphics/sketch_parts.hpp"
#include "sketch_fixture.hpp"

namespace velmora::presentation::graphics {
namespace {

using testing::kArtboardId;
using testing::kImageId;
using testing::kLayerId;
using testing::kPageId;
using testing::sketch_export_fixture;
using testing::to_text;

// Feeds a complete Sketch export through the reader and the pre-packaging check, with one thing
// wrong at a time, and compares the message exactly. Most cases go through with_change, which
// edits a new copy of the fixture, turns it back into text and hands that to check_sketch_export,
// so reading and checking both run. The SketchParts cases call the reader and the small
// start-screen and flow-target predicates directly instead. Because messages are matched word for
// word, many cases also pin which check answers first.
constexpr std::string_view kUnreadable = "Sketch 文档结构无效，请重新导出";
// Shared by several faults: version, user, document class and page count. A case expecting it
// proves the refusal, but not which of those rules caused it.
constexpr std::string_view kHeader = "Sketch 文档头、版本或页面结构无效";

// Goes through text rather than handing over the Json value, so a change also has to survive the
// strict reader before the later checks see it.
std::string check(const core::Json& sketch) {
  auto checked = check_sketch_export(to_text(sketch));
  return checked ? "ok" : checked.error();
}

// Each call starts from its own fixture, so no change leaks into the next case and the order of
// the expectations doesn't matter.
std::string with_change(const std::function<void(core::Json&)>& change) {
  core::Json sketch = sketch_export_fixture();
  change(sketch);
  return check(sketch);
}

// Returns a reference into the caller's document, so assigning through it edits that document. It
// must not outlive the document passed in.
core::Json& first_artboard(core::Json& sketch) { return sketch["pages"][0]["content"]["layers"][0]; }
core::Json& bitmap_layer(core::Json& sketch) { return first_artboard(sketch)["layers"][0]; }

TEST(SketchParts, ReadsObjectAndArrayForms) {
  auto parts = deserialize_sketch_parts(to_text(sketch_export_fixture()));
  // ASSERT, not EXPECT: the lines below dereference the result and index pages[0], which is only
  // valid once reading succeeded and the size is known.
  ASSERT_TRUE(parts) << parts.error();
  ASSERT_EQ(parts->pages.size(), 1u);
  EXPECT_EQ(parts->pages[0].id, kPageId);
  EXPECT_EQ(parts->warnings, std::vector<std::string>{"note"});

  // The array form is positional, in the order document, meta, user, pages, images, warnings.
  // Inside it a page is the pair id and content, and an image the pair name and data. The reader
  // accepts null for document here; refusing null parts is left to check_sketch_export, as the
  // null user case in HeaderAndPageChecks shows.
  auto arrays = deserialize_sketch_parts(
      R"~([null, null, null, [["P", {"a": 1}]], [["images/x.png", ""]], []])~");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_TRUE(arrays->document.is_null());
  EXPECT_EQ(arrays->pages[0].content["a"], 1);
  EXPECT_EQ(arrays->images[0].name, "images/x.png");
}

TEST(SketchParts, StrictReading) {
  // In order: an unknown key, a null list, text after the end, a missing member, a repeated key,
  // an unknown key inside a page, a page pair without content, a warning that is a number, five
  // positions instead of six, no text, and 128 nested arrays. Nothing is ignored or filled in with
  // a default.
  const std::vector<std::string> refused = {
      R"~({"document":{},"meta":{},"user":{},"pages":[],"images":[],"warnings":[],"extra":1})~",
      R"~({"document":{},"meta":{},"user":{},"pages":null,"images":[],"warnings":[]})~",
      R"~({"document":{},"meta":{},"user":{},"pages":[],"images":[],"warnings":[]} x)~",
      R"~({"document":{},"meta":{},"user":{},"pages":[],"images":[]})~",
      R"~({"document":{},"document":{},"meta":{},"user":{},"pages":[],"images":[],"warnings":[]})~",
      R"~({"document":{},"meta":{},"user":{},"pages":[{"id":"P","content":1,"x":2}],"images":[],"warnings":[]})~",
      R"~({"document":{},"meta":{},"user":{},"pages":[["P"]],"images":[],"warnings":[]})~",
      R"~({"document":{},"meta":{},"user":{},"pages":[],"images":[],"warnings":[1]})~",
      R"~([null, null, null, [], []])~",
      "",
      std::string(128, '[') + std::string(128, ']'),
  };
  for (const std::string& text : refused) EXPECT_FALSE(deserialize_sketch_parts(text)) << text;
  // The outer object is one level and the arrays add 126, so this text nests 127 deep and must
  // still be read.
  const std::string deep = R"~({"document":)~" + std::string(126, '[') + std::string(126, ']') +
                           R"~(,"meta":{},"user":{},"pages":[],"images":[],"warnings":[]})~";
  EXPECT_TRUE(deserialize_sketch_parts(deep));
  // The check replaces whatever the reader reports with one fixed message, so callers of
  // check_sketch_export never see parser details.
  EXPECT_EQ(check_sketch_export("{").error(), kUnreadable);
}

TEST(SketchParts, StartScreenAndFlowTargets) {
  // The trailing 7 is not an object; the lookup has to step over it without failing.
  const core::Json screens = core::Json::parse(R"~([{"id":"s1"},{"id":"s2","overlay":true},7])~");
  const auto starts_at = [&](core::Json start) { return start_screen_is_valid({{"startScreenId", start}}, screens); };
  EXPECT_TRUE(starts_at("s1"));
  // An existing screen is not enough: s2 is found but is an overlay, while s3 is not found at all.
  EXPECT_FALSE(starts_at("s2"));
  EXPECT_FALSE(starts_at("s3"));
  // A missing start reads as null, which only a screen without an id matches.
  EXPECT_FALSE(start_screen_is_valid(core::Json::object(), core::Json::parse(R"~([{"id":"s1"}])~")));
  EXPECT_TRUE(start_screen_is_valid(core::Json::object(), core::Json::parse(R"~([{"width":1}])~")));
  // Ids are compared with their type, so the number 1 does not match the string "1".
  EXPECT_FALSE(start_screen_is_valid({{"startScreenId", 1}}, core::Json::parse(R"~([{"id":"1"}])~")));
  // A start screen given twice, the first an overlay: the later one counts.
  EXPECT_TRUE(start_screen_is_valid({{"startScreenId", "a"}},
                                    core::Json::parse(R"~([{"id":"a","overlay":true},{"id":"a","overlay":false}])~")));

  const std::unordered_set<std::string> artboards = {"A"};
  // "back" and "automatic" are accepted without being in the artboard set. The words are
  // case-sensitive, so "Back" below is looked up as an artboard id and not found.
  EXPECT_FALSE(has_dangling_flow_target(std::vector<std::string>{"back", "automatic", "A"}, artboards));
  EXPECT_TRUE(has_dangling_flow_target(std::vector<std::string>{"Back"}, artboards));
  EXPECT_TRUE(has_dangling_flow_target(std::vector<std::string>{"B"}, {}));
  EXPECT_FALSE(has_dangling_flow_target({}, {}));
}

// The baseline for every with_change case: if the untouched fixture failed here, a message further
// down could come from the fixture and not from the change.
TEST(SketchExport, FixtureIsComplete) {
  auto checked = check_sketch_export(to_text(sketch_export_fixture()));
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_EQ(checked->images.size(), 1u);
  EXPECT_EQ(checked->images[0].bytes.size(), 8u);
  EXPECT_TRUE(is_sketch_object_id(kPageId));
  EXPECT_FALSE(is_sketch_object_id("11111111-1111-1111-1111-11111111111a"));
  // Still 36 characters long, but grouped 9-3-4-4-12, so the dash positions are checked and not
  // just the length. The id above it fails on a single lower-case hex digit.
  EXPECT_FALSE(is_sketch_object_id("111111111-111-1111-1111-111111111111"));
}

TEST(SketchExport, HeaderAndPageChecks) {
  const std::string lower_page = "aaaaaaaa-1111-1111-1111-111111111111";
  EXPECT_EQ(with_change([](core::Json& s) { s["meta"]["version"] = 121.0; }), kHeader);
  EXPECT_EQ(with_change([](core::Json& s) { s["meta"]["version"] = "121"; }), kHeader);
  EXPECT_EQ(with_change([](core::Json& s) { s["meta"]["compatibilityVersion"] = 100; }), kHeader);
  EXPECT_EQ(with_change([](core::Json& s) { s["user"] = nullptr; }), kHeader);
  EXPECT_EQ(with_change([](core::Json& s) { s["document"]["_class"] = "Document"; }), kHeader);
  EXPECT_EQ(with_change([](core::Json& s) { s["pages"] = core::Json::array(); }), kHeader);
  // One page plus three copies makes four. The count is refused as a header fault before the
  // repeated ids or the single page reference are looked at.
  EXPECT_EQ(with_change([](core::Json& s) {
              for (int i = 0; i < 3; ++i) s["pages"].push_back(s["pages"][0]);
            }),
            kHeader);
  EXPECT_EQ(with_change([](core::Json& s) { s["document"].erase("pages"); }), "Sketch 缺少页面引用");
  // The added entry is not even a reference object, yet the answer is about the count: two
  // references against one page are noticed before any entry is read.
  EXPECT_EQ(with_change([](core::Json& s) { s["document"]["pages"].push_back(1); }), "Sketch 页面引用数量不匹配");
  // The lower-case id is written in all three places, so they agree with each other and only the
  // form of the id can be refused.
  EXPECT_EQ(with_change([&](core::Json& s) {
              s["pages"][0]["id"] = lower_page;
              s["pages"][0]["content"]["do_objectID"] = lower_page;
              s["document"]["pages"][0]["_ref"] = "pages/" + lower_page;
            }),
            "Sketch 页面引用或页面 ID 不匹配");
  EXPECT_EQ(with_change([](core::Json& s) { s["document"]["pages"][0]["_ref"] = std::string("pages/") + kPageId + ".json"; }),
            "Sketch 页面引用或页面 ID 不匹配");
  EXPECT_EQ(with_change([](core::Json& s) { s["pages"][0]["content"].erase("layers"); }), "Sketch 页面没有图层数组");
  EXPECT_EQ(with_change([](core::Json& s) { first_artboard(s)["_class"] = "group"; }), "Sketch 顶层需要画板");
  // For an artboard, an id that is not a string counts as missing. The same fault on a layer
  // inside it has its own message in TreeWalk.
  EXPECT_EQ(with_change([](core::Json& s) { first_artboard(s)["do_objectID"] = 5; }), "画板缺少 ID");
}

TEST(SketchExport, TreeWalk) {
  EXPECT_EQ(with_change([](core::Json& s) { bitmap_layer(s)["do_objectID"] = kArtboardId; }), "Sketch 图层 ID 无效或重复");
  // Page ids and layer ids share one set, so an artboard may not reuse the id of the page that
  // holds it.
  EXPECT_EQ(with_change([](core::Json& s) { first_artboard(s)["do_objectID"] = kPageId; }), "Sketch 图层 ID 无效或重复");
  EXPECT_EQ(with_change([](core::Json& s) { bitmap_layer(s)["do_objectID"] = 3; }), "Sketch 图层 ID 必须为字符串");
  EXPECT_EQ(with_change([](core::Json& s) { bitmap_layer(s)["image"]["_ref"] = 1; }), "图片引用无效");
  EXPECT_EQ(with_change([](core::Json& s) { bitmap_layer(s)["flow"]["destinationArtboardID"] = nullptr; }), "跳转目标无效");
  // This id exists, but on a layer; only an artboard can be a target. The bitmap's own artboard,
  // in the next case, is accepted.
  EXPECT_EQ(with_change([](core::Json& s) { bitmap_layer(s)["flow"]["destinationArtboardID"] = kLayerId; }),
            "Sketch 跳转引用了不存在的画板");
  EXPECT_EQ(with_change([](core::Json& s) { bitmap_layer(s)["flow"]["destinationArtboardID"] = kArtboardId; }), "ok");

  // The page content is walked at depth 0: its layers array at 1, the
  // artboard at 2, its layers at 3, the bitmap at 4, its members at 5.
  const auto nest = [](int levels) {
    return with_change([levels](core::Json& s) {
      core::Json value = 0;
      // Each pass wraps the value in one more array, so the 0 ends at depth 5 + levels: 64 for 59,
      // 65 for 60. The walk follows this made-up member too, so the limit is not confined to
      // layers.
      for (int i = 0; i < levels; ++i) value = core::Json::array({value});
      bitmap_layer(s)["deep"] = value;
    });
  };
  EXPECT_EQ(nest(59), "ok");  // the innermost value at depth 64
  EXPECT_EQ(nest(60), "Sketch 文档层级过深");
}

TEST(SketchExport, ImageChecks) {
  const std::string image = std::string("images/") + kImageId;
  // Writes the same name into the image and into the bitmap's reference. Otherwise a renamed image
  // would also leave a dangling reference, and the case could fail for that instead.
  const auto named = [&](const std::string& name, const std::string& data = testing::kPngBase64) {
    return with_change([&](core::Json& s) {
      s["images"][0]["name"] = name;
      s["images"][0]["data"] = data;
      bitmap_layer(s)["image"]["_ref"] = name;
    });
  };
  EXPECT_EQ(named("image/" + std::string(kImageId) + ".png"), "Sketch 图片路径无效");
  EXPECT_EQ(named(image), "Sketch 图片名无效");
  EXPECT_EQ(named(image + ".jpeg"), "Sketch 图片路径不安全或重复");
  EXPECT_EQ(named(image + ".PNG"), "Sketch 图片路径不安全或重复");
  EXPECT_EQ(named("images/../x.png"), "Sketch 图片路径不安全或重复");
  EXPECT_EQ(named(image + ".png", "iVBORw0KGgo"), "Sketch 图片 Base64 无效");
  // Empty data is valid Base64 for zero bytes, so it gets past decoding and fails on content.
  EXPECT_EQ(named(image + ".png", ""), "Sketch 图片内容与类型不匹配");
  EXPECT_EQ(named(image + ".png", "/9j/"), "Sketch 图片内容与类型不匹配");
  // The data refused under .png one line above passes under .jpg: content is judged against the
  // ending of the name.
  EXPECT_EQ(named(image + ".jpg", "/9j/"), "ok");
  EXPECT_EQ(with_change([](core::Json& s) { s["images"].push_back(s["images"][0]); }), "Sketch 图片路径不安全或重复");
  // Both directions are checked with one message: an image nobody refers to, and a reference with
  // no image behind it.
  EXPECT_EQ(with_change([](core::Json& s) { bitmap_layer(s).erase("image"); }), "Sketch 图片引用或内嵌素材不完整");
  EXPECT_EQ(with_change([](core::Json& s) { s["images"] = core::Json::array(); }), "Sketch 图片引用或内嵌素材不完整");

  // 4,000,000 decoded bytes pass, one more does not.
  const auto sized = [&](std::size_t bytes) {
    // Only the leading signature has to be right; the zero filling passes the content check, so
    // size is all that varies.
    std::vector<std::uint8_t> png(bytes, 0);
    const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(signature), std::end(signature), png.begin());
    return named(image + ".png", core::base64_encode(png));
  };
  EXPECT_EQ(sized(kMaxSketchImageBytes), "ok");
  // Both sizes encode to 5,333,336 Base64 characters and differ only in padding, so the limit has
  // to be applied to decoded bytes and not to the length of the text.
  EXPECT_EQ(sized(kMaxSketchImageBytes + 1), "Sketch 图片数据过大");
}

}  // namespace
}  // namespace velmora::presentation::graphics
