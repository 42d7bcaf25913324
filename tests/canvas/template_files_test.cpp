// Template and workflow files: extensions, size, workflow kinds and the
// images moved out of them.
#include "canvas/template_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "canvas/embedded_images.hpp"
#include "core/json/record.hpp"
#include "library/library_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::canvas {
namespace {

namespace fs = std::filesystem;
using library::testing::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The media type decides the stored file's extension, so an image from this URL is expected back
// as .png. The tests compare the URL as text, and the size test uses its length.
constexpr std::string_view kPng = "data:image/png;base64,iVBORw0KGgo=";
constexpr std::string_view kJpeg = "data:image/jpeg;base64,/9j/4AAQ";

// One call to the image store. It owns copies, because the views handed to the store need not
// outlive that call.
struct StoredImage {
  std::string file_name;
  std::string data_url;
};

// The tests read real files below dir() and hand the image store in as a callback, so each test
// can check which images left the document and under which name. A read runs from put() through
// read() or read_ok() into read_canvas_template. Other tests call externalize_embedded_images
// directly with the same store.
class TemplateFilesTest : public library::testing::LibraryTest {
 protected:
  // An image store that records what it is given and answers a made-up path.
  ImageStore recording_store() {
    // The callback holds this, so it must not outlive the fixture. Each store made here appends to
    // the same stored_, which therefore keeps growing over several calls within one test.
    return [this](std::string_view file_name, std::string_view data_url) -> core::Result<std::string> {
      stored_.push_back({std::string(file_name), std::string(data_url)});
      // Nothing is written. The answer depends on the name alone, so node-a.png gives
      // /uploads/node-a.png and the expected documents can spell the path out.
      return "/uploads/" + std::string(file_name);
    };
  }
  // The result is the full path that read() takes, whereas write_file and read_file work with the
  // bare name.
  std::string put(const std::string& name, const std::string& text) {
    write_file(name, text);
    return (dir() / name).string();
  }
  // The defaulted limits are the ones the reader itself declares; a test passes its own to reach
  // the size check with a few bytes.
  core::Result<core::Json> read(const std::string& path, bool workflow_only = false, TemplateLimits limits = {}) {
    return read_canvas_template(path, workflow_only, recording_store(), velmora::test::kept(), limits);
  }
  // Unwraps the document so that it can stand inside an expectation.
  core::Json read_ok(const std::string& path, bool workflow_only = false) {
    auto document = read(path, workflow_only);
    // The fatal assertion macros return void and cannot be used in a function with a result. An
    // exception fails the test instead and carries the reader's own error text.
    if (!document) throw std::runtime_error(document.error());
    return std::move(*document);
  }
  // The pieces are pasted into JSON text: extra_node_keys must be empty or end with a comma, and
  // item_keys must not end with one. The id is fixed, so an unnamed image is stored as node-a.
  static core::Json image_node(const std::string& extra_node_keys, const std::string& item_keys) {
    return json(R"({"id":"node-a",)" + extra_node_keys + R"("item":{"type":"image",)" + item_keys + "}}");
  }

  std::vector<StoredImage> stored_;
};

TEST_F(TemplateFilesTest, OnlyTheThreeExtensionsInAnyCaseAreRead) {
  // An empty object is enough here: without workflow_only the reader accepts a document that is no
  // workflow.
  for (const char* name : {"a.CANVAS", "b.Workflow", "c.json"}) {
    EXPECT_TRUE(read(put(name, "{}"))) << name;
  }
  // These files exist and hold valid JSON, so the name alone causes the refusal. For
  // std::filesystem a name such as .canvas, with just a leading dot, has no extension.
  for (const char* name : {"d.txt", ".canvas", "noextension"}) {
    auto refused = read(put(name, "{}"));
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "工作流文件必须是 JSON、.workflow 或 .canvas 格式");
  }
  // A directory with an accepted extension gets the same answer as a missing file, so existing is
  // not enough for a path to be read.
  fs::create_directories(dir() / "folder.json");
  for (const std::string& path : {(dir() / "missing.json").string(), (dir() / "folder.json").string()}) {
    auto missing = read(path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "画布模板 JSON 文件不存在");
  }
}

TEST_F(TemplateFilesTest, AFileUrlNamesTheFile) {
  const std::string path = put("from url.json", R"({"k":1})");
  // The file on disk has a space in its name, so this read succeeds only if %20 is decoded.
  EXPECT_EQ(read_ok("file://" + (dir() / "from%20url.json").string()), json(R"({"k":1})"));
  EXPECT_EQ(read_ok(path), json(R"({"k":1})"));
}

