/*
 * Extracts plain text from a DOCX or PPTX attachment, with section offsets for slides and warnings
 * about what is left out. Both routes find and decode the package's main part and run it through
 * walk_office_xml, whose walkers receive the path of open elements, innermost last, and decide
 * from it whether an event yields text. A DOCX needs that one walk, while a PPTX first collects
 * slide ids, then resolves each through the relationships and walks its slide. Text over the limit
 * fails the extraction instead of being cut.
 */
#include "attachments/office/office_text.hpp"

#include <algorithm>
#include <vector>

#include "attachments/office/office_package.hpp"
#include "attachments/office/office_xml.hpp"
#include "core/text.hpp"

namespace velmora::attachments::office {

namespace {

using Path = std::vector<OfficeElement>;
using E = OfficeElement;

constexpr std::string_view kTextTooLarge = "Office 附件的提取文本超过 24 MiB，无法完整读取";
constexpr std::string_view kDocxScope =
    "DOCX 读取范围为正文段落和表格，表格按单元格顺序展开。页眉页脚、批注、脚注和尾注、文本框、公式、图片及嵌入或链接对象的内容未提取。";
constexpr std::string_view kPptxScope =
    "PPTX 按演示文稿顺序读取幻灯片中的形状文字和表格。演讲者备注、批注、母版、图表、SmartArt、公式、图片及嵌入或链接对象的内容未提取。";
constexpr std::string_view kAlternateContentWarning = "Office 附件中的兼容性替代内容未提取。";
constexpr std::string_view kNoTextWarning = "未提取到可读取的 Office 文本";
constexpr std::size_t kMaxSlides = 8192;

// The text being built, which never grows past its limit: a refused append
// leaves it as it was.
struct OfficeTextSink {
  std::string text;
  std::size_t limit = kOfficeTextLimit;
  // Set by the first paragraph even if that one stays empty, so the next still gets its newline;
  // an empty text could not tell the two cases apart.
  bool started = false;

  // The text never exceeds the limit, so the subtraction cannot wrap.
  core::Result<void> append(std::string_view piece) {
    if (limit - text.size() < piece.size()) return core::fail(std::string(kTextTooLarge));
    text.append(piece);
    return {};
  }
  core::Result<void> begin_paragraph() {
    if (started) {
      auto fed = append("\n");
      VELMORA_TRY(fed);
    }
    started = true;
    return {};
  }
};

bool any_from(const Path& path, std::size_t first, std::initializer_list<OfficeElement> kinds) {
  // The min keeps the start iterator valid for a path shorter than `first`.
  return std::any_of(path.begin() + static_cast<std::ptrdiff_t>(std::min(first, path.size())), path.end(),
                     [&](OfficeElement kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); });
}

class WordWalker final : public OfficeXmlWalker {
 public:
  WordWalker(OfficeTextSink& sink, bool& alternate_content) : sink_(sink), alternate_content_(alternate_content) {}

  core::Result<void> on_start(const Path& path, const XmlStart&) override {
    if (!in_body(path)) return {};
    // Paragraphs at any depth in the body come through here, so one inside a table cell also
    // starts its own line.
    if (path.back() == E::WParagraph) return sink_.begin_paragraph();
    if (!is_run_content(path)) return {};
    switch (path.back()) {
      case E::Tab: return sink_.append("\t");
      case E::Break: return sink_.append("\n");
      case E::NoBreakHyphen: return sink_.append("\u2011");
      case E::SoftHyphen: return sink_.append("\u00AD");
      default: return {};
    }
  }
  core::Result<void> on_text(const Path& path, std::string_view text) override {
    if (!in_body(path) || path.back() != E::WText || !is_run_content(path)) return {};
    return sink_.append(text);
  }

 private:
  // Marks alternate content and answers whether the event may produce text.
  bool in_body(const Path& path) {
    if (path.size() <= 2 || path[0] != E::Document || path[1] != E::Body) return false;
    if (path.back() == E::AlternateContent) alternate_content_ = true;
    return !any_from(path, 2, {E::Skipped, E::AlternateContent});
  }
  // The innermost element's parent is a run with a paragraph between it and the body.
  static bool is_run_content(const Path& path) {
    // For Document, Body, WParagraph, WRun, WText the parent is WRun and the searched range is
    // just WParagraph. Other elements may stand between paragraph and run. With fewer than four
    // entries, begin + 2 could pass end - 2.
    if (path.size() < 4 || path[path.size() - 2] != E::WRun) return false;
    return std::find(path.begin() + 2, path.end() - 2, E::WParagraph) != path.end() - 2;
  }

