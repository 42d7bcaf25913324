/*
 * Checks the rules a path and its bytes must pass before a preview: normalising absolute paths,
 * vetting relative ones, opening files without following links, choosing a kind by extension and
 * validating PDF or text content. The pure functions are tried with tables of accepted and refused
 * inputs, while the opening rules run against a temporary folder with real links. Path refusals
 * share one text, so the tables compare against that constant.
 */
#include "attachments/preview_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "attachments/generated_preview.hpp"
#include "attachments/preview_kind.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::attachments {
namespace {

namespace fs = std::filesystem;

TEST(PreviewPaths, NormalisationTable) {
  // Backslashes become slashes and trailing slashes go, though the root stays "/". COM10 is an
  // ordinary name, as the reserved device names stop at COM9.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"/home/a/b.txt", "/home/a/b.txt"}, {"/home\\a\\b.txt/", "/home/a/b.txt"}, {"/", "/"},
      {"////", "/"},                     {"/a/.git", "/a/.git"},             {"/a/COM10/x", "/a/COM10/x"}};
  for (const auto& [text, expected] : accepted) {
    auto normalised = normalize_preview_path(text);
    ASSERT_TRUE(normalised.has_value()) << text;
    EXPECT_EQ(normalised->string(), expected) << text;
  }
  // Device names are refused in any case, with an extension, with a space before the dot, and with
  // a superscript digit such as the one after lpt. Doubled slashes and dot segments are refused,
  // not collapsed.
  for (const char* refused : {"", "relative/x", "C:\\x", "/a//b", "/a/../b", "/a/./b", "/a/b.", "/a/b ",
                                    "/a/con.txt", "/a/CON .log", "/a/lpt\xC2\xB2", "/a/x:y", "/a/\x01", "/\xFF"}) {
    EXPECT_EQ(normalize_preview_path(refused).error(), kPreviewPathText) << refused;
  }
  std::string deep;
  // 48 segments are the deepest path accepted; the next one is refused.
  for (int i = 0; i < 48; ++i) deep += "/d";
  EXPECT_TRUE(normalize_preview_path(deep).has_value());
  EXPECT_FALSE(normalize_preview_path(deep + "/d").has_value());
  std::string longest;
  // 12 times 256 bytes gives 3072, the limit. Adding a slash fails although normalising would drop
  // it, so the length is measured on the text as given.
  for (int i = 0; i < 12; ++i) longest += "/" + std::string(255, 'a');
  ASSERT_EQ(longest.size(), 3072u);
  EXPECT_TRUE(normalize_preview_path(longest).has_value());
  EXPECT_FALSE(normalize_preview_path(longest + "/").has_value());
  EXPECT_TRUE(is_valid_file_name(std::string(255, 'n')));
  EXPECT_FALSE(is_valid_file_name(std::string(256, 'n')));
  // Characters outside the Basic Multilingual Plane count two units.
  std::string wide;
  for (int i = 0; i < 127; ++i) wide += "\xF0\x9F\x98\x80";
  // 127 × 2 + 1 = 255 units fit, although the name takes 509 bytes; a second letter makes 256 and
  // fails.
  EXPECT_TRUE(is_valid_file_name(wide + "a"));
  EXPECT_FALSE(is_valid_file_name(wide + "ab"));
}

TEST(PreviewPaths, RelativeSegments) {
  // Stricter than the absolute form: a trailing slash is refused here instead of trimmed.
  EXPECT_EQ(sanitize_preview_segment("docs/a.md")->string(), "docs/a.md");
  for (const std::string& refused :
       std::vector<std::string>{"", "../secret.txt", "/docs", "docs/", "C:/x.md", "a//b", std::string(1025, 'a')}) {
    EXPECT_EQ(sanitize_preview_segment(refused).error(), kPreviewPathText) << refused;
  }
}

TEST(PreviewPaths, OpeningRefusesLinksAndSecondNamesAndReadsUpToTheCap) {
  test::TempDir dir;
  std::ofstream(dir / "plain.txt") << "12345";
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "inner.txt") << "x";
  fs::create_directory_symlink(dir / "real", dir / "linked");
  fs::create_symlink(dir / "plain.txt", dir / "alias.txt");
  std::ofstream(dir / "twice.txt") << "x";
  // Gives the file a second name. Neither name is a symbolic link, so a refusal has to come from
  // the link count.
  fs::create_hard_link(dir / "twice.txt", dir / "twice-2.txt");

  // The cap is inclusive: five bytes pass with a cap of 5 and fail with 4.
  EXPECT_EQ(resolve_preview_path((dir / "plain.txt").string(), 5, velmora::test::kept()).value(),
            (std::vector<std::uint8_t>{'1', '2', '3', '4', '5'}));
  EXPECT_EQ(resolve_preview_path((dir / "plain.txt").string(), 4, velmora::test::kept()).error(), kPreviewTooLargeText);
  // In turn: a linked folder on the way, a link as the file itself, a file with two names, a
  // folder, and a path that does not exist.
  for (const char* refused : {"linked/inner.txt", "alias.txt", "twice.txt", "real", "missing.txt"}) {
    EXPECT_EQ(resolve_preview_path((dir / refused).string(), 100, velmora::test::kept()).error(), kPreviewPathText)
        << refused;
  }
  EXPECT_TRUE(resolve_preview_path((dir / "real" / "inner.txt").string(), 100, velmora::test::kept()).has_value());
  // The optional callback can veto a path that passes the other checks.
  EXPECT_FALSE(resolve_preview_path((dir / "plain.txt").string(), 100, velmora::test::kept(), [](const fs::path&) {
                 return false;
               }).has_value());

  // With true as second argument, missing folders are created along the way. A link on the way
  // stops this, and nothing may appear in the folder it points to.
  auto chain = resolve_preview_file((dir / "new" / "deeper").string(), true);
  ASSERT_TRUE(chain.has_value()) << chain.error();
  EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
  EXPECT_FALSE(resolve_preview_file((dir / "linked" / "x").string(), true).has_value());
  EXPECT_FALSE(fs::exists(dir / "real" / "x"));
}

