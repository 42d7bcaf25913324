/*
 * Reads the parts of an XLSX package and turns them into listed sheets, shared strings and cells.
 * XlsxWorkbook::open follows relationships from the package root to the workbook part, and from
 * there to the shared strings and the sheets; it loads the strings but not the cells. read_cells
 * later parses one sheet with WorksheetHandler, which needs those strings to resolve cell values.
 * Each kind of part has its own XmlHandler, which collects results in public members that are
 * taken after parsing. shift_shared_formula stands apart and rewrites formula text for another
 * cell.
 */
#include "attachments/office/xlsx_workbook.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include "attachments/office/office_package.hpp"
#include "attachments/office/spreadsheet_checks.hpp"
#include "attachments/office/xml_events.hpp"
#include "core/text.hpp"

namespace velmora::attachments::office {

namespace {

// A target marked external lies outside the package, so open skips it or refuses it instead of
// looking for a part.
struct Relationship {
  std::string type;
  std::string target;
  bool external = false;
};

// Compares the name as written, prefix included. The result is a view of the element's attribute,
// so handlers copy what they keep past the event.
std::optional<std::string_view> attribute(const XmlStart& element, std::string_view qualified) {
  for (const XmlAttribute& attr : element.attributes)
    if (attr.name.qualified == qualified) return attr.value;
  return std::nullopt;
}

class RelationshipsHandler final : public XmlHandler {
 public:
  core::Result<void> on_start(const XmlStart& element) override {
    if (element.name.local != "Relationship") return {};
    const auto id = attribute(element, "Id");
    const auto type = attribute(element, "Type");
    const auto target = attribute(element, "Target");
    if (!id || !type || !target) return core::fail("a relationship lacks Id, Type or Target");
    // A missing TargetMode compares unequal and so means internal. A repeated Id replaces the
    // earlier relationship.
    map[std::string(*id)] = {std::string(*type), std::string(*target), attribute(element, "TargetMode") == "External"};
    return {};
  }
  core::Result<void> on_end() override { return {}; }
  core::Result<void> on_text(std::string_view) override { return {}; }
  std::map<std::string, Relationship> map;
};

struct ListedSheet {
  std::string name;
  std::string relationship;
};

class WorkbookHandler final : public XmlHandler {
 public:
  core::Result<void> on_start(const XmlStart& element) override {
    // Looks at the parent, so it has to be computed before this element is pushed.
    const bool in_sheets = !stack_.empty() && stack_.back() == "sheets";
    stack_.emplace_back(element.name.local);
    if (!in_sheets || element.name.local != "sheet") return {};
    ListedSheet sheet;
    for (const XmlAttribute& attr : element.attributes) {
      if (attr.name.qualified == "name") sheet.name = attr.value;
      else if (attr.name.local == "id" && attr.name.ns.ends_with("relationships")) sheet.relationship = attr.value;
    }
    if (sheet.relationship.empty()) return core::fail("a sheet has no relationship id");
    sheets.push_back(std::move(sheet));
    return {};
  }
  core::Result<void> on_end() override {
    stack_.pop_back();
    return {};
  }
  core::Result<void> on_text(std::string_view) override { return {}; }
  std::vector<ListedSheet> sheets;

 private:
  std::vector<std::string> stack_;
};

// Text of <t> elements, leaving out phonetic runs (<rPh>).
class RichTextCollector {
 public:
  // A "t" counts only outside phonetic runs. An item with the text 漢字 and a phonetic run かんじ
  // yields 漢字 alone.
  void start(std::string_view local) {
    if (local == "rPh") ++phonetic_;
    in_text_ = local == "t" && phonetic_ == 0;
  }
  void end(std::string_view local) {
    if (local == "rPh") --phonetic_;
    // Any closing element ends the text, so white space between elements is not collected.
    in_text_ = false;
  }
  void text(std::string& out, std::string_view piece) const {
    if (in_text_) out.append(piece);
  }