TEST_F(TemplateFilesTest, SizeLimitIsInclusiveAndWorkflowReadsAnswerNullBeyondIt) {
  // Two braces and three spaces. Trailing blanks are legal JSON, so the file parses once the size
  // check lets it through.
  const std::string path = put("big.json", "{}   ");  // 5 bytes
  EXPECT_TRUE(read(path, false, {.max_file_bytes = 5}));
  auto refused = read(path, false, {.max_file_bytes = 4});
  ASSERT_FALSE(refused);
  // The text names 128 MB although the limit passed in is 4 bytes: the message is fixed and not
  // built from the limit.
  EXPECT_EQ(refused.error(), "画布模板 JSON 文件不能超过 128 MB");
  // With workflow_only the same refusal becomes a successful read holding null, so a caller must
  // test for null as well as for an error.
  EXPECT_EQ(read(path, true, {.max_file_bytes = 4}), core::Json(nullptr));
}

TEST_F(TemplateFilesTest, TheDefaultLimitIs128MiB) {
  // Sparse files, so the test costs no disk: "{}" and then zero bytes.
  constexpr std::uintmax_t limit = std::uintmax_t{128} << 20;
  const std::string at_limit = put("at-limit.json", "{}");
  fs::resize_file(at_limit, limit);
  const std::string beyond = put("beyond.json", "{}");
  // That is 134,217,729 bytes, one more than the limit allows.
  fs::resize_file(beyond, limit + 1);

  auto refused = read(beyond);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "画布模板 JSON 文件不能超过 128 MB");
  // At the limit the file is read, and fails only as JSON on its zero bytes.
  auto unparsable = read(at_limit);
  ASSERT_FALSE(unparsable);
  EXPECT_THAT(unparsable.error(), ::testing::StartsWith("解析画布模板 JSON 失败："));
}

TEST_F(TemplateFilesTest, UnparsableFileFailsOrIsNullForWorkflowReads) {
  // The text starts with a complete value, so it fails only because the parser insists on reaching
  // the end of the file.
  const std::string path = put("bad.json", "{} trailing");
  auto refused = read(path);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("解析画布模板 JSON 失败："));
  EXPECT_THAT(refused.error(), HasSubstr("line 1 column"));
  // read_ok throws on an error, so this also shows that the null arrives as a success.
  EXPECT_EQ(read_ok(path, true), core::Json(nullptr));
}

