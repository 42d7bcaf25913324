/*
 * Tests how CMF model files are downloaded, checked against pinned sizes and SHA-256 digests and
 * read back from disk, and how a BOM workbook becomes rows of text. The model fixture keeps a
 * temporary folder, a loopback server and two pinned entries, and its tests script the server's
 * answer before they ask for a download. The BOM tests build .xlsx archives in memory from row()
 * and workbook(), so they need no sample file. The last test sends similar requests through the
 * application's commands.
 */
#include <gtest/gtest.h>

#include "core/bytes.hpp"
#include "core/sha.hpp"
#include "support/zip_fixture.hpp"
#include "support_net/loopback_http_server.hpp"
#include "vuzer/cmf.hpp"
#include "vuzer/vuzer_fixture.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

class CmfModelTest : public ::testing::Test {
 protected:
  CmfModelTest() {
    models_.folder = dir_ / "cmf-models" / std::string(kCmfModelRevision);
    // The second entry pins five bytes, "onnx!", so a test can write "onnx?" and get a file of the
    // right length with the wrong digest.
    models_.entries = {CmfModelEntry{"mobile_sam_image_encoder.onnx", encoder_.size(), digest(encoder_)},
                       CmfModelEntry{"sam_mask_decoder_single.onnx", 5, digest("onnx!")}};
    models_.download_base = server_.origin() + "/owner/MobileSAM";
  }
  static std::string digest(std::string_view bytes) { return core::to_hex_lower(core::sha256(core::byte_span(bytes))); }
  // The path must match what the reader builds from download_base: the base, then resolve, the
  // revision and the file name. A request for another path would miss this route.
  void serve(std::string body, int status = 200) {
    server_.route("GET", "/owner/MobileSAM/resolve/" + std::string(kCmfModelRevision) + "/mobile_sam_image_encoder.onnx",
                  test::ScriptedResponse{status, {}, std::move(body)});
  }
  // Folds success and failure into one string for index 0, the encoder. The "error: " prefix keeps
  // a failure from being taken for model bytes.
  std::string read(bool download) {
    auto bytes = cmf_read_model(models_, 0, download);
    return bytes ? core::string_from_bytes(*bytes) : "error: " + bytes.error();
  }

  test::TempDir dir_;
  test::LoopbackHttpServer server_;
  std::string encoder_ = std::string(1000, 'e');
  CmfModels models_;
};

TEST_F(CmfModelTest, DownloadsVerifiesAndReadsAgain) {
  // Two entries exist, so index 2 is the first one out of range. It is refused even with download
  // allowed, before a route is set up.
  EXPECT_EQ(cmf_read_model(models_, 2, true).error(), "未知的 CMF 模型");
  EXPECT_EQ(read(false), "error: 本地模型尚未安装或文件校验失败。");
  serve(encoder_);
  EXPECT_EQ(read(true), encoder_);
  EXPECT_EQ(read(false), encoder_);
  // Two reads succeeded but one request arrived, so the second read came from the stored file.
  EXPECT_EQ(server_.requests().size(), 1u);
  // The encoder alone is not enough: the decoder is still absent from the folder.
  EXPECT_FALSE(cmf_models_installed(models_));
  test::write_text(models_.folder / "sam_mask_decoder_single.onnx", "onnx?");
  // Sizes only: the wrong decoder counts as installed.
  EXPECT_TRUE(cmf_models_installed(models_));

  std::string changed = encoder_;
  // Changing one byte keeps the length at 1000, so the digest is what exposes the damage. Without
  // download the read fails; with download the file is fetched again and replaced.
  changed[10] = 'x';
  test::write_text(models_.folder / "mobile_sam_image_encoder.onnx", changed);
  EXPECT_EQ(read(false), "error: 本地模型尚未安装或文件校验失败。");
  EXPECT_EQ(read(true), encoder_);
}

TEST_F(CmfModelTest, RefusesWhatTheHubGetsWrong) {
  serve("", 404);
  EXPECT_EQ(read(true), "error: 下载 MobileSAM 失败：HTTP status 404 Not Found");
  // This body has 1001 bytes against the pinned 1000. The next one has the right length but other
  // content, and both give the same message.
  serve(encoder_ + "e");
  EXPECT_EQ(read(true), "error: MobileSAM 模型校验失败，请重试。");
  serve(std::string(1000, 'f'));
  EXPECT_EQ(read(true), "error: MobileSAM 模型校验失败，请重试。");
  // A refused download must leave nothing behind, not even the folder, or a later check could meet
  // a partial install.
  EXPECT_FALSE(fs::exists(models_.folder));
}

