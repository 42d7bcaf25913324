/*
 * Checks text extraction from DOCX and PPTX packages, along with the package and relationship
 * readers beneath it. The OfficeText tests build a package in memory, write it to a temporary file
 * and pass the open descriptor to `extract_office_text`, then compare the text, sections and
 * warnings, or the exact error. The later tests call `OfficePackage`, part name resolution and
 * `read_office_relationships` directly, where budgets and filtering can be observed. Limits are
 * probed on both sides where possible, so moving a boundary by one shows up as a failure.
 */
#include "attachments/office/office_text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "attachments/office/office_package.hpp"
#include "attachments/office/office_xml.hpp"
#include "attachments_office/office_fixtures.hpp"

namespace velmora::attachments::office {
namespace {

using namespace fixtures;

class OfficeText : public ::testing::Test {
 protected:
  // The file name is the same each time and has no extension, so the document kind can come only
  // from the `extension` argument. A second call in one test overwrites the first file.
  core::Result<ExtractedDocumentText> extract(const std::string& bytes, std::string_view extension) {
    return extract_office_text(open_bytes(dir_, "attachment", bytes), extension);
  }
  // Throws the reader's message on failure. GoogleTest reports the exception as a failed test and
  // leaves the test body, so no caller goes on with a missing result.
  ExtractedDocumentText extract_ok(const std::string& bytes, std::string_view extension) {
    auto result = extract(bytes, extension);
    if (!result) throw std::runtime_error(result.error());
    return std::move(*result);
  }
  // The streamed text is evaluated only when the expectation fails, which is exactly when the
  // result holds a value. The empty string returned then makes the caller's comparison with a real
  // message fail too.
  std::string extract_error(const std::string& bytes, std::string_view extension) {
    auto result = extract(bytes, extension);
    EXPECT_FALSE(result.has_value()) << result->text;
    return result ? "" : result.error();
  }
  test::TempDir dir_;
};

std::string paragraph(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }
std::string run(const std::string& inner) { return "<w:r>" + inner + "</w:r>"; }
// The value is pasted in as markup, so entities and CDATA sections reach the XML reader unchanged.
std::string text(const std::string& value) { return run("<w:t>" + value + "</w:t>"); }

TEST_F(OfficeText, PptxSlidesBecomeSectionsSeparatedByBlankLines) {
  const auto result = extract_ok(pptx_of({slide_xml({"A"}), slide_xml({}), slide_xml({"B"})}), "pptx");
  EXPECT_EQ(result.text, "A\n\nB");
  // In `A`, two line feeds, `B`, the first slide starts at 0. The empty second slide adds neither
  // text nor a separator and so starts at 1, where `A` ends. The third starts at 3, after the
  // blank line.
  const std::vector<TextSection> expected{{"第 1 张幻灯片", 0}, {"第 2 张幻灯片", 1}, {"第 3 张幻灯片", 3}};
  EXPECT_EQ(result.sections, expected);
  EXPECT_TRUE(result.has_text);
  // The note on what was read comes with a successful extraction too, so further warnings start at
  // index 1.
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_TRUE(result.warnings[0].starts_with("PPTX 按演示文稿顺序读取"));
}

TEST_F(OfficeText, PptxReadsShapesTablesAndBreaksInListOrder) {
  const std::string table =
      "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>cell</a:t></a:r>"
      "</a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
  const std::string grouped =
      "<p:grpSp><p:sp><p:txBody><a:p><a:r><a:t>in</a:t></a:r><a:br/><a:fld><a:t>group</a:t></a:fld></a:p>"
      "</p:txBody></p:sp></p:grpSp>";
  // This paragraph sits in a picture rather than in a shape or a table, so its text must not
  // appear in the result.
  const std::string loose = "<p:pic><a:p><a:r><a:t>not in a shape</a:t></a:r></a:p></p:pic>";
  // Slide parts named against their list order: the list decides.
  std::string bytes = zip_of(
      {{"ppt/presentation.xml", std::string("<p:presentation xmlns:p=\"") + kP + "\" xmlns:r=\"" + kR +
                                    "\"><p:sldIdLst><p:sldId r:id=\"b\"/><p:sldId r:id=\"a\"/></p:sldIdLst>"
                                    "</p:presentation>"},
       {"ppt/_rels/presentation.xml.rels",
        relationships({{"a", "slides/slide1.xml"}, {"b", "/ppt/slides/slide2.xml"}}, "/slide")},
       {"ppt/slides/slide1.xml", slide_xml({"first part"}, table + grouped + loose)},
       {"ppt/slides/slide2.xml", slide_xml({"listed first"})}});
  // A leading dot and capital letters in the extension are accepted.
  const auto result = extract_ok(bytes, ".PPTX");
  // Relationship `b` is listed first, so slide2 leads, and its target with a leading slash
  // resolves from the package root. Within slide1 the shape, table cell and group follow in
  // document order on lines of their own, the `a:br` splits `in` from `group`, and field text
  // counts like run text.
  EXPECT_EQ(result.text, "listed first\n\nfirst part\ncell\nin\ngroup");
}

TEST_F(OfficeText, PptxWithoutSlidesHasNoText) {
  // A presentation without slides is a valid document with nothing in it, so this succeeds with an
  // extra warning rather than an error.
  const auto result = extract_ok(pptx_of({}), "pptx");
  EXPECT_EQ(result.text, "");
  EXPECT_FALSE(result.has_text);
  ASSERT_EQ(result.warnings.size(), 2u);
  EXPECT_EQ(result.warnings[1], "未提取到可读取的 Office 文本");
}

TEST_F(OfficeText, DocxParagraphsTablesAndRunContent) {
  const std::string body =
      paragraph(text("A")) + paragraph("") + paragraph(text("B")) +
      "<w:tbl><w:tr><w:tc>" + paragraph(text("x")) + "</w:tc><w:tc>" + paragraph(text("y")) + "</w:tc></w:tr></w:tbl>" +
      paragraph(text("a") + run("<w:tab/>") + text("b") + run("<w:noBreakHyphen/><w:softHyphen/><w:br/>") +
                "<w:hyperlink>" + text("link") + "</w:hyperlink><w:ins>" + text("+ins") + "</w:ins>" +
                "<w:del>" + text("deleted") + "</w:del>" + run("<w:drawing><w:txbxContent>" + paragraph(text("box")) +
                                                             "</w:txbxContent></w:drawing>") +
                "<m:oMath>" + text("math") + "</m:oMath>" + text(" &amp;&#x4E2D;  ") + text("<![CDATA[<c>]]>"));
  const auto result = extract_ok(docx_of(body), "docx");
  // The empty paragraph makes the blank line after `A`, and each table cell starts a line. Tab,
  // hyphens and break become their characters, with U+2011 for the non-breaking hyphen and U+00AD
  // for the soft one. Link and inserted text stay, while deleted text, the text box and the math
  // run are dropped. Entities are decoded, both spaces before the CDATA text survive, and `<c>`
  // comes through literally.
  EXPECT_EQ(result.text, "A\n\nB\nx\ny\na\tb\u2011\u00AD\nlink+ins &中  <c>");
  EXPECT_TRUE(result.sections.empty());
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_TRUE(result.warnings[0].starts_with("DOCX 读取范围为正文段落和表格"));
}

TEST_F(OfficeText, DocxAlternateContentIsLeftOutWithAWarning) {
  const std::string body = paragraph(text("kept")) + "<mc:AlternateContent><mc:Choice>" + paragraph(text("choice")) +
                           "</mc:Choice></mc:AlternateContent>";
  const auto result = extract_ok(docx_of(body), "docx");
  // The text inside the choice is skipped entirely, and the second warning tells the user that
  // something was left out.
  EXPECT_EQ(result.text, "kept");
  ASSERT_EQ(result.warnings.size(), 2u);
  EXPECT_EQ(result.warnings[1], "Office 附件中的兼容性替代内容未提取。");
}

TEST_F(OfficeText, WhiteSpaceOnlyTextHasNoText) {
  const auto result = extract_ok(docx_of(paragraph(text(" \t ")) + paragraph("")), "docx");
  // White space is returned as it stands, and the line feed separates the two paragraphs. Only
  // `has_text` treats it as empty, so callers should test that flag and not the length of the
  // text.
  EXPECT_EQ(result.text, " \t \n");
  EXPECT_FALSE(result.has_text);
  EXPECT_EQ(result.warnings.back(), "未提取到可读取的 Office 文本");
}

TEST_F(OfficeText, MainPartComesFromPackageRelationships) {
  // There is no `word/document.xml` here, so the main part can be found only through the package
  // relationship.
  const std::string moved = zip_of({{"_rels/.rels", relationships({{"r1", "/custom/main.xml"}}, "/officeDocument")},
                                    {"custom/main.xml", docx_document(paragraph(text("moved")))}});
  EXPECT_EQ(extract_ok(moved, "docx").text, "moved");
  // Two main document relationships are refused, although a part with the conventional name is
  // present. That name is no way out of an ambiguous index.
  const std::string two = zip_of({{"_rels/.rels", relationships({{"r1", "a.xml"}, {"r2", "b.xml"}}, "/officeDocument")},
                                  {"word/document.xml", docx_document("")}});
  EXPECT_EQ(extract_error(two, "docx"), "Office 附件的内部部件索引缺失或无效");
}

TEST_F(OfficeText, Utf16PartsAreDecoded) {
  const std::string xml = docx_document(paragraph(text("宽字符")));
  std::u16string units;
  for (std::size_t i = 0; i < xml.size();) {  // the fixture's XML is ASCII but for the three characters
    const auto byte = static_cast<unsigned char>(xml[i]);
    if (byte < 0x80) {
      units.push_back(byte);
      ++i;
    } else {
      // Joins a three-byte UTF-8 sequence into one unit: E5 AE BD gives 5000 + B80 + 3D = 5BBD in
      // hexadecimal. Sequences of two or four bytes would be misread, so the fixture text must
      // stay within ASCII and three-byte characters.
      units.push_back(static_cast<char16_t>(((byte & 0x0F) << 12) | ((xml[i + 1] & 0x3F) << 6) | (xml[i + 2] & 0x3F)));
      i += 3;
    }
  }
  // FE FF is the byte order mark for big-endian UTF-16, so the loop below writes the high byte of
  // each unit first.
  std::string big = "\xFE\xFF";
  for (const char16_t unit : units) {
    big.push_back(static_cast<char>(unit >> 8));
    big.push_back(static_cast<char>(unit & 0xFF));
  }
  // The XML declaration still says UTF-8, so this passes only if the byte order mark takes
  // precedence over it.
  EXPECT_EQ(extract_ok(zip_of({{"word/document.xml", big}}), "docx").text, "宽字符");
  // The extra byte leaves half a UTF-16 unit at the end, which is an error and not something to
  // ignore.
  EXPECT_EQ(extract_error(zip_of({{"word/document.xml", big + "x"}}), "docx"), "Office 附件的 XML 内容无效");
  // A little-endian mark followed by DC00, a low surrogate with no high one before it. The
  // explicit length of 4 is needed because the zero byte would otherwise end the string.
  EXPECT_EQ(extract_error(zip_of({{"word/document.xml", std::string("\xFF\xFE\x00\xDC", 4)}}), "docx"),
            "Office 附件的 XML 内容无效");
}

TEST_F(OfficeText, NestingIsBoundedAt128OpenElements) {
  auto nested = [](int depth) {  // document and body count as two
    std::string open, close;
    // Starts at 2 for the document and body elements, so a depth of 128 adds 126 nested elements
    // and passes, while 129 is one too deep.
    for (int i = 2; i < depth; ++i) {
      open += "<w:sdt>";
      close += "</w:sdt>";
    }
    return docx_of(open + close);
  };
  EXPECT_TRUE(extract(nested(128), "docx").has_value());
  EXPECT_EQ(extract_error(nested(129), "docx"), "Office 附件的 XML 嵌套过深");
}

TEST_F(OfficeText, TextLimitIsExact) {
  // A single paragraph adds no separator, so the output is exactly as long as this string. The
  // limit itself is allowed, and one more character is refused.
  const std::string exact(kOfficeTextLimit, 'a');
  EXPECT_EQ(extract_ok(docx_of(paragraph(text(exact))), "docx").text.size(), kOfficeTextLimit);
  EXPECT_EQ(extract_error(docx_of(paragraph(text(exact + "a"))), "docx"),
            "Office 附件的提取文本超过 24 MiB，无法完整读取");
}

TEST_F(OfficeText, RefusedPackagesAndParts) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string extension;
    std::string error;
  };
  test::RawZipEntry bzip2 = test::stored_entry("word/document.xml", docx_document(""));
  // Only the method field changes and the data remains a valid stored document, so the refusal
  // must come from the declared method.
  bzip2.method = 12;
  test::RawZipEntry link = test::stored_entry("word/document.xml", docx_document(""));
  // The upper 16 bits of the attributes hold the Unix mode, and octal 0120777 marks a symbolic
  // link with full permissions. The content is still a valid document, so the link type alone
  // causes the refusal.
  link.external_attributes = 0120777u << 16;
  // The expected messages separate three kinds of failure: entries that cannot be unpacked, an
  // index that leads to no usable part, and XML that is malformed or has the wrong structure. A
  // slide whose relationship is external counts as an index failure, just like a slide entry with
  // no `r:id` at all.
  const std::vector<Case> cases = {
      {"kind", docx_of(""), "doc", "只支持 DOCX 和 PPTX Office 附件"},
      {"not a zip", "plain text", "docx", "无法读取 Office 附件压缩包"},
      {"missing main part", zip_of({{"other.xml", "<a/>"}}), "docx", "Office 附件的内部部件索引缺失或无效"},
      {"other method", test::build_raw_zip({bzip2}), "docx", "Office 附件中含有无法读取的压缩部件"},
      {"symbolic link", test::build_raw_zip({link}), "docx", "Office 附件中含有无法读取的压缩部件"},
      {"document type", zip_of({{"word/document.xml", "<!DOCTYPE x []>" + docx_document("")}}), "docx",
       "Office 附件的 XML 内容无效"},
      {"wrong root", zip_of({{"word/document.xml", std::string("<w:body xmlns:w=\"") + kW + "\"/>"}}), "docx",
       "Office 附件的 XML 内容无效"},
      {"unbound prefix", docx_of("<x:p/>"), "docx", "Office 附件的 XML 内容无效"},
      {"unknown entity", docx_of(paragraph(text("&nbsp;"))), "docx", "Office 附件的 XML 内容无效"},
      {"slide without tree", pptx_of({std::string("<p:sld xmlns:p=\"") + kP + "\"><p:cSld/></p:sld>"}), "pptx",
       "Office 附件的 XML 内容无效"},
      {"external slide",
       zip_of({{"ppt/presentation.xml", std::string("<p:presentation xmlns:p=\"") + kP + "\" xmlns:r=\"" + kR +
                                            "\"><p:sldIdLst><p:sldId r:id=\"s\"/></p:sldIdLst></p:presentation>"},
               {"ppt/_rels/presentation.xml.rels",
                relationships({}, "", std::string("<Relationship Id=\"s\" Type=\"") + kR +
                                          "/slide\" Target=\"http://x/s.xml\" TargetMode=\"External\"/>")}}),
       "pptx", "Office 附件的内部部件索引缺失或无效"},
      {"slide id without r:id",
       zip_of({{"ppt/presentation.xml", std::string("<p:presentation xmlns:p=\"") + kP +
                                            "\"><p:sldIdLst><p:sldId id=\"1\"/></p:sldIdLst></p:presentation>"}}),
       "pptx", "Office 附件的内部部件索引缺失或无效"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_error(c.bytes, c.extension), c.error) << c.name;
  }
}

