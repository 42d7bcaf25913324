// chat_create_file end to end: names and folders, the text formats, and
// every generated package opened by a real reader.
#include <gtest/gtest.h>

#include <regex>

#include "chat_files/create_file.hpp"
#include "chat_files/create_file_fixture.hpp"
#include "conversations/generated_names.hpp"

namespace velmora::chat_files {
namespace {

using core::Json;

TEST_F(CreateFileTest, DocxNamesItsFileByTimeAndRandomHex) {
  // The format is accepted with surrounding spaces, a leading dot and capitals, and the bare name
  // "a" gains the extension.
  const Json file = created(request(" .DOCX ", "# T"));
  EXPECT_EQ(file.at("name"), "a.docx");
  EXPECT_EQ(file.at("format"), "docx");
  EXPECT_EQ(file.at("mimeType"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(file.at("embeddedImageCount"), 0);
  EXPECT_FALSE(file.contains("slideCount"));
  const std::string path = file.at("path");
  // The time part is predictable because the clock is manual; the eight hex digits are random, so
  // they are captured for comparison with the id.
  const std::regex shape(".*/generated/chat/chat-42/" + std::to_string(kNow) + "-([0-9a-f]{8})-a\\.docx");
  std::smatch match;
  // This has to be an ASSERT, since the next check reads match[1], which holds nothing useful
  // after a failed match.
  ASSERT_TRUE(std::regex_match(path, match, shape)) << path;
  EXPECT_EQ(file.at("id"), "file-" + std::to_string(kNow) + "-" + match[1].str());
  EXPECT_EQ(file.at("size"), std::filesystem::file_size(path));
  // The conversations module must recognise the prefix written here, so a change to the name
  // format has to be made on both sides.
  EXPECT_TRUE(conversations::strip_generated_file_id_prefix(std::filesystem::path(path).filename().string()));
  EXPECT_EQ(check_package(path, unpacked_.path()),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "docProps/core.xml",
                                      "word/_rels/document.xml.rels", "word/document.xml", "word/styles.xml"}));
  const std::string body = test::read_file_text(unpacked_ / "word/document.xml");
  EXPECT_NE(body.find(R"(<w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t xml:space="preserve">T</w:t>)"), std::string::npos);
  EXPECT_NE(test::read_file_text(unpacked_ / "docProps/core.xml").find("<dc:title>a</dc:title>"), std::string::npos);
}

TEST_F(CreateFileTest, TextFormatsAreStoredAsTheFormatAsks) {
  const Json csv = created(request("csv", "a,b"));
  // The CSV gets a UTF-8 byte order mark. The literal is split because "a" is a hex digit and
  // would otherwise be read as part of the \xBF escape.
  EXPECT_EQ(test::read_file_text(csv.at("path").get<std::string>()), "\xEF\xBB\xBF" "a,b");
  // Three bytes of mark plus three of text: the reported size is that of the stored file, not of
  // the content sent.
  EXPECT_EQ(csv.at("size"), 6);
  EXPECT_FALSE(csv.contains("embeddedImageCount"));

  // The folders in the requested name are dropped, so it cannot lead out of the conversation's
  // folder, and an extension already present is not doubled.
  const Json md = created(request("markdown", "*x*", "../x/y.md"));
  EXPECT_EQ(md.at("name"), "y.md");
  EXPECT_EQ(test::read_file_text(md.at("path").get<std::string>()), "*x*");

  // The keys come out sorted and indented, but the numbers keep their spelling. A double would
  // lose digits of the 23-digit integer and the final zero of 0.10.
  const Json json = created(request("json", R"({"b": 12345678901234567890123, "a": 0.10})"));
  EXPECT_EQ(test::read_file_text(json.at("path").get<std::string>()),
            "{\n  \"a\": 0.10,\n  \"b\": 12345678901234567890123\n}");
  // A second value after the first makes the text invalid, even though each one parses alone.
  EXPECT_NE(app_.call_error("chat_create_file", request("json", "{} {}")).find("JSON 内容格式无效："), std::string::npos);

  // Backticks in the middle of the text are allowed; the refusals below are for blank content and
  // for content that opens with a fence after a line break.
  const Json html = created(request("html5", "text ``` inside"));
  EXPECT_EQ(html.at("mimeType"), "text/html; charset=utf-8");
  for (const char* refused : {"   ", "\n```html\n<p>"}) {
    EXPECT_EQ(app_.call_error("chat_create_file", request("html", refused)),
              "HTML 需要完整的非空源代码，不要在 content 中包裹 Markdown 代码围栏");
  }
}

TEST_F(CreateFileTest, RefusalsLeaveNoFile) {
  EXPECT_EQ(app_.call_error("chat_create_file", request("ppt", "x")),
            "暂不支持该文件格式，可使用 TXT、Markdown、CSV、JSON、DOCX、XLSX、HTML、SVG、PDF 或 PPTX");
  Json with_image = request("md", "x");
  // No picture "img" was attached, yet the error is about the format, so the format check comes
  // before the lookup.
  with_image["request"]["documentImages"] = Json::array({{{"imageAttachmentId", "img"}}});
  EXPECT_EQ(app_.call_error("chat_create_file", with_image), "documentImages 仅适用于 DOCX 和 PDF");
  // One byte over the limit; the request for exactly 2,000,000 bytes further down succeeds.
  EXPECT_EQ(app_.call_error("chat_create_file", request("txt", std::string(2'000'001, 'x'))), "文件内容不能超过 2 MB");
  // The refusals leave the folder in place but empty. The count has to come before the
  // 2,000,000-byte request, which creates a file.
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  EXPECT_EQ(files_in_folder(), 0u);
  EXPECT_TRUE(created(request("txt", std::string(2'000'000, 'x'))).is_object());

  Json unknown_key = request("md", "x");
  // Unknown keys are ignored, whereas a missing required key is refused with its name in the
  // message.
  unknown_key["request"]["extra"] = 1;
  EXPECT_TRUE(app_.call("chat_create_file", unknown_key).ok);
  Json missing = request("md", "x");
  missing["request"].erase("fileName");
  EXPECT_NE(app_.call_error("chat_create_file", missing).find("fileName"), std::string::npos);
}

TEST_F(CreateFileTest, XlsxFormulaErrorLeavesNoFile) {
  Json args = request("xlsx", "");
  // One sheet with one row and one cell, so the error can name the exact place, Sheet1!A1.
  args["request"]["sheets"] = Json::array(
      {{{"name", "Sheet1"}, {"rows", Json::array({Json::array({{{"type", "formula"}, {"formula", "VLOOKUP(A1,B1:C9,2)"}}})})}}});
  EXPECT_EQ(app_.call_error("chat_create_file", args), "Excel Sheet1!A1 公式无效：不支持的公式函数：VLOOKUP");
  EXPECT_EQ(files_in_folder(), 0u);
  args["request"].erase("sheets");
  EXPECT_EQ(app_.call_error("chat_create_file", args), "Excel 文件至少需要一个工作表");
}

TEST_F(CreateFileTest, XlsxPackageOpens) {
  Json args = request("excel", "", "表");
  // The input carries several things the writer has to change: a slash in a sheet name, U+FFFF,
  // which XML does not permit, and formulas in lower case, one with a leading equals sign. Left
  // raw, U+FFFF would make xmllint reject the sheet.
  args["request"]["sheets"] = Json::array(
      {{{"name", "Data/2024"},
        {"rows", Json::array({Json::array({"名称", "值"}), Json::array({"a<b \xEF\xBF\xBF", 1.5}),
                              Json::array({true, {{"type", "formula"}, {"formula", "=sum(b2:b2)"}}})})}},
       {{"name", "It's"}, {"rows", Json::array({Json::array({{{"type", "formula"}, {"formula", "'data_2024'!B2*2"}}})})}}});
  const Json file = created(args);
  EXPECT_EQ(file.at("name"), "表.xlsx");
  const auto parts = check_package(file.at("path").get<std::string>(), unpacked_.path());
  EXPECT_EQ(parts, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "docProps/core.xml",
                                             "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/workbook.xml",
                                             "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}));
  EXPECT_NE(test::read_file_text(unpacked_ / "xl/workbook.xml").find(R"(<sheet name="Data_2024" sheetId="1" r:id="rId1"/><sheet name="It&apos;s")"),
            std::string::npos);
  // The formula was sent as 'data_2024'!B2*2. The reference matches the cleaned sheet name
  // regardless of case and is written with that sheet's own spelling.
  EXPECT_NE(test::read_file_text(unpacked_ / "xl/worksheets/sheet2.xml").find("<f>&apos;Data_2024&apos;!B2*2</f>"),
            std::string::npos);
  EXPECT_NE(test::read_file_text(unpacked_ / "docProps/core.xml").find("2025-12-06T05:46:40.123+00:00"), std::string::npos);
}

TEST_F(CreateFileTest, DocxEmbedsTheConversationsPicture) {
  attach_image("img-1", 400, 300);
  Json args = request("word", "# Plan\ntext");
  // The same picture is used twice: once after the heading with its own caption, once without a
  // heading, which puts it at the end under the default caption.
  args["request"]["documentImages"] =
      Json::array({{{"imageAttachmentId", "img-1"}, {"afterHeading", "Plan"}, {"caption", "图示"}},
                   {{"imageAttachmentId", "img-1"}}});
  const Json file = created(args);
  // The count is of placements, not of different pictures.
  EXPECT_EQ(file.at("embeddedImageCount"), 2);
  const auto parts = check_package(file.at("path").get<std::string>(), unpacked_.path());
  EXPECT_NE(std::ranges::find(parts, "word/media/image1.png"), parts.end());
  const std::string body = test::read_file_text(unpacked_ / "word/document.xml");
  // Extents are in EMU, 9525 to a pixel at 96 dpi: 400 x 9525 = 3810000 and 300 x 9525 = 2857500,
  // so this picture is not scaled down.
  EXPECT_NE(body.find(R"(<wp:extent cx="3810000" cy="2857500"/><wp:docPr id="1" name="Figure 1" descr="图示"/>)"),
            std::string::npos);
  EXPECT_NE(body.find(R"(<wp:docPr id="2" name="Figure 2" descr="图 2"/>)"), std::string::npos);
  EXPECT_NE(test::read_file_text(unpacked_ / "[Content_Types].xml").find(R"(<Default Extension="png" ContentType="image/png"/>)"),
            std::string::npos);

  Json unknown = request("docx", "text");
  unknown["request"]["documentImages"] = Json::array({{{"imageAttachmentId", "other"}}});
  EXPECT_EQ(app_.call_error("chat_create_file", unknown), "找不到当前会话中的 文档 图片附件 other，请重新附图，不会读取其他会话的素材");
}

TEST_F(CreateFileTest, PdfOpensWithOnePageAndItsText) {
  attach_image("img-2", 400, 300);
  const Json heading_only = created(request("pdf", "# T", "报告"));
  EXPECT_EQ(heading_only.at("name"), "报告.pdf");
  EXPECT_EQ(heading_only.at("embeddedImageCount"), 0);
  const std::string path = heading_only.at("path");
  const auto info = test::run_process({"/usr/bin/pdfinfo", path});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages: +1\n"))) << info.out;
  EXPECT_TRUE(std::regex_search(info.out, std::regex("Title: +报告\n"))) << info.out;
  EXPECT_TRUE(std::regex_search(info.out, std::regex("Page size: +595.276 x 841.89 pts \\(A4\\)"))) << info.out;
  // The baseline lies one margin and one font size below the top edge: 841.89 - 56.69 - 22 is
  // about 763.20. A change of margin or heading size shifts this string and the band rendered
  // below.
  EXPECT_NE(test::read_file_text(path).find("BT /F1 22 Tf 56.69292 763.19696 Td"), std::string::npos);

  Json args = request("pdf", "# 标题\n中文正文 and Latin text");
  args["request"]["documentImages"] = Json::array({{{"imageAttachmentId", "img-2"}, {"caption", "示意图"}}});
  const Json with_picture = created(args);
  EXPECT_EQ(with_picture.at("embeddedImageCount"), 1);
  const std::string picture_path = with_picture.at("path");
  EXPECT_EQ(test::run_process({"/usr/bin/pdfinfo", picture_path}).exit_code, 0);
  // The final "-" sends the text to standard output, where the loop looks for it.
  const auto text = test::run_process({"/usr/bin/pdftotext", picture_path, "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  for (const char* expected : {"标题", "中文正文 and Latin text", "示意图"}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << text.out;
  }
  const auto images = test::run_process({"/usr/bin/pdfimages", "-list", picture_path});
  // The listing gives the stored width and height, so the picture was embedded at its full pixel
  // size.
  EXPECT_NE(images.out.find("400   300"), std::string::npos) << images.out;

  // The heading's glyphs are drawn, not only mapped to text: its band of the
  // rendered page (60 to 80 points from the top) holds dark pixels.
  const auto rendered = test::run_process({"/usr/bin/pdftoppm", "-gray", "-r", "72", "-y", "60", "-H", "20",
                                           "-singlefile", path, (unpacked_ / "page").string()});
  ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
  const std::string pgm = test::read_file_text(unpacked_ / "page.pgm");
  // A PGM file is a short text header followed by one byte per grey pixel. Taking the last 595 *
  // 20 = 11900 bytes skips the header without parsing it.
  const auto pixels = pgm.substr(pgm.size() - 595 * 20);
  // The cast matters where char is signed: white, 255, would become -1 and count as dark.
  EXPECT_GT(std::ranges::count_if(pixels, [](char p) { return static_cast<unsigned char>(p) < 128; }), 20);

  // A character no font has (U+0378 is unassigned) is named in the answer;
  // the file is still made.
  const Json answer = app_.call_ok("chat_create_file", request("pdf", "שלום \u0378"));
  EXPECT_EQ(answer.at("files").size(), 1u);
  EXPECT_EQ(answer.at("warnings"), Json::array({"PDF 中有 1 个字符在系统字体中都没有字形，显示为空框：U+0378"}));
}

// A deck's size and presence are checked before the builder sees it, and
// nothing is written for a refused deck (the builder's own checks are in
// presentation_files_test).
TEST_F(CreateFileTest, DeckOutsideTheSlideLimitsIsRefusedBeforeBuilding) {
  Json deck = request("PowerPoint", "");
  deck["request"]["presentation"] = {{"title", "t"}, {"slides", Json::array()}};
  // The two counts just outside the allowed range of 1 to 40.
  for (const std::size_t count : {0, 41}) {
    // Start each pass from an empty array so the number of slides equals count.
    deck["request"]["presentation"]["slides"] = Json::array();
    for (std::size_t i = 0; i < count; ++i) deck["request"]["presentation"]["slides"].push_back({{"title", "s"}});
    EXPECT_EQ(app_.call_error("chat_create_file", deck), "PPT 需要 1～40 个页面，请减少页数或拆分文件");
  }
  // Leaving the presentation out altogether gives a different message from an empty slide list.
  deck["request"].erase("presentation");
  EXPECT_EQ(app_.call_error("chat_create_file", deck), "生成 PPT 需要 presentation 和非空 slides，不能只提供大纲正文");
  EXPECT_EQ(files_in_folder(), 0u);
}

}  // namespace
}  // namespace velmora::chat_files
