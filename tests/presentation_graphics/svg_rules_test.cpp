// Attribute value rules, number lists and resource references, each through
// the whole check so that the message a document gets is what is pinned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/graphics/svg_attribute_rules.hpp"
#include "presentation/graphics/svg_numbers.hpp"
#include "presentation/graphics/svg_validator.hpp"

namespace velmora::presentation::graphics {
namespace {

// Pins the number parser, the per-attribute value rules and the handling of url(#id) references,
// down to the exact message. Number, filter-value and paint-order cases call their functions
// directly, with apply_rule running one table row. Reference cases need a whole document, since a
// target may stand anywhere in it, so check_document wraps a body in a 100 by 100 root and runs
// the full validator. Limits are mostly tested as a pair: the last value that passes and the first
// that does not.
std::string check_document(const std::string& body) {
  auto checked = validate_svg_document(R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">)~" + body +
                                       "</svg>");
  return checked ? "ok" : checked.error();
}

// Filled by position, so the order of the fields matters to every row of the table.
struct RuleCase {
  std::string attribute;
  // Decides which rule applies: an empty stdDeviation is refused on feGaussianBlur but passes on
  // rect, where no filter rule covers it.
  std::string element;
  std::string value;
  std::string expected;  // "ok" or the message
};

// Doesn't read expected, which is why the coefficient cases below can leave it empty.
std::string apply_rule(const RuleCase& c) {
  auto checked = check_svg_attribute_value(c.attribute, c.element, c.value);
  return checked ? "ok" : checked.error();
}

TEST(SvgNumbers, PiecesAndSeparators) {
  // Commas, tabs, spaces and the ideographic space U+3000 all separate, and a run of them counts
  // as one separator, so "1,,2" has no empty item. -3.5e1 reads as -35 and +.5 as 0.5.
  EXPECT_EQ(svg_number_tokens(" 1,,2\t-3.5e1 \u3000+.5 "), (std::vector<double>{1, 2, -35, 0.5}));
  EXPECT_EQ(svg_number_tokens("1. 2e+2"), (std::vector<double>{1, 200}));
  // No text is an empty list here, not an error. parse_svg_number_list refuses it below, with the
  // budget message and not the one for bad numbers.
  EXPECT_EQ(svg_number_tokens(""), std::vector<double>{});
  // A piece must be a number from end to end. "1..2" is not split into "1." and ".2", and "1%"
  // fails because percent signs are no part of this grammar.
  for (const char* bad : {".", "1e", "e5", "1..2", "0x10", "1 a", "--1", "1%"}) {
    EXPECT_FALSE(svg_number_tokens(bad)) << bad;
  }
  // The words parse, and the limits refuse them.
  EXPECT_TRUE(svg_number_tokens("-Infinity NaN inf"));
  EXPECT_EQ(parse_svg_number_list("nan", 10, false).error(), kSvgOverBudgetText);
  // 1e400 is beyond the range of a double and is refused like infinity, while 1e-400 in the next
  // line shrinks to 0 and is accepted.
  EXPECT_EQ(parse_svg_number_list("1e400", 10, false).error(), kSvgOverBudgetText);
  EXPECT_EQ(parse_svg_number_list("1e-400", 10, true).value(), std::vector<double>{0});
  EXPECT_EQ(parse_svg_number_list("-0", 10, true).value().size(), 1u);
  EXPECT_EQ(parse_svg_number_list("", 10, false).error(), kSvgOverBudgetText);
  EXPECT_EQ(parse_svg_number_list("abc", 10, false).error(), kSvgNotANumberText);
}

TEST(SvgAttributeRules, FilterValueTable) {
  const std::string budget(kSvgOverBudgetText);
  const std::string region = "SVG 滤镜区域尺寸无效";
  // The rows come in groups by attribute. Several show that a rule depends on the element: "1 2"
  // for x fails on filter but passes on rect, and "table" is a type for feFuncA but not for
  // feColorMatrix. They also separate the messages: a width of 0 is a region fault while -5 is
  // over budget, and three blur values fail on their number before any budget. Names and keywords
  // are case-sensitive, so "Multiply" and "userspaceonuse" are refused.
  const std::vector<RuleCase> cases = {
      {"stdDeviation", "feGaussianBlur", "2", "ok"},
      {"stdDeviation", "feGaussianBlur", "2,3", "ok"},
      {"stdDeviation", "feGaussianBlur", "2 3 4", "SVG 模糊或形态学参数最多两项"},
      {"stdDeviation", "feGaussianBlur", "-1", budget},
      {"stdDeviation", "feGaussianBlur", "33", budget},
      {"stdDeviation", "feGaussianBlur", "nan", budget},
      {"stdDeviation", "feGaussianBlur", "abc", std::string(kSvgNotANumberText)},
      {"stdDeviation", "feGaussianBlur", "", budget},
      {"stdDeviation", "rect", "", "ok"},
      {"x", "filter", "-10%", "ok"},
      {"x", "filter", "401%", budget},
      {"x", "filter", "16385", budget},
      {"x", "filter", "16384", "ok"},
      {"x", "filter", "1 2", region},
      {"x", "filter", "%%", budget},
      {"x", "rect", "1 2", "ok"},
      {"width", "feFlood", "0", region},
      {"width", "feFlood", "-5", budget},
      {"dx", "feOffset", "1 2", std::string(kSvgNotANumberText)},
      {"dx", "feOffset", "256", "ok"},
      {"dx", "filter", "1 2", "ok"},
      {"values", "feColorMatrix", "1000.5", budget},
      {"in", "feBlend", "SourceGraphic", "ok"},
      {"in", "feBlend", "a b", "SVG 滤镜输入或结果名称无效"},
      {"in", "feBlend", "a.b", "SVG 滤镜输入或结果名称无效"},
      {"result", "feBlend", "", "ok"},
      {"result", "feBlend", std::string(101, 'a'), "SVG 滤镜输入或结果名称无效"},
      {"mode", "feBlend", "Multiply", "SVG mode 的值不受支持"},
      {"mode", "feComposite", "Multiply", "ok"},
      {"type", "feFuncA", "table", "ok"},
      {"type", "feColorMatrix", "table", "SVG type 的值不受支持"},
      {"operator", "feMorphology", "dilate", "ok"},
      {"operator", "feMorphology", "over", "SVG operator 的值不受支持"},
      {"color-interpolation-filters", "g", "linearRGB", "ok"},
      {"color-interpolation-filters", "g", "linearrgb", "SVG color-interpolation-filters 的值不受支持"},
      {"vector-effect", "path", "non-scaling-stroke", "ok"},
      {"filterUnits", "filter", "userspaceonuse", "SVG filterUnits 的值不受支持"},
  };
  for (const RuleCase& c : cases) EXPECT_EQ(apply_rule(c), c.expected) << c.attribute << " on " << c.element << " = " << c.value;

  std::string values;
  // Builds exactly 256 coefficients. The trailing space adds no item, so appending "1" makes 257,
  // the first count refused.
  for (int i = 0; i < 256; ++i) values += "1 ";
  EXPECT_EQ(apply_rule({"values", "feColorMatrix", values, ""}), "ok");
  EXPECT_EQ(apply_rule({"values", "feColorMatrix", values + "1", ""}), "SVG 滤镜系数过多");
}

TEST(SvgAttributeRules, PaintOrder) {
  // Any subset in any order is valid, so "stroke" alone passes; extra spaces and tabs around the
  // words don't matter.
  for (const char* good : {"normal", "stroke", "stroke fill", "markers stroke fill", " fill\tstroke "}) {
    EXPECT_TRUE(is_valid_paint_order(good)) << good;
  }
  // Covers a repeated word, normal combined with another word, a capital letter, and text with no
  // words at all.
  for (const char* bad : {"fill fill", "normal stroke", "Fill", "fill stroke markers fill", "", "  "}) {
    EXPECT_FALSE(is_valid_paint_order(bad)) << bad;
  }
  const std::vector<std::string_view> empty;
  // The token helper only looks for unknown words, so an empty list has none. Refusing empty text,
  // as above, is the business of is_valid_paint_order.
  EXPECT_FALSE(has_invalid_paint_order_token(empty));
  const std::vector<std::string_view> with_capital = {"fill", "Stroke"};
  EXPECT_TRUE(has_invalid_paint_order_token(with_capital));
}

TEST(SvgReferences, FormOfTheReference) {
  const std::string gradient = R"~(<defs><linearGradient id="g"/></defs>)~";
  // The gradient is placed after the rect, so each passing case is a forward reference as well.
  const auto fill = [&](const std::string& value) { return check_document(R"~(<rect fill=")~" + value + R"~("/>)~" + gradient); };
  EXPECT_EQ(fill("url(#g)"), "ok");
  EXPECT_EQ(fill("url( #g )"), "ok");
  // The quotes arrive as entities and are decoded before the reference is parsed, so either quote
  // style works as long as both ends match.
  EXPECT_EQ(fill("url(&quot;#g&quot;)"), "ok");
  EXPECT_EQ(fill("url('#g')"), "ok");
  EXPECT_EQ(fill("url(&quot;#g')"), "SVG 引用格式无效");
  EXPECT_EQ(fill("url(#)"), "SVG 引用无效");
  // Without the leading # the value counts as an external address, even if it names an id that
  // exists in this document.
  EXPECT_EQ(fill("url(g)"), "SVG 只允许本文件资源引用，不能访问外部地址");
  EXPECT_EQ(fill("url(other.svg#g)"), "SVG 只允许本文件资源引用，不能访问外部地址");
  EXPECT_EQ(fill("url()"), "SVG 只允许本文件资源引用，不能访问外部地址");
  EXPECT_EQ(fill("URL(#g)"), "SVG 只允许 url(#本文件id) 引用");
  EXPECT_EQ(fill("url(#g) red"), "SVG 只允许 url(#本文件id) 引用");
  EXPECT_EQ(fill("url(#missing)"), "SVG 引用了不存在的 id");
  EXPECT_EQ(check_document(R"~(<rect stroke-width="url(#g)"/>)~"), "SVG 此属性不允许资源引用");
  EXPECT_EQ(check_document(R"~(<text font-family="url(#g)">t</text>)~"), "SVG 此属性不允许资源引用");
  // Forward references resolve; the target must suit the attribute.
  EXPECT_EQ(check_document(R"~(<rect fill="url(#g)"/><rect id="g"/>)~"), "SVG 参数或结构不符合安全静态矢量格式");
  EXPECT_EQ(check_document(R"~(<rect clip-path="url(#c)"/><clipPath id="c"/>)~"), "ok");
}

TEST(SvgReferences, Budgets) {
  std::string body = R"~(<defs><linearGradient id="g"/></defs>)~";
  // Every rect points at the same gradient, so it is uses that are counted, not distinct targets.
  for (int i = 0; i < 4096; ++i) body += R"~(<rect fill="url(#g)"/>)~";
  EXPECT_EQ(check_document(body), "ok");
  EXPECT_EQ(check_document(body + R"~(<rect fill="url(#g)"/>)~"), "SVG 资源引用超出预算");

  std::string filters = R"~(<defs><filter id="f" width="100%" height="100%"><feFlood/></filter></defs>)~";
  // The small root keeps the rendering cost low: 64 uses at 1.44 * 10,000 come to 921,600. Only
  // the number of filter uses can refuse the 65th.
  for (int i = 0; i < 64; ++i) filters += R"~(<rect filter="url(#f)"/>)~";
  EXPECT_EQ(check_document(filters), "ok");
  EXPECT_EQ(check_document(filters + R"~(<rect filter="url(#f)"/>)~"), "SVG 滤镜实例超过 64 个");
}

TEST(SvgReferences, CyclesAreRefused) {
  // The reference sits on a child of the mask, not on the mask itself, so a cycle is only seen by
  // following containment as well as references.
  EXPECT_EQ(check_document(R"~(<mask id="m"><rect mask="url(#m)"/></mask>)~"), "SVG 禁止循环资源引用");
  EXPECT_EQ(check_document(R"~(<clipPath id="c"><rect clip-path="url(#c)"/></clipPath>)~"), "SVG 禁止循环资源引用");
}

// A chain of 40 masks, each holding a shape masked by the next one: 80
// elements below the root. Walked from the root (the lowest index, where
// every run now starts) the chain is measured whole and refused. A walk that
// began at the twentieth mask would finish the second half first and then
// measure only the first half from the root, letting the same document
// through; the start used to depend on hash-table order.
TEST(SvgReferences, LongChainsAreRefusedOnEveryRun) {
  std::string body;
  for (int i = 1; i <= 40; ++i) {
    body += "<mask id=\"m" + std::to_string(i) + "\"><rect";
    // The last mask refers to nothing, so the chain ends instead of closing into a cycle, which
    // would be refused with another message. The masks stand side by side, so plain nesting depth
    // stays small too.
    if (i < 40) body += " mask=\"url(#m" + std::to_string(i + 1) + ")\"";
    body += "/></mask>";
  }
  for (int run = 0; run < 3; ++run) EXPECT_EQ(check_document(body), "SVG 资源引用链过深");
  // A short chain passes.
  EXPECT_EQ(check_document(R"~(<mask id="a"><rect mask="url(#b)"/></mask><mask id="b"><rect/></mask>)~"), "ok");
}

}  // namespace
}  // namespace velmora::presentation::graphics