TEST_F(OfficeText, PackageLimits) {
  std::vector<test::RawZipEntry> entries;
  for (int i = 0; i < 8192; ++i) entries.push_back(test::stored_entry("p" + std::to_string(i), ""));
  // Replaces an entry instead of adding one, so the package has exactly 8192 parts and still
  // contains a readable document. The next entry makes 8193, which is refused.
  entries[0] = test::stored_entry("word/document.xml", docx_document(""));
  EXPECT_TRUE(extract(test::build_raw_zip(entries), "docx").has_value());
  entries.push_back(test::stored_entry("one-more", ""));
  EXPECT_EQ(extract_error(test::build_raw_zip(entries), "docx"), "Office 附件压缩包包含过多部件");

  // File size: 32 MiB is read (and fails as no archive), one byte more is refused first.
  for (const std::uint64_t size : {kOfficeMaxFileBytes, kOfficeMaxFileBytes + 1}) {
    auto fd = open_bytes(dir_, "big", "");
    // Extends the empty file through its path after it was opened. The descriptor refers to the
    // same file and sees the new size, and no 32 MiB of data has to be written.
    ASSERT_EQ(::truncate((dir_ / "big").c_str(), static_cast<off_t>(size)), 0);
    auto result = extract_office_text(std::move(fd), "docx");
    EXPECT_EQ(result.error(), size > kOfficeMaxFileBytes ? "Office 附件不是普通文件或超过 32 MiB"
                                                          : "无法读取 Office 附件压缩包");
  }
}