 private:
  // Number of phonetic runs currently open.
  int phonetic_ = 0;
  bool in_text_ = false;
};

class SharedStringsHandler final : public XmlHandler {
 public:
  core::Result<void> on_start(const XmlStart& element) override {
    stack_.emplace_back(element.name.local);
    if (element.name.local == "si") {
      // Added at the start of the item, even if it turns out empty: cells refer to strings by
      // position, and a skipped item would shift the later ones.
      strings.emplace_back();
      in_item_ = true;
    } else if (in_item_) {
      collector_.start(element.name.local);
    }
    return {};
  }
  core::Result<void> on_end() override {
    // on_end receives no name, so the stack top tells which element closes. It must be read before
    // the pop.
    if (stack_.back() == "si") in_item_ = false;
    else if (in_item_) collector_.end(stack_.back());
    stack_.pop_back();
    return {};
  }
  core::Result<void> on_text(std::string_view text) override {
    if (in_item_) collector_.text(strings.back(), text);
    return {};
  }
  std::vector<std::string> strings;

 private:
  std::vector<std::string> stack_;
  RichTextCollector collector_;
  bool in_item_ = false;
};

// Converts a cell's raw content according to its type attribute. The inline case comes first
// because such a cell carries its text in inline_text and has no need of raw. A type that is
// neither known nor empty is an error as soon as there is content.
core::Result<CellValue> cell_value(std::string_view type, const std::optional<std::string>& raw,
                                   const std::optional<std::string>& inline_text,
                                   const std::vector<std::string>& shared_strings) {
  if (type == "inlineStr") return inline_text ? CellValue::of_text(*inline_text) : CellValue::none();
  // Writers that do not compute formulas leave the cached value empty (<v></v>): no value.
  if (!raw || raw->empty()) return CellValue::none();
  if (type == "s") {
    std::size_t index = 0;
    const auto parsed = std::from_chars(raw->data(), raw->data() + raw->size(), index);
    // The whole content must be an index: "3x" stops early and fails. With no shared strings
    // loaded, the range test refuses every index.
    if (parsed.ec != std::errc() || parsed.ptr != raw->data() + raw->size() || index >= shared_strings.size())
      return core::fail("a cell names a shared string that does not exist");
    return CellValue::of_text(shared_strings[index]);
  }
  if (type == "str") return CellValue::of_text(*raw);
  // A date stored as text is passed on as written.
  if (type == "d") return CellValue::displayed(*raw);
  if (type == "b") {
    if (*raw == "1" || *raw == "true") return CellValue::displayed("true");
    if (*raw == "0" || *raw == "false") return CellValue::displayed("false");
    return core::fail("a boolean cell holds " + *raw);
  }
  if (type == "e") return CellValue::displayed(*raw == "#GETTING_DATA" ? "#DATA!" : *raw);
  // A cell without a type attribute is a number.
  if (!type.empty() && type != "n") return core::fail("unknown cell type " + std::string(type));
  double number = 0;
  const auto trimmed = core::trim_unicode(*raw);
  // A number cell holding only blanks (<v> </v>) is empty, as other readers take it.
  if (trimmed.empty()) return CellValue::none();
  const auto parsed = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
  // from_chars also reads "inf" and "nan", which isfinite turns away, and it stops at the "a" in
  // "12abc", which the pointer test catches. "1E3" passes and is shown as "1000".
  if (parsed.ec != std::errc() || parsed.ptr != trimmed.data() + trimmed.size() || !std::isfinite(number))
    return core::fail("a number cell holds " + *raw);
  return CellValue::displayed(format_plain_number(number));
}

// Collects a sheet's cells in document order. start_row and start_cell fix the position and reset
// the state, the events in between fill it, and finish_cell turns it into an XlsxCell.
class WorksheetHandler final : public XmlHandler {
 public:
  // Keeps a reference, so the string table must outlive the handler.
  explicit WorksheetHandler(const std::vector<std::string>& shared_strings) : shared_strings_(shared_strings) {}

