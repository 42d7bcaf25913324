// The safe formula subset: what passes and its canonical form, what is refused and why.
#include <gtest/gtest.h>

#include "chat_files/formula_checker.hpp"

namespace velmora::chat_files {
namespace {

// Runs check_formula over one table of formulas that must pass and one of formulas that must fail,
// comparing the exact canonical text or the exact reason, then tests the limit on the canonical
// text by itself. Every call gets these same three sheet names, and a sheet reference has to match
// one of them, letter case aside. The name with an apostrophe is there so that doubled quotes
// inside quoted sheet names are exercised too.
const std::vector<std::string> kSheets{"Summary", "Sheet2", "It's"};

TEST(CheckFormula, CanonicalForms) {
  struct Case {
    std::string formula;
    std::string canonical;
  };
  // Spaces go, functions, columns and booleans become upper case, and a sheet takes the workbook's
  // own spelling in quotes: 'it''S'!a1 becomes 'It''s'!A1. Numbers stay as typed, so 5. keeps its
  // dot.
  const Case cases[] = {
      {"=SUM(A1:B3)", "SUM(A1:B3)"},
      {"= sum( a1 : b3 ) ", "SUM(A1:B3)"},
      {"Sheet2!a1", "'Sheet2'!A1"},
      {"'sheet2'!A1", "'Sheet2'!A1"},
      {"'It''s'!A1", "'It''s'!A1"},
      {"'it''S'!a1", "'It''s'!A1"},
      {"SUMIF((A1:A9),\">0\")", "SUMIF((A1:A9),\">0\")"},
      {"PI()", "PI()"},
      {"TRUE()", "TRUE()"},
      {"true + False", "TRUE+FALSE"},
      {"$A$1+xfd1048576+a$1", "$A$1+XFD1048576+A$1"},
      {"1e3+.5+5.", "1e3+.5+5."},
      {"A1 & B1", "A1&B1"},
      {"\"a\"\"b\"", "\"a\"\"b\""},
      {"-A1%", "-A1%"},
      {std::string(64, '(') + "1" + std::string(64, ')'), std::string(64, '(') + "1" + std::string(64, ')')},
      {"\"" + std::string(255, 'x') + "\"", "\"" + std::string(255, 'x') + "\""},
  };
  for (const auto& c : cases) {
    const auto checked = check_formula(c.formula, kSheets);
    ASSERT_TRUE(checked) << c.formula << ": " << checked.error();
    EXPECT_EQ(*checked, c.canonical);
  }
}

TEST(CheckFormula, Refusals) {
  struct Case {
    std::string formula;
    std::string reason;
  };
  // Several rows sit one step past a passing case above: XFE1 and A1048577 after XFD1048576, 65
  // parentheses after 64, 256 characters after 255. The literal with two emoji is only 254 code
  // points but 256 UTF-16 units, so counting code points would wrongly let it through.
  const Case cases[] = {
      {"VLOOKUP(A1,B1:C9,2)", "不支持的公式函数：VLOOKUP"},
      {"[Book1]Sheet1!A1", "需要数值、文本、A1 引用或受支持的函数"},
      {"'[Book1]Sheet1'!A1", "仅支持安全的本工作簿工作表名称，禁止外部或 DDE 引用"},
      {"'C:\\x\\[b.xlsx]S'!A1", "仅支持安全的本工作簿工作表名称，禁止外部或 DDE 引用"},
      {"cmd|'/c x'!A1", "无效的 A1 引用或不支持的名称：cmd"},
      {"Other!A1", "引用的工作表不在本工作簿中：Other"},
      {"SUMIF(1,\">0\")", "SUMIF 的第 1 个参数必须是单元格或区域引用"},
      {"SUMIF(A1:A9,\">0\",-B1:B9)", "SUMIF 的第 3 个参数必须是单元格或区域引用"},
      {"PI(1)", "PI 的参数过多"},
      {"SUM()", "SUM 的参数不足"},
      {"IF(1,2,3,4)", "IF 的参数过多"},
      {std::string(65, '(') + "1" + std::string(65, ')'), "公式嵌套过深"},
      {"\"" + std::string(256, 'x') + "\"", "单个公式文本常量不能超过 255 个字符"},
      {"\"" + std::string(252, 'x') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80" + "\"", "单个公式文本常量不能超过 255 个字符"},
      {"A0", "无效的 A1 引用或不支持的名称：A0"},
      {"A01", "无效的 A1 引用或不支持的名称：A01"},
      {"XFE1", "无效的 A1 引用或不支持的名称：XFE1"},
      {"A1048577", "无效的 A1 引用或不支持的名称：A1048577"},
      {"AAAA1", "无效的 A1 引用或不支持的名称：AAAA1"},
      {"A", "无效的 A1 引用或不支持的名称：A"},
      {"$", "无效的 A1 引用或不支持的名称：$"},
      {"1e", "公式中的数值无效"},
      {"1e999", "公式中的数值无效"},
      {".", "公式中的数值无效"},
      {"A1 B1", "存在多余或不支持的公式语法（不能使用外部引用、DDE 或名称）"},
      {"=", "需要数值、文本、A1 引用或受支持的函数"},
      {"", "需要数值、文本、A1 引用或受支持的函数"},
      {"==A1", "需要数值、文本、A1 引用或受支持的函数"},
      {"#N/A", "需要数值、文本、A1 引用或受支持的函数"},
      {"{1,2}", "需要数值、文本、A1 引用或受支持的函数"},
      {"A1_x0041_", "公式不支持控制字符或 OOXML 转义序列"},
      {"A1\x01", "公式不支持控制字符或 OOXML 转义序列"},
      {"\"ab", "公式中的引号未闭合"},
      {"SUM(A1", "公式中缺少 )"},
      {std::string(8193, '1'), "公式不能超过 8192 个字符"},
  };
  for (const auto& c : cases) {
    const auto checked = check_formula(c.formula, kSheets);
    // The message is evaluated only when the assertion fails, so *checked is read only when there
    // is a value.
    ASSERT_FALSE(checked) << c.formula.substr(0, 80) << " passed as " << *checked;
    EXPECT_EQ(checked.error(), c.reason) << c.formula.substr(0, 80);
  }
}

TEST(CheckFormula, CanonicalFormMayNotOutgrowTheLimit) {
  // 8192 units as written; quoting the sheet name adds two more.
  std::string formula = "Sheet2!A1";
  while (formula.size() + 10 <= 8192) formula += "+Sheet2!A1";
  // The loop stops at 8189 characters, and three spaces bring the input to exactly 8192. That
  // still passes the input limit, so the refusal can only concern the longer canonical text.
  formula += std::string(8192 - formula.size(), ' ');
  const auto checked = check_formula(formula, kSheets);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "补全工作表引用后的公式过长");
}

}  // namespace
}  // namespace velmora::chat_files