TEST(WorkflowKindsTest, EachKindIsRecognisedAndNothingElse) {
  // A small document that counts as a workflow by shape alone: a node with a string id and an item
  // with a string type.
  const std::string body = R"({"nodes":[{"id":"n","item":{"type":"text"}}]})";
  // The type for template sets is enough by itself. An instance with a workflow key needs the
  // integer version 1; 1.0 and 2 fail. Version 2 still passes when nodes or workflows have the
  // right shape, as they would with no type at all. One bad member spoils a list: a workflow with
  // empty nodes, or a second node that is an empty object. An array at the root is refused even
  // when its element would qualify.
  const std::pair<std::string, bool> cases[] = {
      {R"({"type":"velmora-canvas-templates"})", true},
      {R"({"type":"velmora-workflow-instance","version":1,"workflow":)" + body + "}", true},
      {R"({"type":"velmora-workflow-instance","version":1.0,"workflow":)" + body + "}", false},
      {R"({"type":"velmora-workflow-instance","version":2,"workflow":)" + body + "}", false},
      {R"({"type":"velmora-workflow-instance","version":2,"nodes":[{"id":"n","item":{"type":"t"}}]})", true},
      {R"({"type":"velmora-workflow-instance","version":2,"workflows":[)" + body + "]}", true},
      {body, true},
      {R"({"workflows":[{"nodes":[]},)" + body + "]}", false},
      {R"({"nodes":[{"id":"n","item":{}}]})", false},
      {R"({"nodes":[{"id":1,"item":{"type":"t"}}]})", false},
      {R"({"nodes":[{"id":"n","item":{"type":"t"}},{}]})", false},
      {"[" + body + "]", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_workflow_template(json(text)), expected) << text;
}

TEST_F(TemplateFilesTest, WorkflowReadsAnswerNullForOtherDocuments) {
  EXPECT_EQ(read_ok(put("plain.json", R"({"type":"other"})"), true), core::Json(nullptr));
  // A recognised document comes back whole, not as a flag or an extract.
  EXPECT_EQ(read_ok(put("set.json", R"({"type":"velmora-canvas-templates"})"), true),
            json(R"({"type":"velmora-canvas-templates"})"));
}

TEST_F(TemplateFilesTest, FixedImagesMoveOutAndFedOnesStay) {
  core::Json document = json(R"({"nodes":[]})");
  document["nodes"].push_back(image_node("", R"("url":")" + std::string(kPng) + "\""));
  core::Json moved = document;
  // The document is edited in place and the result is the number of images moved, here one.
  ASSERT_EQ(externalize_embedded_images(moved, recording_store()), 1u);
  // The whole item is compared, so this also proves that the url key is gone and not just emptied.
  EXPECT_EQ(moved["nodes"][0]["item"], json(R"({"type":"image","path":"/uploads/node-a.png"})"));
  ASSERT_EQ(stored_.size(), 1u);
  EXPECT_EQ(stored_[0].file_name, "node-a.png");
  EXPECT_EQ(stored_[0].data_url, kPng);

  // Any one of these keys marks a node whose image is fed from elsewhere, so its embedded picture
  // must stay. Each piece ends with the comma image_node needs.
  for (std::string_view node_keys : {R"("acceptsExternalInputs":true,)", R"("bridgeType":"reference_image",)",
                                       R"("ai":{"model":"x"},)"}) {
    core::Json kept = json(R"({"nodes":[]})");
    kept["nodes"].push_back(image_node(std::string(node_keys), R"("url":")" + std::string(kPng) + "\""));
    const core::Json before = kept;
    EXPECT_EQ(externalize_embedded_images(kept, recording_store()), 0u) << node_keys;
    // A count of 0 would not reveal an edit made without storing, hence the comparison with the
    // copy taken before.
    EXPECT_EQ(kept, before);
  }
  // fixedInput overrides the ai key, and the image moves out after all. The node is itself the
  // root here, so the walk must examine the root and not just its children.
  core::Json fixed_ai = image_node(R"("ai":{"model":"x"},"fixedInput":true,)", R"("url":")" + std::string(kPng) + "\"");
  EXPECT_EQ(externalize_embedded_images(fixed_ai, recording_store()), 1u);
}

TEST_F(TemplateFilesTest, TheFirstEmbeddedSourceIsStoredAndEverySourceKeyGoes) {
  // The web address in url is no embedded image, so the search goes on until the data URL in
  // thumbnail.
  core::Json node = image_node("", R"("name":" Sunset.final.webp ","url":"https://example.com/a.png",)"
                                   R"("sourceUrl":"https://example.com/s","originalUrl":"o","thumbnail":")" +
                                       std::string(kJpeg) + "\"");
  ASSERT_EQ(externalize_embedded_images(node, recording_store()), 1u);
  ASSERT_EQ(stored_.size(), 1u);
  // The name is trimmed and loses its last extension, leaving Sunset.final; jpg then comes from
  // the data URL's image/jpeg, not from the name's webp.
  EXPECT_EQ(stored_[0].file_name, "Sunset.final.jpg");
  // All four source keys are gone, including those that held plain addresses, while name keeps its
  // blanks and old extension.
  EXPECT_EQ(node["item"], json(R"({"type":"image","name":" Sunset.final.webp ","path":"/uploads/Sunset.final.jpg"})"));
}

TEST(EmbeddedImageTest, DataUrlsAndNamesFollowTheRules) {
  // Blanks around the URL are tolerated. The refusals after it each lack one thing: the base64
  // mark, a payload, an image type.
  EXPECT_TRUE(is_embedded_image(json(R"("  data:image/png;base64,AAAA  ")")));
  EXPECT_FALSE(is_embedded_image(json(R"("data:image/png,AAAA")")));
  EXPECT_FALSE(is_embedded_image(json(R"("data:image/png;base64,")")));
  EXPECT_FALSE(is_embedded_image(json(R"("data:text/plain;base64,AAAA")")));
  // Serves as node and as item, so no name or id is found and the fallback workflow-reference is
  // used.
  const core::Json bare = json(R"({})");
  // The subtype is matched without regard to case and mapped to an extension; one that is not
  // known, such as heic, ends as png.
  const std::pair<std::string, std::string> extensions[] = {
      {"data:image/JPEG;base64,AA", "jpg"}, {"data:image/gif;base64,AA", "gif"},
      {"data:image/x-ms-bmp;base64,AA", "bmp"}, {"data:image/webp;base64,AA", "webp"},
      {"data:image/svg+xml;base64,AA", "svg"}, {"data:image/heic;base64,AA", "png"}};
  for (const auto& [url, extension] : extensions)
    EXPECT_EQ(embedded_image_file_name(bare, bare, url), "workflow-reference." + extension) << url;
  // A blank name is passed over, and content wins over the node's id. Each forbidden character
  // turns into one underscore.
  EXPECT_EQ(embedded_image_file_name(json(R"({"id":"n"})"), json(R"({"name":"  ","content":"a:b?.png"})"),
                                     "data:image/png;base64,AA"),
            "a_b_.png");
  // Nothing usable is left of the name: the cleaner's own replacement.
  EXPECT_EQ(embedded_image_file_name(json(R"({"id":"..."})"), bare, "data:image/png;base64,AA"), "dropped_file.png");
}