  core::Result<void> on_start(const XmlStart& element) override {
    const std::string_view local = element.name.local;
    const std::string_view parent = stack_.empty() ? std::string_view() : std::string_view(stack_.back());
    stack_.emplace_back(local);
    if (parent == "sheetData" && local == "row") return start_row(element);
    if (parent == "row" && local == "c") return start_cell(element);
    if (!in_cell_) return {};
    if (parent == "c" && local == "v") {
      // The value may arrive in several text events; target_ gathers them in raw_.
      target_ = &raw_.emplace();
    } else if (parent == "c" && local == "f") {
      target_ = &formula_text_;
      // Provisional: finish_cell changes it once type, index and text are known. Other formula
      // types, such as arrays, stay Plain.
      formula_.form = XlsxFormula::Form::Plain;
      formula_type_ = attribute(element, "t").value_or("");
      shared_index_ = attribute(element, "si");
      ref_ = attribute(element, "ref");
    } else if (parent == "c" && local == "is") {
      inline_text_.emplace();
      in_inline_ = true;
    } else if (in_inline_) {
      collector_.start(local);
    }
    return {};
  }

  core::Result<void> on_end() override {
    const std::string local = std::move(stack_.back());
    stack_.pop_back();
    if (!in_cell_) return {};
    // The name was popped above, so the stack top is now the parent. This test comes before the
    // others because it ends the cell and clears what they maintain.
    if (local == "c" && (stack_.empty() || stack_.back() == "row")) return finish_cell();
    if (local == "v" || local == "f") target_ = nullptr;
    else if (local == "is") in_inline_ = false;
    else if (in_inline_) collector_.end(local);
    return {};
  }

  core::Result<void> on_text(std::string_view text) override {
    // An open value or formula takes the text whole; inline text goes through the collector, which
    // drops phonetic runs.
    if (target_) target_->append(text);
    else if (in_inline_ && inline_text_) collector_.text(*inline_text_, text);
    return {};
  }

  std::vector<XlsxCell> cells;

 private:
  core::Result<void> start_row(const XmlStart& element) {
    if (const auto r = attribute(element, "r")) {
      auto row = parse_row_number(*r);
      if (!row) return core::fail("a row number is out of range");
      // parse_row_number counts from 1, the handler from 0. After a row numbered 5 (index 4), a
      // row without a number gets index 5.
      row_ = *row - 1;
    } else {
      row_ = next_row_;
    }
    next_row_ = row_ + 1;
    next_column_ = 0;
    return {};
  }

  core::Result<void> start_cell(const XmlStart& element) {
    in_cell_ = true;
    cell_row_ = row_;
    cell_column_ = next_column_;
    // A cell's own reference overrides the counted position, row included. After B2, a cell
    // without a reference takes column index 2, that is C, in the enclosing row.
    if (const auto r = attribute(element, "r")) {
      auto reference = parse_cell_reference(*r);
      if (!reference) return core::fail("a cell reference is out of range");
      cell_row_ = reference->row - 1;
      cell_column_ = reference->column - 1;
    }
    next_column_ = cell_column_ + 1;
    type_ = attribute(element, "t").value_or("");
    // The handler is reused for all cells of the sheet. Anything not reset here would leak into
    // the next cell, for instance a value into one that has none.
    raw_.reset();
    inline_text_.reset();
    formula_ = {};
    formula_text_.clear();
    formula_type_.clear();
    shared_index_.reset();
    ref_.reset();
    return {};
  }