TEST(PreviewKinds, ByExtension) {
  EXPECT_EQ(preview_kind_for_path("/a/notes.MD")->kind, PreviewKind::Markdown);
  EXPECT_EQ(preview_kind_for_path("/a/report.PDF")->kind, PreviewKind::Pdf);
  EXPECT_EQ(preview_kind_for_path("/a/deck.PPT")->office_format, "ppt");
  // A name that is just an extension, or that ends in a dot, has no usable kind.
  for (const char* refused : {"/a/.md", "/a/x.", "/a/x.doc", "/a/data.csv", "/a/noext"}) {
    EXPECT_EQ(preview_kind_for_path(refused).error(), kPreviewKindText) << refused;
  }
}

TEST(PreviewKinds, PdfBytesNeedHeaderAndTrailer) {
  const auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  EXPECT_FALSE(validate_pdf_bytes(bytes("%PDF-")).has_value());
  EXPECT_TRUE(validate_pdf_bytes(bytes("%PDF-1.4\n%%EOF")).has_value());
  // Up to 1023 bytes may follow the end marker; 1024 are too many.
  EXPECT_TRUE(validate_pdf_bytes(bytes("%PDF-1.4\n%%EOF" + std::string(1023, ' '))).has_value());
  EXPECT_FALSE(validate_pdf_bytes(bytes("%PDF-1.4\n%%EOF" + std::string(1024, ' '))).has_value());
  EXPECT_FALSE(validate_pdf_bytes(bytes("%PDX-1.4\n%%EOF")).has_value());
  std::vector<std::uint8_t> large = bytes("%PDF-");
  // The five marker bytes bring the total to the maximum plus one. Header and trailer are both
  // valid, so size is the reason for the refusal.
  large.resize(kMaxPdfBytes + 1 - 5, ' ');
  const auto tail = bytes("%%EOF");
  large.insert(large.end(), tail.begin(), tail.end());
  EXPECT_EQ(validate_pdf_bytes(large).error(), kInvalidPdfText);
}

TEST(PreviewKinds, TextPreviews) {
  const auto text = [](const std::string& s) { return text_preview_from_bytes({s.begin(), s.end()}); };
  // The byte order mark goes, while CR, LF and tab stay. Other controls are refused, including
  // U+0085, which is valid UTF-8 in two bytes.
  EXPECT_EQ(*text("\xEF\xBB\xBF# T\r\n\tx"), "# T\r\n\tx");
  EXPECT_EQ(text("a\fb").error(), kTextPreviewControlText);
  EXPECT_EQ(text(std::string("a\0b", 3)).error(), kTextPreviewControlText);
  EXPECT_EQ(text("a\xC2\x85").error(), kTextPreviewControlText);
  EXPECT_EQ(text("\xFF").error(), kTextPreviewNotUtf8Text);
}

TEST(GeneratedPreview, FilesOfTheConversationOnly) {
  const fs::path root = "/data/generated/chat";
  const fs::path office = "/data/harness/local-features/office";
  // The file must lie directly in the conversation's folder. The decision rests on the path's
  // text, as nothing is created here; a path with ".." is refused even though it resolves to the
  // accepted one.
  EXPECT_EQ(find_generated_preview_root({root}, "/data/generated/chat/conv1/1-abcdef12-a.md", "conv1", office),
            fs::path("/data/generated/chat/conv1/1-abcdef12-a.md"));
  EXPECT_EQ(find_generated_preview_root({root}, "/data/generated/chat/conv1/sub/1-abcdef12-a.md", "conv1", office),
            std::nullopt);
  EXPECT_EQ(find_generated_preview_root({root}, "/data/generated/chat/conv2/1-abcdef12-a.md", "conv1", office),
            std::nullopt);
  EXPECT_EQ(find_generated_preview_root({root}, "/data/generated/chat/conv1/../conv1/1-abcdef12-a.md", "conv1", office),
            std::nullopt);
}

}  // namespace
}  // namespace velmora::attachments
