/*
 * Builds decks in memory, has them planned and written as PPTX packages, and inspects the result
 * from outside. Most tests go through one helper that unpacks the package with command line tools
 * and returns the directory, after which they compare part names, relationship ids and text
 * fragments. The remaining tests call the in-memory entry point, provoke a file error, or convert
 * the deck to PDF and count its pages. A plan is built from a deck and its images, and the writer
 * then takes that same deck, those images and the plan together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include <unistd.h>

#include "deck_fixtures.hpp"
#include "presentation/deck_builder.hpp"
#include "presentation/pptx_package.hpp"
#include "presentation/xml_parts.hpp"
#include "support/files.hpp"
#include "support/subprocess.hpp"

namespace velmora::presentation {
namespace {

using test::deck_of;
using test::item;
using test::png_image;
using test::slide_titled;
namespace fs = std::filesystem;

// The packages' time: a fixed one, so two runs write the same bytes.
constexpr std::chrono::sys_seconds kModified{std::chrono::seconds(1'700'000'000)};

// The full path of a program on PATH (processes are spawned without a shell); empty when absent.
std::string program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  // Tries one directory per pass. With "/usr/bin:/bin" the first pass tests /usr/bin/unzip and
  // leaves "/bin"; the second finds no colon, takes the whole rest and ends the loop. An empty
  // entry between colons yields a bare name, looked up in the current directory.
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
  }
  return {};
}

std::string part(const fs::path& root, std::string_view name) { return velmora::test::read_file_text(root / name); }

// Collects both the .xml parts and the .rels relationship files, which are XML too. Directory
// iteration has no defined order, so the list is sorted to give the same xmllint command on each
// run.
std::vector<std::string> xml_parts_under(const fs::path& root) {
  std::vector<std::string> parts;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto name = entry.path().filename().string();
    if (entry.is_regular_file() && (name.ends_with(".xml") || name.ends_with(".rels"))) parts.push_back(entry.path());
  }
  std::ranges::sort(parts);
  return parts;
}

// Writes the deck to a file, checks the archive with unzip -t, extracts it and
// checks every XML part with xmllint.
fs::path write_and_extract(const velmora::test::TempDir& dir, const ChatPresentation& deck,
                           const TrustedImages& images) {
  auto plan = build_presentation_deck(deck, images);
  EXPECT_TRUE(plan) << plan.error();
  // The file and directory names are fixed, so each call needs a fresh TempDir; a second call on
  // the same one would extract over the parts of the first.
  const fs::path file = dir / "deck.pptx";
  auto written = write_pptx_package(file, deck, images, *plan, kModified);
  EXPECT_TRUE(written) << written.error();
  const auto tested = velmora::test::run_process({program("unzip"), "-t", file.string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
  const fs::path root = dir / "parts";
  const auto extracted = velmora::test::run_process({program("unzip"), "-q", file.string(), "-d", root.string()});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
  const auto parts = xml_parts_under(root);
  EXPECT_FALSE(parts.empty());
  // One xmllint run takes the whole list; --noout suppresses the printed documents, and a part
  // that does not parse makes the exit code non-zero.
  std::vector<std::string> lint{program("xmllint"), "--noout"};
  lint.insert(lint.end(), parts.begin(), parts.end());
  const auto linted = velmora::test::run_process(lint);
  EXPECT_EQ(linted.exit_code, 0) << linted.err;
  return root;
}

TEST(PresentationPackage, NotesOnlyOnTheThirdSlide) {
  velmora::test::TempDir dir;
  // The title holds characters that XML must escape, and the notes hold a CRLF break; both are
  // looked for in the written parts below.
  auto third = slide_titled("Third & <last>");
  third.notes = "Say this\r\nand that";
  const auto deck = deck_of({slide_titled("One"), slide_titled("Two"), third}, "Deck \"T\"");
  const fs::path root = write_and_extract(dir, deck, {});

  std::size_t layouts = 0;
  for (const auto& entry : fs::directory_iterator(root / "ppt/slideLayouts"))
    layouts += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(layouts, 13u);
  EXPECT_NE(part(root, "ppt/slideLayouts/slideLayout13.xml").find("name=\"Freeform canvas\""), std::string::npos);
  // The notes part takes the number of its slide, not a count of its own: the only notes in the
  // deck are in notesSlide3.xml.
  EXPECT_TRUE(fs::exists(root / "ppt/notesSlides/notesSlide3.xml"));
  EXPECT_FALSE(fs::exists(root / "ppt/notesSlides/notesSlide1.xml"));
  EXPECT_FALSE(fs::exists(root / "ppt/notesSlides/notesSlide2.xml"));
  EXPECT_TRUE(fs::exists(root / "ppt/notesMasters/notesMaster1.xml"));

  const auto app = part(root, "docProps/app.xml");
  // Counts slides that have notes, hence 1 beside a slide count of 3.
  EXPECT_NE(app.find("<Notes>1</Notes>"), std::string::npos);
  EXPECT_NE(app.find("<Slides>3</Slides>"), std::string::npos);
  EXPECT_NE(app.find("<vt:lpstr>Third &amp; &lt;last&gt;</vt:lpstr>"), std::string::npos);
  EXPECT_NE(part(root, "docProps/core.xml").find("<dc:title>Deck &quot;T&quot;</dc:title><dc:subject></dc:subject>"),
            std::string::npos);

  const auto presentation = part(root, "ppt/presentation.xml");
  // Slide n gets id 255 + n and relationship rId(9 + n), so slide 3 is 258 with rId12. The format
  // allows no slide id below 256.
  EXPECT_NE(presentation.find(R"(<p:sldIdLst><p:sldId id="256" r:id="rId10"/><p:sldId id="257" r:id="rId11"/>)"
                              R"(<p:sldId id="258" r:id="rId12"/></p:sldIdLst>)"),
            std::string::npos);
  EXPECT_NE(presentation.find(R"(<p:notesMasterId r:id="rId4"/>)"), std::string::npos);

  const auto types = part(root, "[Content_Types].xml");
  const auto slide3 = types.find("/ppt/slides/slide3.xml");
  const auto notes3 = types.find("/ppt/notesSlides/notesSlide3.xml");
  ASSERT_NE(notes3, std::string::npos);
  // This also fails if the slide entry is absent: find then gives npos, the largest value, which
  // is not less than the notes position.
  EXPECT_LT(slide3, notes3);
  EXPECT_EQ(types.find("/ppt/notesSlides/notesSlide1.xml"), std::string::npos);
  // A deck without pictures declares no PNG type.
  EXPECT_EQ(types.find("Extension=\"png\""), std::string::npos);

  const auto rels = part(root, "ppt/slides/_rels/slide3.xml.rels");
  EXPECT_NE(rels.find(R"(Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide")"),
            std::string::npos);
  const auto notes = part(root, "ppt/notesSlides/notesSlide3.xml");
  // The closing tag right after the text shows that no carriage return was left behind, and the
  // second search that the next line has a text element of its own.
  EXPECT_NE(notes.find(">Say this</a:t>"), std::string::npos);
  EXPECT_NE(notes.find(">and that</a:t>"), std::string::npos);
  // Every part starts with the declaration; the slide's root follows it directly.
  EXPECT_TRUE(part(root, "ppt/slides/slide1.xml").starts_with(std::string(kXmlDeclaration) + "<p:sld "));
  // Here a line break stands between the declaration and the root, unlike in the slide part above.
  EXPECT_TRUE(app.starts_with(std::string(kXmlDeclaration) + "\n<Properties "));
}

// Leaving out the notes master does not renumber the rest: rId4 is simply unused and the first
// slide remains rId10.
TEST(PresentationPackage, DeckWithoutNotesHasNoNotesMaster) {
  velmora::test::TempDir dir;
  const fs::path root = write_and_extract(dir, deck_of({slide_titled("Only")}), {});
  EXPECT_FALSE(fs::exists(root / "ppt/notesMasters"));
  const auto rels = part(root, "ppt/_rels/presentation.xml.rels");
  EXPECT_EQ(rels.find("rId4"), std::string::npos);
  EXPECT_NE(rels.find(R"(Id="rId10")"), std::string::npos);
  EXPECT_EQ(part(root, "ppt/presentation.xml").find("notesMasterIdLst"), std::string::npos);
}

// One deck of nine slides mixes named layouts with slides that set only their content, then goes
// through the writer once per style. The canvas slide is pushed last, which makes it slide9.xml in
// the checks; a slide added before it shifts that number.
TEST(PresentationPackage, EveryLayoutAndStyleWritesWellFormedParts) {
  // The photo is used on the fourth and ninth slides, the logo on the ninth alone; the media and
  // relationship numbers checked in the loop depend on this use.
  const TrustedImages images{{"photo", png_image(1200, 800)}, {"logo", png_image(200, 200)}};
  std::vector<ChatPresentationSlide> slides;
  auto cover = slide_titled("Cover & title");
  cover.subtitle = "A subtitle";
  cover.eyebrow = "Eyebrow";
  slides.push_back(cover);
  auto section = slide_titled("Section");
  section.layout = "section";
  slides.push_back(section);
  auto columns = slide_titled("Columns");
  columns.layout = "two-column";
  columns.leftTitle = "Left";
  columns.leftBody = "Left body";
  columns.rightTitle = "Right";
  columns.rightBody = "Right body";
  columns.takeaway = "Both matter";
  slides.push_back(columns);
  auto picture = slide_titled("Picture");
  picture.layout = "image-left";
  picture.imageAttachmentId = "photo";
  picture.imageCaption = "A caption";
  picture.body = "Text beside the picture.";
  slides.push_back(picture);
  auto metrics = slide_titled("Metrics");
  metrics.layout = "metrics";
  metrics.items = {item("Revenue", "Up", "42%"), item("Users", {}, "1.2M")};
  slides.push_back(metrics);
  auto process = slide_titled("Process");
  process.layout = "process";
  process.items = {item("Plan", "Think"), item("Build", "Make"), item("Ship", "Send"), item("Learn", "Look")};
  slides.push_back(process);
  // No layout is set here, only paired left and right texts.
  auto comparison = slide_titled("Compare");
  comparison.leftTitle = "Before";
  comparison.rightTitle = "After";
  comparison.leftBody = "Slow";
  comparison.rightBody = "Fast";
  slides.push_back(comparison);
  auto insight = slide_titled("Insight");
  insight.takeaway = "The point";
  insight.body = "Short body";
  slides.push_back(insight);
  auto canvas = slide_titled("Free canvas");
  canvas.layout = "canvas";
  canvas.backgroundColor = "#101722";
  canvas.imageAttachmentId = "photo";
  canvas.imageFrame = PresentationImageFrame{50, 10, 40, 40};
  canvas.cropMainPhoto = true;
  canvas.canvasImages = std::vector{CanvasImage{"logo", {5, 70, 10, 15}, std::string("Logo")}};
  PresentationElement heading;
  heading.kind = "text";
  heading.text = "Free canvas";
  heading.x = 5, heading.y = 5, heading.width = 40, heading.height = 15;
  heading.fontSize = 40;
  PresentationElement bar;
  bar.kind = "rect";
  // Written without a leading #, while the background colour above has one, so both spellings pass
  // through the package.
  bar.fill = "2563eb";
  bar.opacity = 0.5F;
  bar.x = 5, bar.y = 60, bar.width = 40, bar.height = 2;
  canvas.elements = {heading, bar};
  canvas.atlasTypography = true;
  slides.push_back(canvas);

  for (const char* style : {"editorial", "technical", "minimal", "cinematic", "brutalist", "soft", "custom"}) {
    // Declared inside the loop so that each style unpacks into an empty directory.
    velmora::test::TempDir dir;
    auto deck = deck_of(slides, "Styles");
    deck.designStyle = style;
    deck.theme = "warm";
    const fs::path root = write_and_extract(dir, deck, images);
    EXPECT_TRUE(fs::exists(root / "ppt/media/image1.png")) << style;
    // Compares the whole file, so the picture must be stored byte for byte as it was supplied.
    EXPECT_EQ(part(root, "ppt/media/image2.png"), images.at("logo").bytes) << style;
    const auto canvas_rels = part(root, "ppt/slides/_rels/slide9.xml.rels");
    // The target is relative to ppt/slides, so ../media/image2.png leads to the logo just compared
    // in ppt/media.
    EXPECT_NE(canvas_rels.find(R"(Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/image2.png")"),
              std::string::npos)
        << canvas_rels;
  }
}

TEST(PresentationPackage, EntryPointReportsCountsOrTheBuilderError) {
  auto slide = slide_titled("Picture");
  slide.imageAttachmentId = "photo";
  const TrustedImages images{{"photo", png_image(640, 480)}};
  auto deck = make_pptx_deck(deck_of({slide_titled("Cover"), slide}), images, kModified);
  ASSERT_TRUE(deck) << deck.error();
  EXPECT_EQ(deck->slide_count, 2u);
  EXPECT_EQ(deck->embedded_image_count, 1u);
  // "PK" opens a ZIP archive, which is what a PPTX file is.
  EXPECT_TRUE(deck->bytes.starts_with("PK"));
  auto bad = deck_of({slide_titled("x")});
  // The capital letter is the only thing wrong: theme names are matched by case.
  bad.theme = "Light";
  EXPECT_EQ(make_pptx_deck(bad, {}, kModified).error(), "theme must be light, dark, warm, mono, vivid or pastel");
}

TEST(PresentationPackage, UnwritableDestination) {
  velmora::test::TempDir dir;
  const auto deck = deck_of({slide_titled("x")});
  auto plan = build_presentation_deck(deck, {});
  ASSERT_TRUE(plan);
  // The plan is good and only the parent directory is absent, so the error comes from opening the
  // file and ends with the system's text for it.
  auto written = write_pptx_package(dir / "missing" / "deck.pptx", deck, {}, *plan, kModified);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Cannot create PPTX destination: No such file or directory");
}

TEST(PresentationPackage, OpensInAnOfficeSuite) {
  const std::string soffice = program("soffice");
  const std::string pdfinfo = program("pdfinfo");
  // An empty path means the program was not found on PATH, and the test is skipped instead of
  // failed.
  if (soffice.empty() || pdfinfo.empty()) GTEST_SKIP() << "soffice or pdfinfo is not installed";
  velmora::test::TempDir dir;
  auto dense = slide_titled("Second");
  dense.body = "One paragraph.";
  const auto deck = deck_of({slide_titled("First"), dense, slide_titled("Third")});
  auto plan = build_presentation_deck(deck, {});
  ASSERT_TRUE(plan);
  ASSERT_TRUE(write_pptx_package(dir / "deck.pptx", deck, {}, *plan, kModified));
  // The profile and HOME both lie in the temporary directory, which keeps the conversion apart
  // from the user's own settings and from a running office instance.
  const auto converted = velmora::test::run_process(
      {soffice, "--headless", "-env:UserInstallation=file://" + (dir / "profile").string(), "--convert-to", "pdf",
       "--outdir", dir.path().string(), (dir / "deck.pptx").string()},
      {{"HOME", dir.path().string()}}, std::chrono::seconds(280));  // a cold start under a loaded test run is slow
  ASSERT_EQ(converted.exit_code, 0) << converted.err;
  // The converter names its output after the input, so deck.pptx becomes deck.pdf in the output
  // directory.
  const auto info = velmora::test::run_process({pdfinfo, (dir / "deck.pdf").string()});
  // The matches point into info.out, so that string has to stay alive and unchanged until pages is
  // last read.
  std::smatch pages;
  ASSERT_TRUE(std::regex_search(info.out, pages, std::regex(R"(Pages:\s+(\d+))")));
  // Three slides must give three pages; group 1 holds only the digits after "Pages:".
  EXPECT_EQ(pages[1].str(), "3");
}

}  // namespace
}  // namespace velmora::presentation