  core::Result<void> finish_cell() {
    // Closed before any conversion, so that text between cells finds no target.
    in_cell_ = false;
    in_inline_ = false;
    target_ = nullptr;
    auto value = cell_value(type_, raw_, inline_text_, shared_strings_);
    // Names the cell in A1 form, as in "cell B3: a number cell holds x"; read_cells puts the sheet
    // name in front.
    if (!value)
      return core::fail("cell " + column_letters(cell_column_) + std::to_string(std::uint64_t{cell_row_} + 1) + ": " +
                        value.error());
    XlsxCell cell{cell_row_, cell_column_, std::move(*value), std::move(formula_)};
    if (cell.formula.form != XlsxFormula::Form::None) {
      cell.formula.text = std::move(formula_text_);
      // A shared formula without an index cannot be linked to others and stays Plain.
      if (formula_type_ == "shared" && shared_index_) {
        auto index = parse_bounded_count(*shared_index_, 0xFFFFFFFFu);
        // "0" is a valid index, so it is accepted as 0 even when parse_bounded_count yields
        // nothing for it. Any other text refused there is an error.
        if (!index && *shared_index_ != "0") return core::fail("a shared formula index is not a number");
        cell.formula.shared_index = index ? *index : 0;
        // Only the anchor spells the formula out; the cells that reuse it carry the index and no
        // text.
        if (cell.formula.text.empty()) {
          cell.formula.form = XlsxFormula::Form::SharedReference;
        } else {
          cell.formula.form = XlsxFormula::Form::SharedAnchor;
          // Without a range the formula is relative to this cell. With one, its first cell counts:
          // "B2:B10" is cut to "B2", giving row 1 and column 1. A range without a colon is used
          // whole.
          cell.formula.anchor_row = cell_row_;
          cell.formula.anchor_column = cell_column_;
          if (ref_) {
            auto anchor = parse_cell_reference(ref_->substr(0, ref_->find(':')));
            if (!anchor) return core::fail("a shared formula range is out of range");
            cell.formula.anchor_row = anchor->row - 1;
            cell.formula.anchor_column = anchor->column - 1;
          }
        }
      }
    }
    cells.push_back(std::move(cell));
    return {};
  }

  const std::vector<std::string>& shared_strings_;
  std::vector<std::string> stack_;
  std::uint32_t row_ = 0;
  std::uint32_t next_row_ = 0;
  std::uint32_t next_column_ = 0;
  bool in_cell_ = false;
  bool in_inline_ = false;
  std::uint32_t cell_row_ = 0;
  std::uint32_t cell_column_ = 0;
  std::string type_;
  std::optional<std::string> raw_;
  std::optional<std::string> inline_text_;
  XlsxFormula formula_;
  std::string formula_text_;
  std::string formula_type_;
  std::optional<std::string> shared_index_;
  std::optional<std::string> ref_;
  // Where text events go: raw_, formula_text_ or nowhere. It does not own the string.
  std::string* target_ = nullptr;
  RichTextCollector collector_;
};

core::Result<void> parse_part(std::string_view text, XmlHandler& handler) {
  auto read = read_xml(text, handler);
  if (read) return {};
  return core::fail(std::move(read.error().text));
}

// Resolves a target relative to the part that names it; an empty base stands for the package root.
core::Result<std::string> resolve_target(std::string_view base, std::string_view target) {
  auto resolved = resolve_office_part_path(base, target);
  if (!resolved) return core::fail("a relationship target is not a part name: " + std::string(target));
  return std::move(*resolved);
}

// Characters that may continue a name. The dot and backslash belong here so that "Tax.A1" is taken
// as one name rather than a name and a reference.
bool is_identifier_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '\\';
}

}  // namespace

core::Result<std::string> XlsxWorkbook::read_part(std::string_view name) {
  // Names are matched as the package check compared them: slashes alike, case ignored.
  const archive::ZipEntry* entry = zip_->find(name);
  if (!entry) {
    // Only when the exact name is absent: "XL\Workbook.xml" then matches "xl/workbook.xml". If
    // several entries match, the last one is used.
    for (const archive::ZipEntry& candidate : zip_->entries()) {
      std::string normalised = core::ascii_lower(candidate.name);
      for (char& c : normalised)
        if (c == '\\') c = '/';
      if (normalised == core::ascii_lower(name)) entry = &candidate;
    }
  }
  if (!entry) return core::fail("the part " + std::string(name) + " is missing");
  // The entry's declared size is handed over as the limit for unpacking it.
  auto bytes = zip_->read_entry(*entry, entry->uncompressed_size);
  if (!bytes) return core::fail(bytes.error().message);
  // Drops a UTF-8 byte order mark, so the parser starts at the first real character.
  if (std::string_view(*bytes).starts_with("\xEF\xBB\xBF")) bytes->erase(0, 3);
  return std::move(*bytes);
}

