/*
 * Builds an XLSX package in two stages. prepare_xlsx_workbook checks the limits, settles the sheet
 * names and renders the worksheets as XML strings; write_xlsx_package then adds the surrounding
 * parts and sends them all to the zip writer. Names come before rendering because formulas are
 * checked against the complete list of final names. The parts refer to one another by sheet
 * position, so sheet n must keep the same number in the content types, the workbook, its
 * relationships and the part's file name.
 */
#include "chat_files/xlsx_writer.hpp"

#include <algorithm>

#include "chat_files/formula_checker.hpp"
#include "core/control_characters.hpp"
#include "core/utf16.hpp"
#include "chat_files/package_parts.hpp"
#include "chat_files/xml_text.hpp"
#include "chat_files/text_format.hpp"
#include "core/utf8.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "library/item_fields.hpp"

namespace velmora::chat_files {
namespace {

constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kSheetNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Excel's own limit for a sheet name, counted in UTF-16 code units rather than bytes or scalars.
constexpr std::size_t kMaxSheetNameUnits = 31;
// Lower bound for the width of a used column; longer contents can only widen it.
constexpr unsigned kStartWidth = 10;

// Covers the characters Excel refuses in sheet names, and U+FFFE and U+FFFF, which XML 1.0 cannot
// carry.
bool is_sheet_name_forbidden(char32_t c) {
  return core::is_control_character(c) || c == '*' || c == '/' || c == ':' || c == '?' || c == '[' ||
         c == '\\' || c == ']' || c == 0xFFFE || c == 0xFFFF;
}

// Replaces forbidden characters, cuts to length, then trims, so that white space or an apostrophe
// exposed by the cut goes too. `position` is 1-based and serves only the fallback name.
std::string clean_sheet_name(std::string_view requested, std::size_t position) {
  std::string cleaned;
  std::size_t taken = 0;
  // A scalar takes at least one UTF-16 unit, so nothing past the 31st can survive and a very long
  // name is not decoded to its end.
  for (std::size_t i = 0; i < requested.size() && taken < kMaxSheetNameUnits; ++taken) {
    char32_t c = 0;
    const std::size_t length = core::decode_scalar_lossy(requested, i, c);
    cleaned += is_sheet_name_forbidden(c) ? std::string_view("_") : requested.substr(i, length);
    i += length;
  }
  // The loop counted scalars, but those above U+FFFF take two units: 31 of them make 62, so a
  // second cut by units is needed.
  std::string_view name = core::truncate_to_utf16_units(cleaned, kMaxSheetNameUnits);
  // White space and apostrophes, repeatedly from both ends.
  while (true) {
    // Removing one kind can expose the other: " ' Q1 ' " becomes " Q1 " in the first pass and "Q1"
    // in the second, and the third finds nothing to remove and ends the loop.
    const std::string_view before = name;
    name = core::trim_unicode(name);
    while (name.starts_with('\'')) name.remove_prefix(1);
    while (name.ends_with('\'')) name.remove_suffix(1);
    if (name == before) break;
  }
  // Reached by an empty name or one of nothing but white space and apostrophes. A name of
  // forbidden characters does not get here: "/" has become "_".
  if (name.empty()) return "Sheet" + std::to_string(position);
  return std::string(name);
}

std::size_t char_count(std::string_view text) { return core::count_scalars(text); }

// One rendered cell and its estimated width in characters, before render_worksheet clamps and pads
// it.
struct CellOut {
  std::string xml;
  std::size_t width = 0;
};

// `kind` must agree with the JSON type held in `value`, because the cases read it as that type
// without testing. Only a formula can fail here; its message carries the final sheet name and the
// cell reference.
core::Result<CellOut> render_cell(const ChatSpreadsheetCell& cell, const std::string& reference, bool header,
                                  const std::vector<std::string>& sheet_names, const std::string& sheet_name) {
  std::string head = "<c r=\"" + reference + "\"";
  // Index 1 is the second entry of cellXfs in styles_part, the bold one.
  if (header) head += " s=\"1\"";
  switch (cell.kind) {
    case CellKind::Empty:
      // An empty cell is still written, so that one in the header row keeps its style.
      return CellOut{head + "/>", 0};
    case CellKind::Boolean:
      return CellOut{head + " t=\"b\"><v>" + (cell.value.get<bool>() ? "1" : "0") + "</v></c>", 5};
    case CellKind::Number: {
      // The JSON text doubles as the cell value and, by its length, as the width estimate.
      const std::string text = core::write_json(cell.value);
      return CellOut{head + "><v>" + text + "</v></c>", text.size()};
    }
    case CellKind::Text: {
      // The cut comes before escaping, so it cannot split an entity, and the characters that
      // escaping adds do not count towards the limit.
      const std::string_view cut = core::take_scalars(cell.value.get_ref<const std::string&>(), kMaxTextCellChars);
      return CellOut{head + " t=\"inlineStr\"><is><t xml:space=\"preserve\">" + escape_xml_text(cut) + "</t></is></c>",
                     std::min<std::size_t>(char_count(cut), 40)};
    }
    case CellKind::Formula: {
      // What goes into the sheet is the text the checker returns, not the request's own.
      auto formula = check_formula(cell.value.get_ref<const std::string&>(), sheet_names);
      if (!formula) return core::fail(format_text("Excel {}!{} 公式无效：{}", sheet_name, reference, formula.error()));
      // No value is stored beside the formula, so its result's length is unknown and the width is
      // a fixed 14.
      return CellOut{head + "><f>" + escape_xml_text(*formula) + "</f></c>", 14};
    }
  }
  // Reached only if `kind` holds a value outside the enumeration.
  return CellOut{};
}

// The part names listed here must match those write_xlsx_package uses, since a package reader
// finds a part's type by its name.
std::string content_types(std::size_t sheet_count) {
  std::string xml(kXmlDeclaration);
  xml += R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
         R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
  for (std::size_t n = 1; n <= sheet_count; ++n) {
    xml += format_text(R"(<Override PartName="/xl/worksheets/sheet{}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)", n);
  }
  xml += R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
         R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
         "</Types>";
  return xml;
}

// These targets are relative to the package root, unlike those in workbook_relationships, which
// are relative to the xl folder.
std::string xlsx_package_relationships() {
  return std::string(kXmlDeclaration) +
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
         R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
         R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)"
         "</Relationships>";
}

// Takes the final names. Sheet n gets sheetId n and the relationship rIdn, which
// workbook_relationships must define for the same worksheet.
std::string workbook_part(const std::vector<std::string>& names) {
  std::string xml(kXmlDeclaration);
  xml += format_text(R"(<workbook xmlns="{}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)",
                     kSheetNamespace);
  for (std::size_t n = 1; n <= names.size(); ++n) {
    xml += format_text(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)", escape_xml_text(names[n - 1]), n, n);
  }
  // Formula cells are stored without results, so the workbook asks for a full calculation when it
  // is opened.
  xml += R"(</sheets><calcPr calcId="0" calcMode="auto" fullCalcOnLoad="1" forceFullCalc="1"/></workbook>)";
  return xml;
}

