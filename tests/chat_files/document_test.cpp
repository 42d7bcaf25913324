// Markdown blocks, the request checks, picture placement and the DOCX extents.
#include <gtest/gtest.h>

#include "chat_files/document_request.hpp"
#include "chat_files/docx_writer.hpp"
#include "chat_files/markdown_blocks.hpp"

namespace velmora::chat_files {
namespace {

// The level is compared for headings alone; the 0 in other rows is a filler.
struct Expected {
  BlockKind kind;
  int level;
  std::string text;
};

void expect_blocks(std::string_view content, const std::vector<Expected>& expected) {
  const auto blocks = parse_markdown_blocks(content);
  ASSERT_TRUE(blocks) << blocks.error();
  // An ASSERT, because the loop indexes both lists by the expected size.
  ASSERT_EQ(blocks->size(), expected.size()) << content;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*blocks)[i].kind, expected[i].kind) << content << " #" << i;
    if (expected[i].kind == BlockKind::Heading) {
      EXPECT_EQ((*blocks)[i].level, expected[i].level) << content;
    }
    EXPECT_EQ((*blocks)[i].text, expected[i].text) << content << " #" << i;
  }
}

TEST(MarkdownBlocks, LineByLine) {
  using enum BlockKind;
  // A blank line is kept as an empty paragraph, not swallowed as a separator.
  expect_blocks("# Title\n\nText", {{Heading, 1, "Title"}, {Paragraph, 0, ""}, {Paragraph, 0, "Text"}});
  expect_blocks("Title\n===", {{Heading, 1, "Title"}});
  // CRLF line ends must not leave a carriage return in the text, and the dashes are used up as the
  // underline of a level 2 heading.
  expect_blocks("Title\r\n---\r\n", {{Heading, 2, "Title"}});
  // With a blank line above there is no title to underline, so the dashes stay text.
  expect_blocks("\n---", {{Paragraph, 0, ""}, {Paragraph, 0, "---"}});
  // A heading needs a space after one to six hashes. Closing hashes are dropped when a space
  // precedes them, so "Intro ##" loses them and "C#" keeps its own.
  expect_blocks("#Title\n####### x\n## Intro ##\n## C#", {{Paragraph, 0, "#Title"}, {Paragraph, 0, "####### x"},
                                                          {Heading, 2, "Intro"}, {Heading, 2, "C#"}});
  expect_blocks("- a\n* b\n+ c\n1. d", {{ListItem, 0, "• a"}, {ListItem, 0, "• b"}, {Paragraph, 0, "+ c"},
                                        {Paragraph, 0, "1. d"}});
  expect_blocks("**bold** and `code` ~~x~~ *keep*", {{Paragraph, 0, "bold and code x *keep*"}});
  // A four-backtick fence is not closed by three, which become code, but is closed by five. The
  // fence lines themselves yield no blocks.
  expect_blocks("````\n```\n  x\n`````\nafter", {{CodeLine, 0, "```"}, {CodeLine, 0, "  x"}, {Paragraph, 0, "after"}});
  expect_blocks("    indented\n\ttab", {{CodeLine, 0, "    indented"}, {CodeLine, 0, "\ttab"}});
  expect_blocks("text\n", {{Paragraph, 0, "text"}});
  // One final line break adds nothing, as the row above shows; a second one adds an empty
  // paragraph.
  expect_blocks("text\n\n", {{Paragraph, 0, "text"}, {Paragraph, 0, ""}});
  expect_blocks("", {});
}

TEST(MarkdownBlocks, PicturesInTheTextAreRefused) {
  for (const char* line : {"see ![x](a.png)", "<IMG src=a>", "<img/>", "# ![h](x)"}) {
    EXPECT_FALSE(parse_markdown_blocks(line)) << line;
  }
  // These look similar but are no pictures: code spans, an escaped exclamation mark, another tag
  // name, an unfinished tag, and fenced or indented code. The double-backtick span holds a single
  // backtick, so the closing run must match the opening one in length.
  for (const char* text : {"`![x](a.png)`", "``a ` ![x] ``", "\\![x](a)", "<image src=a>", "<img", "```\n![x](y)\n```",
                           "    ![x](y)"}) {
    EXPECT_TRUE(parse_markdown_blocks(text)) << text;
  }
}

TEST(MarkdownBlocks, BlockLimit) {
  std::string content;
  // Each line is one block, so this is exactly the limit; the "y" appended below becomes block
  // 25,001.
  for (int i = 0; i < 25000; ++i) content += "x\n";
  EXPECT_TRUE(parse_markdown_blocks(content));
  EXPECT_EQ(parse_markdown_blocks(content + "y").error(), "文档段落过多，请拆分文件");
}