core::Result<XlsxWorkbook> XlsxWorkbook::open(std::string_view bytes) {
  XlsxWorkbook workbook(bytes);
  // Opened on the workbook's own source_, not on the argument.
  auto zip = archive::ZipReader::open(*workbook.source_);
  if (!zip) return core::fail(zip.error().message);
  workbook.zip_.emplace(std::move(*zip));

  // The usual location, kept when the root relationships are absent or name no internal main part.
  // If they exist but cannot be parsed, opening fails.
  std::string main = "xl/workbook.xml";
  if (auto root_rels = workbook.read_part("_rels/.rels")) {
    RelationshipsHandler rels;
    auto parsed = parse_part(*root_rels, rels);
    VELMORA_TRY(parsed);
    for (const auto& [id, rel] : rels.map)
      if (rel.type.ends_with("/officeDocument") && !rel.external) {
        auto resolved = resolve_target("", rel.target);
        VELMORA_TRY(resolved);
        main = std::move(*resolved);
      }
  }
  auto main_xml = workbook.read_part(main);
  VELMORA_TRY(main_xml);
  WorkbookHandler listed;
  auto parsed = parse_part(*main_xml, listed);
  VELMORA_TRY(parsed);

  RelationshipsHandler rels;
  // A missing relationship part is tolerated here, but any listed sheet then fails below for lack
  // of its relationship.
  if (auto rels_xml = workbook.read_part(relationship_part_name(main))) {
    auto parsed_rels = parse_part(*rels_xml, rels);
    VELMORA_TRY(parsed_rels);
  }
  for (const auto& [id, rel] : rels.map) {
    // A workbook without shared strings is valid and leaves the table empty. Once a relationship
    // names the part, though, it must exist and parse.
    if (!rel.type.ends_with("/sharedStrings") || rel.external) continue;
    auto part = resolve_target(main, rel.target);
    VELMORA_TRY(part);
    auto strings_xml = workbook.read_part(*part);
    VELMORA_TRY(strings_xml);
    SharedStringsHandler strings;
    auto parsed_strings = parse_part(*strings_xml, strings);
    VELMORA_TRY(parsed_strings);
    workbook.shared_strings_ = std::move(strings.strings);
  }
  // Follows the workbook's own list, not the Id order of the map, so sheets keep their order.
  for (ListedSheet& listed_sheet : listed.sheets) {
    const auto rel = rels.map.find(listed_sheet.relationship);
    if (rel == rels.map.end() || rel->second.external)
      return core::fail("the sheet " + listed_sheet.name + " has no relationship");
    auto part = resolve_target(main, rel->second.target);
    VELMORA_TRY(part);
    // The relationship type decides whether this is a worksheet. Other sheet types are listed too,
    // so that the caller can warn about them.
    workbook.sheets_.push_back(
        {std::move(listed_sheet.name), rel->second.type.ends_with("/worksheet"), std::move(*part)});
  }
  return workbook;
}

// Parses the part anew on each call and keeps nothing in the workbook, so memory for the cells
// belongs to the caller.
core::Result<std::vector<XlsxCell>> XlsxWorkbook::read_cells(const XlsxSheet& sheet) {
  auto xml = read_part(sheet.part);
  VELMORA_TRY(xml);
  WorksheetHandler handler(shared_strings_);
  auto parsed = parse_part(*xml, handler);
  if (!parsed) return core::fail("sheet " + sheet.name + ", " + parsed.error());
  return std::move(handler.cells);
}