// The style sheet's id is a word instead of a number, so it cannot collide with a sheet's rIdn
// however many sheets there are.
std::string workbook_relationships(std::size_t sheet_count) {
  std::string xml(kXmlDeclaration);
  xml += R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (std::size_t n = 1; n <= sheet_count; ++n) {
    xml += format_text(R"(<Relationship Id="rId{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet{}.xml"/>)", n, n);
  }
  xml += R"(<Relationship Id="rIdStyles" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
  return xml;
}

// Cells and formats refer to these entries by index: format 0 is plain, and format 1 uses font 1,
// the bold one. Inserting an entry before them would change the look of existing cells. Excel
// reserves the first two fills, so both are present although the formats use only fill 0.
std::string styles_part() {
  return std::string(kXmlDeclaration) + "<styleSheet xmlns=\"" + std::string(kSheetNamespace) + "\">" +
         R"(<fonts count="2"><font><sz val="11"/><name val="Aptos"/><family val="2"/></font>)"
         R"(<font><b/><sz val="11"/><name val="Aptos"/><family val="2"/></font></fonts>)"
         R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
         R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
         R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
         R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
         R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>)"
         R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";
}

std::string core_properties(std::int64_t now_millis) {
  return std::string(kXmlDeclaration) +
         R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
         R"(<dc:creator>Velmora AI</dc:creator><dcterms:created xsi:type="dcterms:W3CDTF">)" +
         rfc3339_utc(now_millis) + "</dcterms:created></cp:coreProperties>";
}