TEST_F(TemplateFilesTest, NodesAtAnyDepthAreFoundInDocumentOrder) {
  // The text has z before a, yet the image under a is stored first: the walk follows the key order
  // of the parsed object, not that of the text.
  core::Json document = json(R"({"z":{"deep":[[]]},"a":{}})");
  // The inner array is empty, and the assignment makes its first element. The picture sits under
  // path this time, which is also searched as a source.
  document["z"]["deep"][0][0] = image_node("", R"("path":")" + std::string(kPng) + "\"");
  // Replaces the shared node-a id, so that the stored file names tell the two nodes apart.
  document["z"]["deep"][0][0]["id"] = "second";
  document["a"]["inner"] = image_node("", R"("url":")" + std::string(kPng) + "\"");
  document["a"]["inner"]["id"] = "first";
  ASSERT_EQ(externalize_embedded_images(document, recording_store()), 2u);
  ASSERT_EQ(stored_.size(), 2u);
  EXPECT_EQ(stored_[0].file_name, "first.png");
  EXPECT_EQ(stored_[1].file_name, "second.png");
}

TEST_F(TemplateFilesTest, AVeryDeepDocumentIsWalkedWithoutRecursion) {
  core::Json document = image_node("", R"("url":")" + std::string(kPng) + "\"");
  // Each turn wraps the document in one more array. Moving keeps a turn cheap; copying would
  // repeat the whole nest every time.
  for (int depth = 0; depth < 200'000; ++depth) {
    core::Json outer = core::Json::array();
    outer.push_back(std::move(document));
    document = std::move(outer);
  }
  EXPECT_EQ(externalize_embedded_images(document, recording_store()), 1u);
}

TEST_F(TemplateFilesTest, AVeryDeepFileIsRefusedByTheReaderNotByTheStack) {
  // The brackets balance, so this is well-formed JSON and depth is the reason for the refusal.
  const std::string path = put("deep.json", std::string(100'000, '[') + std::string(100'000, ']'));
  auto refused = read(path);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("解析画布模板 JSON 失败："));
  // Too much depth counts as a parse failure, so a workflow read turns it into null as well.
  EXPECT_EQ(read_ok(path, true), core::Json(nullptr));
}

TEST_F(TemplateFilesTest, OversizedOrUnstorableImagesEndTheRead) {
  core::Json document = image_node("", R"("url":")" + std::string(kPng) + "\"");
  // The limit applies to the data URL's text, not to the decoded image. The URL has 34 characters
  // and the limit is 33, while its 12 base64 characters decode to at most 9 bytes, which would
  // pass.
  auto too_large = externalize_embedded_images(document, recording_store(), kPng.size() - 1);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "单张工作流内嵌图片过大，不能超过 96 MB");
  // The same document serves again: the refusal above left the embedded URL in place, or the store
  // would not be called here.
  auto refused = externalize_embedded_images(
      document, [](std::string_view, std::string_view) -> core::Result<std::string> { return core::fail("disk full"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "disk full");
}

TEST_F(TemplateFilesTest, TheFileOnDiskIsNeverChanged) {
  const std::string text = core::write_json(image_node("", R"("url":")" + std::string(kPng) + "\""));
  const std::string path = put("t.canvas", text);
  EXPECT_EQ(read_ok(path)["item"]["path"], "/uploads/node-a.png");
  // The path appears in the returned document while the file keeps its data URL, so a later read
  // would store the image again.
  EXPECT_EQ(read_file("t.canvas"), text);
}

}  // namespace
}  // namespace velmora::canvas