  OfficeTextSink& sink_;
  bool& alternate_content_;
};

class PresentationWalker final : public OfficeXmlWalker {
 public:
  PresentationWalker(std::vector<std::string>& slide_ids, bool& alternate_content)
      : slide_ids_(slide_ids), alternate_content_(alternate_content) {}

  core::Result<void> on_start(const Path& path, const XmlStart& element) override {
    if (path.size() == 3 && path[1] == E::SlideIdList && path[2] == E::SlideId) {
      if (slide_ids_.size() >= kMaxSlides) return core::fail("PPTX 附件包含过多幻灯片");
      auto id = read_office_attribute(element, OfficeNamespace::R, "id", 256);
      VELMORA_TRY(id);
      if (!*id) return core::fail(std::string(kOfficePartIndexInvalid));
      // Ids keep the order of the list, which becomes the order of the slides; a repeated id is
      // kept and its slide is read again.
      slide_ids_.push_back(std::move(**id));
    } else if (path.back() == E::AlternateContent) {
      alternate_content_ = true;
    }
    return {};
  }
  core::Result<void> on_text(const Path&, std::string_view) override { return {}; }

 private:
  std::vector<std::string>& slide_ids_;
  bool& alternate_content_;
};

class SlideWalker final : public OfficeXmlWalker {
 public:
  SlideWalker(OfficeTextSink& sink, bool& alternate_content) : sink_(sink), alternate_content_(alternate_content) {}

  core::Result<void> on_start(const Path& path, const XmlStart&) override {
    // Lets walk_presentation tell a slide without text from one that has no shape tree at all.
    if (path.size() == 3 && path[1] == E::CommonSlideData && path[2] == E::ShapeTree) entered_tree_ = true;
    const auto paragraph = paragraph_of(path);
    if (!paragraph) return {};
    if (path.back() == E::AParagraph) return sink_.begin_paragraph();
    if (path.back() == E::ABreak) return sink_.append("\n");
    return {};
  }
  core::Result<void> on_text(const Path& path, std::string_view text) override {
    if (path.empty() || path.back() != E::AText || !paragraph_of(path)) return {};
    return sink_.append(text);
  }
  bool entered_tree() const { return entered_tree_; }

 private:
  // The position of the event's paragraph when it counts, else nothing.
  std::optional<std::size_t> paragraph_of(const Path& path) {
    if (path.size() <= 3 || path[0] != E::Slide || path[1] != E::CommonSlideData || path[2] != E::ShapeTree) return {};
    if (path.back() == E::AlternateContent) alternate_content_ = true;
    if (any_from(path, 3, {E::AlternateContent})) return {};
    // Three endings count: a paragraph, a break directly in a paragraph, and text in a run
    // directly in a paragraph. `paragraph` becomes the index of that paragraph in the path.
    const std::size_t last = path.size() - 1;
    std::size_t paragraph = 0;
    if (path[last] == E::AParagraph) paragraph = last;
    else if (path[last] == E::ABreak && path[last - 1] == E::AParagraph) paragraph = last - 1;
    else if (path[last] == E::AText && last >= 2 && path[last - 1] == E::ARun && path[last - 2] == E::AParagraph)
      paragraph = last - 2;
    else return {};
    // The shortest path that counts is Slide, CommonSlideData, ShapeTree, Shape, ShapeTextBody,
    // AParagraph, with the paragraph at index 5. A Table comes at index 3 at the earliest, which
    // puts its paragraph at 7 or later. What lies between ShapeTree and the shape or table is not
    // checked, so nested ones count too.
    if (paragraph < 5) return {};
    const bool in_shape = path[paragraph - 1] == E::ShapeTextBody && path[paragraph - 2] == E::Shape;
    const bool in_table = paragraph >= 7 && path[paragraph - 1] == E::CellTextBody &&
                          path[paragraph - 2] == E::TableCell && path[paragraph - 3] == E::TableRow &&
                          path[paragraph - 4] == E::Table;
    if (!in_shape && !in_table) return {};
    return paragraph;
  }

