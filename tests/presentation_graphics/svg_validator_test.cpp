// The SVG check as a whole: documents in, the verdict (or the exact message)
// out. Value rules and references have their own tables in svg_rules_test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/graphics/svg_validator.hpp"
#include "presentation/graphics/svg_vocabulary.hpp"

namespace velmora::presentation::graphics {
namespace {

// Runs complete SVG documents through validate_svg_document and compares the verdict, "ok" or the
// exact message. The svg helper puts a body inside this valid root, while cases about the root or
// about markup around it write their own. expect_cases works through a table, and the larger
// limits are built in loops so that the last accepted and the first refused document differ by one
// step. The final test reads the built-in lists of tags and attributes directly, since every
// document here is judged against them.
const std::string kOpen = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">)~";

std::string svg(const std::string& body) { return kOpen + body + "</svg>"; }

std::string verdict(const std::string& document) {
  auto checked = validate_svg_document(document);
  return checked ? "ok" : checked.error();
}

// Holds a whole document, not a body, because many rows need a broken or unusual root.
struct Case {
  std::string document;
  std::string expected;  // "ok" or the message
};

// EXPECT lets the remaining rows run after a failure, and the document is printed because the rows
// have no names.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(verdict(c.document), c.expected) << c.document;
}

// Validation must not rewrite anything: the self-closing root comes back as it was, not as a start
// and end tag.
TEST(SvgValidator, MinimalDocumentIsWrittenByteForByte) {
  const std::string document = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"/>)~";
  auto bytes = svg_file_bytes(document);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, document);
}

TEST(SvgValidator, ScriptAndOtherElementsOutsideTheVocabularyAreRefused) {
  const std::string tail = "；支持静态路径、文字、渐变、遮罩及有界滤镜，禁止脚本、位图或外部资源；请保留设计并修正该元素";
  // The message names the offending tag, and names are case-sensitive, so "clippath" is unknown
  // although clipPath is accepted elsewhere. The last row shows that not every filter effect is
  // refused: feDropShadow is in the vocabulary.
  expect_cases({
      {svg("<script/>"), "SVG 不支持标签 script" + tail},
      {svg("<image/>"), "SVG 不支持标签 image" + tail},
      {svg("<defs><filter><feTurbulence/></filter></defs>"), "SVG 不支持标签 feTurbulence" + tail},
      {svg("<clippath/>"), "SVG 不支持标签 clippath" + tail},
      {svg(R"~(<defs><filter><feDropShadow/></filter></defs>)~"), "ok"},
  });
}