TEST(OfficePackage, PartsDrawOnTheUncompressedBudget) {
  test::TempDir dir;
  // The repeated letters compress to very little, so the package stays small while its parts are
  // large once unpacked. Two reads use 44 MiB and a third would need 66, which is over the budget.
  // Two reads of the 5 MiB part bring the total to 54, which still fits.
  const std::string part(22u << 20, 'x');
  const std::string bytes = zip_of({{"a", part}, {"b", part}, {"c", part}, {"d", std::string(5u << 20, 'y')}});
  auto package = OfficePackage::open(open_bytes(dir, "p.zip", bytes));
  ASSERT_TRUE(package);
  ASSERT_TRUE(package->read_part("a"));
  ASSERT_TRUE(package->read_part("b"));
  EXPECT_EQ(package->uncompressed_budget(), kOfficeUncompressedBudget - (44u << 20));
  auto refused = package->read_part("c");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Office 附件的解压后 XML 超过读取上限");
  EXPECT_EQ(package->uncompressed_budget(), kOfficeUncompressedBudget - (44u << 20));  // unchanged by the failure
  ASSERT_TRUE(package->read_part("d"));
  ASSERT_TRUE(package->read_part("d"));  // reading again costs again
  EXPECT_EQ(package->read_part("missing").error(), "Office 附件的内部部件索引缺失或无效");
}