TEST(DocumentRequest, Checks) {
  EXPECT_EQ(check_document_request("a\x01", {}).error(), "文档正文包含不支持的控制字符");
  EXPECT_EQ(check_document_request("a\xEF\xBF\xBE", {}).error(), "文档正文包含不支持的控制字符");
  // DEL, tab, carriage return and line feed pass, unlike the characters above.
  EXPECT_TRUE(check_document_request("a\x7f\t\r\n", {}));
  EXPECT_EQ(check_document_request(std::string(2'000'001, 'a'), {}).error(), "文档正文不能超过 2 MB");
  EXPECT_EQ(check_document_request(" ", {{"id", {}, {}}}).error(), "图文文档缺少正文 content");
  EXPECT_EQ(check_document_request("x", std::vector<ChatDocumentImage>(41, {"id", {}, {}})).error(), "文档最多支持 40 处插图");
  for (const char* id : {"", ".", "..", "a/b", "a:b", "a b", "c:\\x"}) {
    EXPECT_EQ(check_document_request("x", {{id, {}, {}}}).error(),
              "documentImages[0].imageAttachmentId 必须是当前会话的真实图片 ID，不能是路径、URL 或占位符")
        << id;
  }
  // The index in the message counts from zero and names the faulty entry: the first picture is
  // fine, the second has a tab in its heading.
  EXPECT_EQ(check_document_request("x", {{"ok", {}, {}}, {"ok", std::string("a\tb"), {}}}).error(),
            "documentImages[1].afterHeading 须为最多 512 字符的单行文本");
  EXPECT_EQ(check_document_request("x", {{"ok", {}, std::string(513, 'c')}}).error(),
            "documentImages[0].caption 须为最多 512 字符的单行文本");
  // A blank heading is an error and does not mean "at the end". A blank caption, by contrast,
  // falls back to the default, as the placement test shows.
  EXPECT_EQ(check_document_request("x", {{"ok", std::string("  "), {}}}).error(),
            "documentImages[0].afterHeading 不能为空；文末插图请省略该字段");
}

TEST(DocumentPlacement, AfterHeadingsThenAtTheEnd) {
  ImageTable table;
  table.emplace("p", LoadedImage{{}, "png", 10, 10});
  table.emplace("q", LoadedImage{{}, "jpg", 10, 10});
  const std::vector<ChatDocumentImage> images{{"q", {}, std::string("  ")}, {"p", std::string("## **Plan**"), {}},
                                              {"q", std::string("Intro"), std::string(" cap ")}};
  // Placement passes (## **Plan** names the heading Plan); the records carry no real bytes, so the
  // picture check that follows refuses them before any file could be written.
  EXPECT_EQ(prepare_chat_document("t", "# Intro\n## **Plan**\nend", images, table, false).error(), "文档图片头损坏");

  PlacementState state;
  std::vector<DocumentItem> items;
  // The calls follow the order in the document (after Intro, after Plan, at the end), not the
  // order of the request. The shared state carries the numbering from one call to the next.
  ASSERT_TRUE(place_document_image(table, state, images[2], items));
  ASSERT_TRUE(place_document_image(table, state, images[1], items));
  ASSERT_TRUE(place_document_image(table, state, images[0], items));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].caption, "cap");
  // The number counts every placement, including the first with its own caption, so this picture
  // is 2 and not 1.
  EXPECT_EQ(items[1].caption, "图 2");
  EXPECT_EQ(items[2].caption, "图 3");
  // Indexes go to distinct pictures in order of first use: q gets 0, p gets 1, and the second q
  // reuses 0.
  EXPECT_EQ(items[0].image_index, 0u);
  EXPECT_EQ(items[2].image_index, 0u);
  EXPECT_EQ(items[1].image_index, 1u);
  EXPECT_EQ(state.distinct.size(), 2u);
  EXPECT_EQ(place_document_image(table, state, {"zz", {}, {}}, items).error(), "当前会话没有可嵌入的图片 ID：zz");
}

TEST(DocumentPlacement, HeadingKeysMustBeUniqueAndFound) {
  ImageTable table;
  table.emplace("p", LoadedImage{{}, "png", 10, 10});
  EXPECT_EQ(prepare_chat_document("t", "# Summary\n# Summary", {{"p", std::string("Summary"), {}}}, table, false).error(),
            "afterHeading 对应多个同名标题：Summary，请使用唯一标题");
  EXPECT_EQ(prepare_chat_document("t", "# Summary", {{"p", std::string("Missing"), {}}}, table, false).error(),
            "afterHeading 在源 Markdown 中找不到标题：Missing");
  // Repeated headings are an error when a picture refers to them; without pictures the same text
  // passes.
  EXPECT_TRUE(prepare_chat_document("t", "# Summary\n# Summary", {}, table, false));
}

TEST(DocxExtent, ScalesDownToTheTextBox) {
  struct Case {
    std::uint32_t w, h;
    std::uint64_t cx, cy;
  };
  // One case per outcome, at 9525 EMU a pixel: 400x300 fits unscaled; 800x600 would be 5715000
  // high and shrinks to a height of 3657600; 1920x1080 shrinks to a width of 5731510, and 5731510
  // x 1080 / 1920 = 3223974.375 gives 3223974. The proportions are kept.
  for (const auto& c : std::initializer_list<Case>{{400, 300, 3810000, 2857500},
                                                   {800, 600, 4876800, 3657600},
                                                   {1920, 1080, 5731510, 3223974}}) {
    const auto extent = docx_image_extent(c.w, c.h);
    EXPECT_EQ(extent.cx, c.cx) << c.w << "x" << c.h;
    EXPECT_EQ(extent.cy, c.cy) << c.w << "x" << c.h;
  }
}

TEST(DocxParagraph, TabsBecomeTabElements) {
  // The tab splits the text into two w:t elements inside one run, and each piece is escaped by
  // itself.
  EXPECT_EQ(render_docx_paragraph("Normal", "a\tb<"),
            R"(<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr><w:r><w:t xml:space="preserve">a</w:t><w:tab/><w:t xml:space="preserve">b&lt;</w:t></w:r></w:p>)");
  // Empty text still yields a run with an empty w:t, so blank paragraphs have the same structure
  // as the others.
  EXPECT_EQ(render_docx_paragraph("Normal", ""),
            R"(<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr><w:r><w:t xml:space="preserve"></w:t></w:r></w:p>)");
}

}  // namespace
}  // namespace velmora::chat_files