TEST(SvgValidator, AttributesOutsideTheVocabularyAreRefused) {
  const std::string tail = "；支持 paint-order、文字描边及有界静态滤镜，禁止事件、style、href 与外部资源；请保留设计并修正该属性";
  // The check goes by the full attribute name, prefix included. Declaring the xlink prefix is
  // therefore refused just as using it is, while xml:space, which needs no declaration in XML,
  // passes.
  expect_cases({
      {svg(R"~(<rect onclick="x"/>)~"), "SVG 不支持属性 onclick" + tail},
      {svg(R"~(<rect style="fill:red"/>)~"), "SVG 不支持属性 style" + tail},
      {svg(R"~(<rect xlink:href="#a"/>)~"), "SVG 不支持属性 xlink:href" + tail},
      {R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 1 1"/>)~",
       "SVG 不支持属性 xmlns:xlink" + tail},
      {svg(R"~(<text xml:space="preserve" font-family="A">t</text>)~"), "ok"},
      {R"~(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" viewBox="0 0 1 1"/>)~", "ok"},
  });
}

TEST(SvgValidator, SizeLimitComesBeforeReading) {
  const std::string open = kOpen + "<desc>";
  const std::string close = "</desc></svg>";
  // The filler takes up what the opening and closing text leave free, so the document is exactly
  // at the limit. The ASSERT below guards that sum before the verdict is relied on.
  std::string exact = open + std::string(kMaxSvgDocumentBytes - open.size() - close.size(), 'a') + close;
  ASSERT_EQ(exact.size(), kMaxSvgDocumentBytes);
  EXPECT_EQ(verdict(exact), "ok");
  // A run of "<" could never be read as XML, so getting the size message proves that the length is
  // checked before any parsing.
  EXPECT_EQ(verdict(std::string(kMaxSvgDocumentBytes + 1, '<')), "SVG 超过 500 KB，请精简矢量路径");
}

TEST(SvgValidator, RootRules) {
  // A missing namespace and a missing viewBox share one message, while a namespace that differs
  // only in case has its own. A wrong root element and a second root after the first are reported
  // alike. For viewBox, three numbers instead of four count as a size fault, but a piece that is
  // no number is called invalid.
  expect_cases({
      {R"~(<svg viewBox="0 0 100 100"/>)~", "SVG 根元素需要 xmlns 与有效 viewBox"},
      {R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0 100"/>)~", "SVG viewBox 尺寸应为 1～8192"},
      {R"~(<svg xmlns="http://www.w3.org/2000/svg"/>)~", "SVG 根元素需要 xmlns 与有效 viewBox"},
      {R"~(<svg/>)~", "SVG 根元素需要 xmlns 与有效 viewBox"},
      {R"~(<svg xmlns="http://www.w3.org/2000/SVG" viewBox="0 0 1 1"/>)~", "SVG 命名空间无效"},
      {R"~(<g xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>)~", "SVG 需要唯一的 svg 根元素"},
      {kOpen + "</svg>" + kOpen + "</svg>", "SVG 需要唯一的 svg 根元素"},
      {kOpen, "SVG 文档不完整"},
      {"", "SVG 文档不完整"},
      {R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0,0,0.5,0.5"/>)~", "ok"},
      {R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8193 10"/>)~", "SVG viewBox 尺寸应为 1～8192"},
      {R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10"/>)~", "SVG viewBox 尺寸应为 1～8192"},
      {R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 a 10"/>)~", "SVG viewBox 无效"},
  });
}

TEST(SvgValidator, RootWidthAndHeightUnits) {
  const auto root = [](const std::string& width) {
    return R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width=")~" + width + R"~("/>)~";
  };
  // Percentages and lengths have separate bounds. The em rows fit 16 units to an em: 512 * 16 =
  // 8,192 passes and 513 * 16 = 8,208 does not. "auto" and a space before the unit are accepted.
  // "inf" reads as a number and fails on the budget, while "12abc" fails as an unknown form.
  expect_cases({
      {root("100%"), "ok"},
      {root("401%"), "SVG 根元素尺寸超出预算"},
      {root("512em"), "ok"},
      {root("513em"), "SVG 根元素尺寸超出预算"},
      {root("auto"), "ok"},
      {root("10 px"), "ok"},
      {root("8192"), "ok"},
      {root("0"), "SVG 根元素尺寸超出预算"},
      {root("inf"), "SVG 根元素尺寸超出预算"},
      {root("12abc"), "SVG 根元素尺寸需要有限数值或常用长度单位"},
  });
}

TEST(SvgValidator, MarkupOutsideTheRoot) {
  // Comments and white space may surround the root, and an XML declaration may open the document.
  // Character data outside it is refused, with separate messages for plain text and CDATA. Any
  // DOCTYPE is refused as such, so the entity declared in the second one is never expanded. A
  // stylesheet instruction is refused although it begins like the XML declaration.
  expect_cases({
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a -->\n" + svg("") + "\n<!-- b -->\n", "ok"},
      {svg("") + "text", "SVG 根元素外不能有文本"},
      {"text" + svg(""), "SVG 根元素外不能有文本"},
      {svg("") + "<![CDATA[x]]>", "SVG 根元素外不能有内容"},
      {svg("") + "</svg>", "SVG 闭合标签无效"},
      {"<!DOCTYPE svg>" + svg(""), "SVG 禁止 DTD、处理指令和自定义实体"},
      {R"~(<!DOCTYPE svg [<!ENTITY a "b">]>)~" + svg("&a;"), "SVG 禁止 DTD、处理指令和自定义实体"},
      {"<?xml-stylesheet href=\"a.css\"?>" + svg(""), "SVG 禁止 DTD、处理指令和自定义实体"},
      {svg("<text><![CDATA[<x>]]></text>"), "ok"},
  });
}

TEST(SvgValidator, ReferencesInText) {
  // Only the five names predefined by XML and numeric references are accepted; nbsp belongs to
  // HTML. The hexadecimal marker must be a lower-case x, and D800 is a surrogate, so it is not a
  // character of its own.
  expect_cases({
      {svg("<text>&amp;&#x41;&#65;&lt;&gt;&quot;&apos;</text>"), "ok"},
      {svg("<text>&nbsp;</text>"), "SVG 只允许标准或数字实体"},
      {svg("<text>&#X41;</text>"), "SVG 只允许标准或数字实体"},
      {svg("<text>&#xD800;</text>"), "SVG 只允许标准或数字实体"},
      // Not well-formed XML, so no reader would open the file we would write.
      {svg("<text>&#x+41;</text>"), "SVG 只允许标准或数字实体"},
  });
}

TEST(SvgValidator, AttributeValueChecks) {
  // Values are judged after their references are decoded, so a backslash written as &#x5C; is
  // still caught. The rule on addresses applies to every attribute tried here, font-family
  // included, and ignores case, as DATA: shows. Of the two high control codes, 9F is refused and
  // 85 is let through. Line breaks and tabs may stand in a font-family but not in an id. Ids end
  // at 100 characters; a repeated attribute and an unquoted value share one message.
  expect_cases({
      {svg("<desc id=\"a\tb\n\"/>"), "SVG id 无效或重复"},
      {svg("<text font-family=\"a\tb\nc\">t</text>"), "ok"},
      // U+0001 is no XML character: refused as a reference before the control rule.
      {svg(R"~(<text font-family="a&#1;b">t</text>)~"), "SVG 属性实体无效"},
      {svg(R"~(<text font-family="a&#x9F;b">t</text>)~"), "SVG 属性值过长或含控制字符"},
      {svg(R"~(<text font-family="a&#x85;b">t</text>)~"), "ok"},
      {svg(R"~(<text font-family="a&#x5C;b">t</text>)~"), "SVG 属性不接受 CSS 转义；请使用普通静态值和本文件资源引用"},
      {svg(R"~(<rect fill="javascript:alert(1)"/>)~"), "SVG 禁止外部链接、数据资源和危险协议"},
      {svg(R"~(<text font-family="http://x/f">t</text>)~"), "SVG 禁止外部链接、数据资源和危险协议"},
      {svg(R"~(<rect fill="DATA:x"/>)~"), "SVG 禁止外部链接、数据资源和危险协议"},
      {svg(R"~(<rect fill="&nbsp;"/>)~"), "SVG 属性实体无效"},
      {svg(R"~(<rect x="1" x="2"/>)~"), "SVG 属性重复或无效"},
      {svg(R"~(<rect x=1/>)~"), "SVG 属性重复或无效"},
      {svg(R"~(<rect id="a"/><rect id="a"/>)~"), "SVG id 无效或重复"},
      {svg(R"~(<rect id="a.b"/>)~"), "SVG id 无效或重复"},
      {svg("<rect id=\"" + std::string(100, 'a') + "\"/>"), "ok"},
      {svg("<rect id=\"" + std::string(101, 'a') + "\"/>"), "SVG id 无效或重复"},
      {svg("<rect d=\"" + std::string(kMaxSvgAttributeValueBytes + 1, '1') + "\"/>"), "SVG 属性值过长或含控制字符"},
      {svg(R"~(<rect paint-order="fill fill"/>)~"), "SVG paint-order 仅支持 normal 或 fill/stroke/markers 的排列"},
  });
}

TEST(SvgValidator, FilterPlacementAndCounts) {
  // Empty filters are enough, since only their number is under test.
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "<filter/>";
  std::string primitives;
  for (int i = 0; i < 128; ++i) primitives += "<feFlood/>";
  // Placement and number share a message, both for filters and for their steps. A filter has to
  // stand in defs; feFuncR is accepted inside feComponentTransfer but not directly in a filter,
  // and feMergeNode is refused there too. All 128 steps sit in a single filter, so one more is the
  // first refused.
  expect_cases({
      {svg("<g><filter/></g>"), "SVG filter 必须在 defs 中，最多 16 个"},
      {svg("<defs>" + sixteen + "</defs>"), "ok"},
      {svg("<defs>" + sixteen + "<filter/></defs>"), "SVG filter 必须在 defs 中，最多 16 个"},
      {svg("<defs><filter><feFuncR/></filter></defs>"), "SVG 滤镜结构无效或超出 128 个处理步骤"},
      {svg("<defs><filter><feComponentTransfer><feFuncR/></feComponentTransfer></filter></defs>"), "ok"},
      {svg("<defs><filter><feMergeNode/></filter></defs>"), "SVG 滤镜结构无效或超出 128 个处理步骤"},
      {svg("<defs><filter>" + primitives + "</filter></defs>"), "ok"},
      {svg("<defs><filter>" + primitives + "<feFlood/></filter></defs>"), "SVG 滤镜结构无效或超出 128 个处理步骤"},
  });
}

TEST(SvgValidator, NestingDepthAndElementCount) {
  const auto nested = [](int groups) {
    std::string body;
    // All groups are opened before the first is closed, which nests them; closing each at once
    // would only make siblings.
    for (int i = 0; i < groups; ++i) body += "<g>";
    for (int i = 0; i < groups; ++i) body += "</g>";
    return svg(body);
  };
  // The root is the first open ancestor: the 64th nested group has 64 open
  // ancestors, the 65th one too many.
  EXPECT_EQ(verdict(nested(64)), "ok");
  EXPECT_EQ(verdict(nested(65)), "SVG 图层过多或嵌套过深");

  std::string many;
  // Counts from 1 because the root is an element too: kMaxSvgElements - 1 groups plus the root
  // reach the limit exactly. The groups are siblings, so the refusal after adding one more comes
  // from the count and not from depth, although the message is the same.
  for (std::size_t i = 1; i < kMaxSvgElements; ++i) many += "<g/>";
  EXPECT_EQ(verdict(svg(many)), "ok");
  EXPECT_EQ(verdict(svg(many + "<g/>")), "SVG 图层过多或嵌套过深");
}

TEST(SvgValidator, FilterRegionAndCost) {
  // The attributes are inserted as written, so a case can set the region and its units together.
  const auto filtered = [](const std::string& filter_attributes, int uses) {
    std::string body = "<defs><filter id=\"f\" " + filter_attributes + "><feGaussianBlur stdDeviation=\"1\"/></filter></defs>";
    for (int i = 0; i < uses; ++i) body += R"~(<rect filter="url(#f)"/>)~";
    return svg(body);
  };
  // Without filterUnits a plain 5 means five times the bounding box, above the allowed 4. With
  // userSpaceOnUse the same 5 is five user units and passes. 400% is exactly 4 times, so the bound
  // itself is allowed.
  expect_cases({
      {filtered(R"~(width="5")~", 1), "SVG objectBoundingBox 滤镜区域最多为原图的 4 倍，请使用百分比或正确的 userSpaceOnUse"},
      {filtered(R"~(width="5" filterUnits="userSpaceOnUse")~", 1), "ok"},
      {filtered(R"~(width="400%")~", 1), "ok"},
  });
  // Root area 100 * 100, one primitive: each use costs 1.44 * 10,000 by
  // default; a 400 % square region costs 16 * 10,000 per use.
  const std::string big = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8000 4000">)~";
  // At 46,080,000 a use, two stay below the 128,000,000 ceiling and the third crosses it, with
  // only a single filter step. Size and repetition alone can use up the budget.
  const auto big_filtered = [&](int uses) {
    std::string body = R"~(<defs><filter id="f" width="100%" height="100%"><feFlood/></filter></defs>)~";
    for (int i = 0; i < uses; ++i) body += R"~(<rect filter="url(#f)"/>)~";
    return big + body + "</svg>";
  };
  // Factor stays 1.44 (the default is the larger), area 32,000,000: 2 uses
  // cost 92,160,000, 3 uses 138,240,000.
  EXPECT_EQ(verdict(big_filtered(2)), "ok");
  EXPECT_EQ(verdict(big_filtered(3)),
            "SVG 滤镜渲染成本超出预算；请缩小滤镜区域或减少重复滤镜，不能静默删除原设计");
  // Exactly at the ceiling passes, above it is refused.
  const auto wide = [](int uses) {
    std::string body = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8000 2000">)~"
                       R"~(<defs><filter id="f" width="200%" height="200%"><feFlood/></filter></defs>)~";
    for (int i = 0; i < uses; ++i) body += R"~(<rect filter="url(#f)"/>)~";
    return body + "</svg>";
  };
  const std::string at_ceiling = wide(2);
  EXPECT_EQ(verdict(at_ceiling), "ok");  // 2 * 1 * 4 * 16,000,000 = 128,000,000
  EXPECT_EQ(verdict(wide(3)), "SVG 滤镜渲染成本超出预算；请缩小滤镜区域或减少重复滤镜，不能静默删除原设计");
}

TEST(SvgVocabulary, BuiltInListsReadInFull) {
  // Loads the embedded text anew instead of using the shared svg_vocabulary(), so a fault in the
  // lists shows up here with the loader's own message.
  auto loaded = load_svg_vocabulary(svg_vocabulary_json);
  ASSERT_TRUE(loaded) << loaded.error();
  // The totals are pinned on purpose to the lists as they stand: adding or removing a name has to
  // be matched here. The first and last entries show that the lists keep their order.
  EXPECT_EQ(loaded->tags.size(), 35u);
  EXPECT_EQ(loaded->attributes.size(), 102u);
  EXPECT_EQ(loaded->tags.front(), "svg");
  EXPECT_EQ(loaded->attributes.back(), "version");
  EXPECT_TRUE(svg_vocabulary().allows_tag("feMorphology"));
  EXPECT_FALSE(svg_vocabulary().allows_tag("use"));
  EXPECT_TRUE(svg_vocabulary().allows_attribute("xml:space"));
  EXPECT_FALSE(svg_vocabulary().allows_attribute("href"));
  // A vocabulary without its attributes list fails to load as a whole; it is not taken as one that
  // allows no attributes.
  EXPECT_FALSE(load_svg_vocabulary(R"~({"tags":["svg"]})~"));
}

}  // namespace
}  // namespace velmora::presentation::graphics