std::string xlsx_app_properties() {
  return std::string(kXmlDeclaration) +
         R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"><Application>Velmora</Application></Properties>)";
}

}  // namespace

// Base 26 without a zero digit, hence the subtraction before both the remainder and the division.
// For 28, the first step gives B and leaves 1, the second puts A in front and leaves 0: "AB". 52
// gives "AZ", and 0 gives an empty string.
std::string column_letters(std::size_t column) {
  std::string letters;
  while (column > 0) {
    const std::size_t digit = (column - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + digit));
    column = (column - 1) / 26;
  }
  return letters;
}

// Returns one name per request, in the same order. Excel compares sheet names without regard to
// case, so uniqueness is judged on lower-cased copies: "Data", "data", "DATA" become "Data", "data
// (2)", "DATA (3)".
std::vector<std::string> make_sheet_names(const std::vector<std::string>& requested) {
  std::vector<std::string> names;
  std::vector<std::string> lowered;
  for (std::size_t i = 0; i < requested.size(); ++i) {
    const std::string base = clean_sheet_name(requested[i], i + 1);
    std::string candidate = base;
    const auto taken = [&](const std::string& name) {
      return std::ranges::find(lowered, library::unicode_lower(name)) != lowered.end();
    };
    // Ends because the candidates differ for every n while the list of taken names is finite.
    for (std::size_t n = 2; taken(candidate); ++n) {
      const std::string suffix = " (" + std::to_string(n) + ")";
      // Starts from `base` each time, so suffixes do not pile up. The suffix is ASCII, so its byte
      // size equals its UTF-16 units: " (2)" leaves 27 units for the base.
      candidate = std::string(core::truncate_to_utf16_units(base, kMaxSheetNameUnits - suffix.size())) + suffix;
    }
    lowered.push_back(library::unicode_lower(candidate));
    names.push_back(std::move(candidate));
  }
  return names;
}

// The first row is treated as the header. `final_name` serves error messages, while `sheet_names`
// is what formulas are checked against.
core::Result<std::string> render_worksheet(const ChatSpreadsheetSheet& sheet, const std::string& final_name,
                                           const std::vector<std::string>& sheet_names) {
  std::size_t columns = 0;
  // Rows may differ in length; the widest one sets the column count, and shorter rows are not
  // padded.
  for (const auto& row : sheet.rows) columns = std::max(columns, row.size());
  const std::size_t rows = sheet.rows.size();
  std::vector<std::size_t> widths(columns, kStartWidth);
  // The rows are collected apart from the rest because the cols element must stand before
  // sheetData, yet its widths are known only once all cells are rendered.
  std::string data = "<sheetData>";
  for (std::size_t r = 0; r < rows; ++r) {
    data += format_text("<row r=\"{}\">", r + 1);
    for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
      const std::string reference = column_letters(c + 1) + std::to_string(r + 1);
      auto cell = render_cell(sheet.rows[r][c], reference, r == 0, sheet_names, final_name);
      VELMORA_TRY(cell);
      data += cell->xml;
      // The estimate is held between 4 and 40, plus 2 for padding: 25 characters give 27, 100 give
      // 42, and 3 give 6, which leaves the starting width of 10 in place.
      widths[c] = std::max(widths[c], std::min<std::size_t>(std::max<std::size_t>(cell->width, 4), 40) + 2);
    }
    data += "</row>";
  }
  data += "</sheetData>";

  std::string xml(kXmlDeclaration);
  xml += "<worksheet xmlns=\"" + std::string(kSheetNamespace) + "\">";
  // Freezing the header needs at least one row below it, since A2 becomes the first cell of the
  // lower pane.
  xml += rows >= 2 ? R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)"
                   : R"(<sheetViews><sheetView workbookViewId="0"/></sheetViews>)";
  // The format does not allow an empty cols element, so a sheet without cells leaves it out.
  if (columns > 0) {
    xml += "<cols>";
    for (std::size_t c = 1; c <= columns; ++c) {
      xml += format_text(R"(<col min="{}" max="{}" width="{}" customWidth="1"/>)", c, c, widths[c - 1]);
    }
    xml += "</cols>";
  }
  xml += data;
  // Covers the header and all data: three columns and five rows give A1:C5. The format requires
  // this element after sheetData.
  if (rows >= 2 && columns > 0) xml += format_text(R"(<autoFilter ref="A1:{}{}"/>)", column_letters(columns), rows);
  xml += "</worksheet>";
  return xml;
}