  OfficeTextSink& sink_;
  bool& alternate_content_;
  bool entered_tree_ = false;
};

core::Result<std::string> read_decoded_part(OfficePackage& package, std::string_view name) {
  auto bytes = package.read_part(name);
  VELMORA_TRY(bytes);
  return decode_office_xml(*bytes);
}

core::Result<void> walk_word_document(OfficePackage& package, OfficeTextSink& sink, bool& alternate_content) {
  auto main = package.find_main_part("word/document.xml");
  VELMORA_TRY(main);
  auto text = read_decoded_part(package, *main);
  VELMORA_TRY(text);
  WordWalker walker(sink, alternate_content);
  return walk_office_xml(*text, E::Document, walker);
}

core::Result<void> walk_presentation(OfficePackage& package, ExtractedDocumentText& result, bool& alternate_content) {
  auto main = package.find_main_part("ppt/presentation.xml");
  VELMORA_TRY(main);
  auto text = read_decoded_part(package, *main);
  VELMORA_TRY(text);
  std::vector<std::string> slide_ids;
  PresentationWalker list(slide_ids, alternate_content);
  auto listed = walk_office_xml(*text, E::Presentation, list);
  VELMORA_TRY(listed);
  // An empty list is no error: the result has no text and no sections, and the relationships are
  // not read.
  if (slide_ids.empty()) return {};

  const std::string rels_name = relationship_part_name(*main);
  auto rels = package.read_part(rels_name);
  VELMORA_TRY(rels);
  auto slides = read_office_relationships(*rels, "/slide");
  VELMORA_TRY(slides);
  if (slides->empty()) return core::fail(std::string(kOfficePartIndexInvalid));

  for (std::size_t number = 1; number <= slide_ids.size(); ++number) {
    const auto target = slides->find(slide_ids[number - 1]);
    if (target == slides->end()) return core::fail(std::string(kOfficePartIndexInvalid));
    auto part = resolve_office_part_path(*main, target->second);
    VELMORA_TRY(part);
    auto slide_xml = read_decoded_part(package, *part);
    VELMORA_TRY(slide_xml);
    // A sink per slide keeps its first paragraph free of a leading newline and puts off the
    // separator until the slide is known to have text. Its limit is what the earlier slides left
    // over.
    OfficeTextSink slide{.text = {}, .limit = kOfficeTextLimit - result.text.size(), .started = false};
    SlideWalker walker(slide, alternate_content);
    auto walked = walk_office_xml(*slide_xml, E::Slide, walker);
    VELMORA_TRY(walked);
    if (!walker.entered_tree()) return core::fail(std::string(kOfficeXmlInvalid));
    if (!slide.text.empty() && !result.text.empty()) {
      if (kOfficeTextLimit - result.text.size() < 2) return core::fail(std::string(kTextTooLarge));
      result.text.append("\n\n");
    }
    // The offset is taken after the separator. Slides "Hi", empty and "Yo" give "Hi", two newlines
    // and "Yo", with offsets 0, 2 and 4; the empty slide still gets its section.
    result.sections.push_back({"第 " + std::to_string(number) + " 张幻灯片", result.text.size()});
    // The separator may have used two bytes since the slide's limit was set: with 10 left, a slide
    // of 9 bytes fits its sink but not the 8 that remain.
    if (kOfficeTextLimit - result.text.size() < slide.text.size()) return core::fail(std::string(kTextTooLarge));
    result.text.append(slide.text);
  }
  return {};
}

}  // namespace

core::Result<ExtractedDocumentText> extract_office_text(platform::UniqueFd file, std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  // Tested before the package is opened, without regard to ASCII case or leading dots, so ".DOCX"
  // is accepted.
  const bool docx = core::equals_ignore_ascii_case(extension, "docx");
  if (!docx && !core::equals_ignore_ascii_case(extension, "pptx")) return core::fail("只支持 DOCX 和 PPTX Office 附件");
  auto package = OfficePackage::open(std::move(file));
  VELMORA_TRY(package);
  ExtractedDocumentText result;
  result.warnings.emplace_back(docx ? kDocxScope : kPptxScope);
  // One flag serves the walkers of all parts, so its warning appears at most once.
  bool alternate_content = false;
  if (docx) {
    OfficeTextSink sink;
    auto walked = walk_word_document(*package, sink, alternate_content);
    VELMORA_TRY(walked);
    result.text = std::move(sink.text);
  } else {
    auto walked = walk_presentation(*package, result, alternate_content);
    VELMORA_TRY(walked);
  }
  if (alternate_content) result.warnings.emplace_back(kAlternateContentWarning);
  // Text made only of white space stays in the result but counts as none, which adds the no-text
  // warning.
  result.has_text = !core::trim_unicode(result.text).empty();
  if (!result.has_text) result.warnings.emplace_back(kNoTextWarning);
  return result;
}

}  // namespace velmora::attachments::office