TEST(OfficePackage, ResolvesPartNames) {
  // Each row is a base part, a target and the expected name. Targets resolve from the folder of
  // the base part, `..` climbs one folder, `.` vanishes, and a leading slash starts again at the
  // package root.
  const std::vector<std::tuple<std::string, std::string, std::string>> accepted = {
      {"ppt/presentation.xml", "slides/slide1.xml", "ppt/slides/slide1.xml"},
      {"ppt/slides/slide1.xml", "../media/image1.png", "ppt/media/image1.png"},
      {"ppt/slides/slide1.xml", "/word/document.xml", "word/document.xml"},
      {"", "./word/./document.xml", "word/document.xml"},
  };
  for (const auto& [base, target, expected] : accepted) EXPECT_EQ(*resolve_office_part_path(base, target), expected);
  // Refused are climbing above the root, empty segments, an empty target, the characters `:`, `#`,
  // `?` and backslash, and control characters, including U+0085 in its two-byte form. The literals
  // are split before `b` because `b` is a hexadecimal digit and would otherwise be taken into the
  // escape.
  for (const std::string target : {"../x.xml", "word//document.xml", "word/", "", "a:b", "a#b", "a?b", "a\\b",
                                   "a\x01" "b", "a\xC2\x85" "b"})
    EXPECT_EQ(resolve_office_part_path("", target).error(), "Office 附件的内部部件索引缺失或无效") << target;
  // A name of 1024 characters is the longest accepted.
  EXPECT_TRUE(resolve_office_part_path("", std::string(1024, 'n')));
  EXPECT_FALSE(resolve_office_part_path("", std::string(1025, 'n')));
  // The relationship part sits in a `_rels` folder beside its source part, so a part at the root
  // gets `_rels` at the root.
  EXPECT_EQ(relationship_part_name("ppt/presentation.xml"), "ppt/_rels/presentation.xml.rels");
  EXPECT_EQ(relationship_part_name("root.xml"), "_rels/root.xml.rels");
}