// A workbook whose sheets hold the given sheetData bodies.
std::string workbook(const std::vector<std::string>& sheets) {
  std::string names;
  std::string relations;
  std::string types;
  std::vector<test::RawZipEntry> entries;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // The one-based number ties the parts together: sheet name, relationship id, worksheet path
    // and content type override use the same n. If one of them drifted, the workbook would point
    // to a part that is not there.
    const std::string n = std::to_string(i + 1);
    names += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    relations += "<Relationship Id=\"rId" + n +
                 "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet" +
                 n + ".xml\"/>";
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    entries.push_back(test::stored_entry("xl/worksheets/sheet" + n + ".xml",
                                         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                                             sheets[i] + "</sheetData></worksheet>"));
  }
  entries.push_back(test::stored_entry(
      "[Content_Types].xml",
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>" +
          types + "</Types>"));
  entries.push_back(test::stored_entry(
      "_rels/.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>"));
  entries.push_back(test::stored_entry(
      "xl/workbook.xml",
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
          names + "</sheets></workbook>"));
  entries.push_back(test::stored_entry(
      "xl/_rels/workbook.xml.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + relations +
          "</Relationships>"));
  return test::build_raw_zip(entries);
}

std::string row(std::size_t number, std::size_t columns, std::string_view value = "<v>1</v>") {
  std::string out = "<row r=\"" + std::to_string(number) + "\">";
  for (std::size_t c = 0; c < columns; ++c) {
    std::string letters;
    // Spreadsheet column letters are base 26 without a zero, hence the n - 1 in both places. For c
    // = 99, n is 100: 99 % 26 = 21 gives V, then n = 3 gives C, so the column is CV. For c = 26 it
    // yields AA.
    for (std::size_t n = c + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    out += "<c r=\"" + letters + std::to_string(number) + "\">" + std::string(value) + "</c>";
  }
  return out + "</row>";
}

TEST(CmfBom, ReadsTheFirstSheetsUsedRangeAsText) {
  // The data starts at B2, so the used range is B2:C3 and the empty first row and column do not
  // appear in the result. The number 3.0 comes back as "3".
  const std::string small = workbook({"<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>Part</t></is></c><c r=\"C2\" "
                                      "t=\"inlineStr\"><is><t>Qty</t></is></c></row><row r=\"3\"><c r=\"B3\" "
                                      "t=\"inlineStr\"><is><t>A</t></is></c><c r=\"C3\"><v>3.0</v></c></row>"});
  const auto rows = cmf_read_bom(small);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<std::vector<std::string>>{{"Part", "Qty"}, {"A", "3"}}));
  // Cells A1 and C2 span A1:C2, which makes two rows of three columns. Cells without a value
  // become empty strings, so the rows stay equally long.
  const auto gap = cmf_read_bom(workbook({row(1, 1) + "<row r=\"2\"><c r=\"C2\"><v>2.5</v></c></row>"}));
  EXPECT_EQ(*gap, (std::vector<std::vector<std::string>>{{"1", "", ""}, {"", "", "2.5"}}));
  // The first sheet is empty and the second has data. The answer is an empty list, not a fallback
  // to the second sheet.
  EXPECT_EQ(*cmf_read_bom(workbook({"", row(1, 2)})), (std::vector<std::vector<std::string>>{}));
}

TEST(CmfBom, BoundsTheWorkbook) {
  const std::string limit = "BOM 最多支持 1000 条部件和 100 列。";
  EXPECT_TRUE(cmf_read_bom(workbook({row(1, 100)})));
  EXPECT_EQ(cmf_read_bom(workbook({row(1, 101)})).error(), limit);
  // Builds 1001 rows, one more than the 1000 parts named in the message, which leaves room for a
  // heading row. Row 1002 is the first to be refused.
  std::string rows;
  for (std::size_t r = 1; r <= 1001; ++r) rows += row(r, 1);
  EXPECT_TRUE(cmf_read_bom(workbook({rows})));
  EXPECT_EQ(cmf_read_bom(workbook({rows + row(1002, 1)})).error(), limit);
  EXPECT_EQ(cmf_read_bom(std::string(kMaxBomBytes + 1, 'x')).error(), "BOM 文件最大为 8 MB。");
  // Exactly kMaxBomBytes passes the size check. The text is no zip archive, so it still fails, but
  // with another message.
  EXPECT_NE(cmf_read_bom(std::string(kMaxBomBytes, 'x')).error(), "BOM 文件最大为 8 MB。");
}

TEST(CmfCommands, AnswerThroughTheApplication) {
  test::VuzerApp home;
  EXPECT_EQ(home.app().call_ok("cmf_models_installed"), false);
  EXPECT_EQ(home.app().call_error("cmf_read_model", {{"index", 2}, {"download", false}}), "未知的 CMF 模型");
  EXPECT_EQ(home.app().call_error("cmf_read_model", {{"index", 0}, {"download", false}}), "本地模型尚未安装或文件校验失败。");
  // An empty argument object gets a readable request to upload a file.
  EXPECT_EQ(home.app().call_error("cmf_read_bom", core::Json::object()), "请上传 Excel 文件。");
}

}  // namespace
}  // namespace velmora::vuzer