// The cheap limit checks run over all sheets before any rendering. The row limit applies to the
// sheets together, the cell limit to a single row, and a count equal to its limit passes.
core::Result<XlsxWorkbook> prepare_xlsx_workbook(const std::vector<ChatSpreadsheetSheet>& sheets) {
  if (sheets.empty()) return core::fail("Excel 文件至少需要一个工作表");
  if (sheets.size() > kMaxSheets) return core::fail(format_text("Excel 文件最多支持 {} 个工作表", kMaxSheets));
  std::size_t total_rows = 0;
  for (const auto& sheet : sheets) total_rows += sheet.rows.size();
  if (total_rows > kMaxTotalRows) return core::fail(format_text("Excel 文件合计最多支持 {} 行", kMaxTotalRows));
  for (const auto& sheet : sheets) {
    for (const auto& row : sheet.rows) {
      if (row.size() > kMaxRowCells) return core::fail(format_text("Excel 文件每行最多支持 {} 列", kMaxRowCells));
    }
  }
  std::vector<std::string> requested;
  for (const auto& sheet : sheets) requested.push_back(sheet.name);
  // All names are settled at once, so a formula in the first sheet can refer to the last.
  XlsxWorkbook workbook{make_sheet_names(requested), {}};
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    auto worksheet = render_worksheet(sheets[i], workbook.sheet_names[i], workbook.sheet_names);
    VELMORA_TRY(worksheet);
    workbook.worksheets.push_back(std::move(*worksheet));
  }
  return workbook;
}

// `workbook` must have as many names as worksheets, as prepare_xlsx_workbook produces: the count
// is taken from the worksheets, but the workbook part lists the names. After a failure the sink
// may already hold earlier parts, so its contents are not a usable package.
core::Result<void> write_xlsx_package(const XlsxWorkbook& workbook, archive::ByteSink& sink,
                                      std::int64_t now_millis) {
  archive::ZipWriter zip(sink);
  const auto modified = package_time(now_millis);
  const std::size_t count = workbook.worksheets.size();
  std::vector<std::pair<std::string, std::string>> parts{
      {"[Content_Types].xml", content_types(count)},
      {"_rels/.rels", xlsx_package_relationships()},
      {"xl/workbook.xml", workbook_part(workbook.sheet_names)},
      {"xl/_rels/workbook.xml.rels", workbook_relationships(count)},
      {"xl/styles.xml", styles_part()},
  };
  for (std::size_t n = 1; n <= count; ++n) {
    parts.emplace_back(format_text("xl/worksheets/sheet{}.xml", n), workbook.worksheets[n - 1]);
  }
  parts.emplace_back("docProps/core.xml", core_properties(now_millis));
  parts.emplace_back("docProps/app.xml", xlsx_app_properties());
  // Written in list order; the first part that fails ends the work.
  for (const auto& [name, xml] : parts) {
    auto written = write_package_part(zip, name, xml, modified);
    VELMORA_TRY(written);
  }
  // The archive is complete only after this call, which must follow the last part.
  if (auto finished = zip.finish(); !finished) return core::fail("完成 Excel 文件失败：" + finished.error());
  return {};
}

}  // namespace velmora::chat_files