// Moves the relative parts of each cell reference and leaves "$" parts alone: "$A1+B$2" moved by 2
// rows and 1 column becomes "$A3+C$2". Everything else is copied unchanged. The two ends of a
// range such as "A1:B2" are handled as separate references.
core::Result<std::string> shift_shared_formula(std::string_view formula, std::int64_t rows, std::int64_t columns) {
  std::string out;
  std::size_t i = 0;
  // Expects i at the opening quote and leaves it after the closing one, or at the end if the quote
  // is never closed. Text like "see A1" therefore keeps its words.
  auto copy_quoted = [&](char quote) {
    // A quoted text or sheet name; a doubled quote stays inside.
    out.push_back(formula[i++]);
    while (i < formula.size()) {
      out.push_back(formula[i]);
      if (formula[i++] == quote) {
        if (i < formula.size() && formula[i] == quote) out.push_back(formula[i++]);
        else return;
      }
    }
  };
  while (i < formula.size()) {
    const char c = formula[i];
    if (c == '"' || c == '\'') {
      copy_quoted(c);
      continue;
    }
    // Bracketed names, such as table columns or external workbook numbers, are copied as they are,
    // so a column called A1 is not shifted. Without a closing bracket the rest of the formula is
    // copied.
    if (c == '[') {
      const auto close = formula.find(']', i);
      const std::size_t end = close == std::string_view::npos ? formula.size() : close + 1;
      out.append(formula.substr(i, end - i));
      i = end;
      continue;
    }
    if (!is_identifier_char(c) && c != '$') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A cell reference: [$]letters[$]digits, not part of a longer name or a call.
    std::size_t at = i;
    const bool column_fixed = formula[at] == '$';
    if (column_fixed) ++at;
    const std::size_t letters_start = at;
    while (at < formula.size() && ((formula[at] | 0x20) >= 'a' && (formula[at] | 0x20) <= 'z')) ++at;
    const std::string_view letters = formula.substr(letters_start, at - letters_start);
    const bool row_fixed = at < formula.size() && formula[at] == '$';
    if (row_fixed) ++at;
    const std::size_t digits_start = at;
    while (at < formula.size() && formula[at] >= '0' && formula[at] <= '9') ++at;
    const std::string_view digits = formula.substr(digits_start, at - digits_start);
    // What follows decides: in "LOG10(" the parenthesis marks a function and in "Q1!A1" the
    // exclamation mark makes Q1 a sheet name, though both look like cells.
    const bool ends_name = at >= formula.size() || (!is_identifier_char(formula[at]) && formula[at] != '(' && formula[at] != '!');
    // What parse_cell_reference refuses is treated as a name too, not as an error.
    auto reference = letters.empty() || digits.empty() || !ends_name
                         ? core::Result<CellReference>(core::fail(""))
                         : parse_cell_reference(std::string(letters) + std::string(digits));
    if (!reference) {
      // Not a reference: copy the whole name so its tail is not read as one.
      std::size_t end = i + 1;
      while (end < formula.size() && (is_identifier_char(formula[end]) || formula[end] == '$')) ++end;
      // "TAX_A1" goes out in one piece; stopping after "TAX" would let the tail be shifted. At
      // least one character is consumed, so a lone "$" cannot stall the loop.
      out.append(formula.substr(i, end - i));
      i = end;
      continue;
    }
    // Rows and columns count from 1 here, as in the parsed reference, which is why column_letters
    // gets column - 1.
    const std::int64_t row = static_cast<std::int64_t>(reference->row) + (row_fixed ? 0 : rows);
    const std::int64_t column = static_cast<std::int64_t>(reference->column) + (column_fixed ? 0 : columns);
    // "A1" moved up one row would land on row 0. The error ends the extraction of the workbook; no
    // placeholder is written for it.
    if (row < 1 || row > kSpreadsheetMaxRows || column < 1 || column > kSpreadsheetMaxColumns)
      return core::fail("a shared formula reference moves off the sheet");
    if (column_fixed) out.push_back('$');
    out.append(column_letters(static_cast<std::uint32_t>(column - 1)));
    if (row_fixed) out.push_back('$');
    out.append(std::to_string(row));
    // Resumes right after the reference, which may be followed by an operator, a colon or the end.
    i = at;
  }
  return out;
}

}  // namespace velmora::attachments::office