TEST(OfficeRelationships, KeepsOnlyInternalRelationshipsOfTheType) {
  const std::string kind = std::string(kR) + "/slide";
  // The target is `t` followed by the id, so the resulting map shows which entries were kept.
  auto rel = [](const std::string& id, const std::string& type, const std::string& extra = {}) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"t" + id + "\"" + extra + "/>";
  };
  const std::string xml = relationships(
      {}, "", rel("a", kind) + rel("b", kind + "Layout") + rel("c", kind, " TargetMode=\"External\"") +
                  rel("d", kind, " TargetMode=\"Internal\"") + rel("a", kind + "Master") +
                  rel("e", "http://purl.oclc.org/ooxml/officeDocument/relationships/slide"));
  // `b` is dropped because its type continues past the suffix, and `c` because it is external. `d`
  // states the internal mode explicitly and stays. The second `a` has another type, so it is
  // filtered out before it could count as a duplicate. `e` uses the other namespace for the same
  // relationship and is kept.
  const auto map = read_office_relationships(xml, "/slide");
  ASSERT_TRUE(map) << map.error();
  const std::map<std::string, std::string> expected{{"a", "ta"}, {"d", "td"}, {"e", "te"}};
  EXPECT_EQ(*map, expected);

  // Two entries of the requested type with the same id are refused instead of letting one win.
  EXPECT_EQ(read_office_relationships(relationships({}, "", rel("a", kind) + rel("a", kind)), "/slide").error(),
            "Office 附件的内部部件索引缺失或无效");
  // An entry without a type makes the whole part invalid rather than being skipped.
  EXPECT_EQ(read_office_relationships(relationships({}, "", "<Relationship Id=\"a\" Target=\"x\"/>"), "/slide").error(),
            "Office 附件的内部部件索引缺失或无效");
  // A root element in a foreign namespace is reported as bad XML, not as a broken index.
  EXPECT_EQ(read_office_relationships("<Relationships xmlns=\"urn:other\"/>", "/slide").error(),
            "Office 附件的 XML 内容无效");
  // An id of 257 characters is refused, although the entry is otherwise complete.
  EXPECT_EQ(read_office_relationships(relationships({}, "", "<Relationship Id=\"" + std::string(257, 'i') +
                                                                 "\" Type=\"" + kind + "\" Target=\"x\"/>"),
                                      "/slide")
                .error(),
            "Office 附件的内部部件索引缺失或无效");
}

}  // namespace
}  // namespace velmora::attachments::office
