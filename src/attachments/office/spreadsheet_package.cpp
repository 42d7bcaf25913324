/*
 * Checks a zipped spreadsheet before its text is used, and returns content.xml for ODS. The entry
 * list is tested for count and duplicate names, then each entry is unpacked under a per-entry
 * limit and a budget shared by the package. For XLSX, an entry that is or looks like XML is also
 * scanned by a handler that bounds counts and checks coordinates and relationships. The handler is
 * new for each part, but the cell counter belongs to the package and is passed by reference.
 */
#include "attachments/office/spreadsheet_package.hpp"

#include <set>
#include <string>

#include "attachments/office/spreadsheet_checks.hpp"
#include "attachments/office/spreadsheet_text.hpp"
#include "attachments/office/xml_events.hpp"
#include "archive/zip_reader.hpp"
#include "core/text.hpp"

namespace velmora::attachments::office {

namespace {

constexpr std::string_view kTooLarge = "电子表格解压后过大";
constexpr std::string_view kTooManyCells = "电子表格单元格过多";
constexpr std::string_view kSameContent = "XLSX 工作表引用了相同的内容";
constexpr std::string_view kNotUtf8 = "XLSX XML 必须使用 UTF-8";
constexpr std::string_view kOdsMimetype = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::size_t kMaxSheetElements = 256;

std::unexpected<std::string> sheet_fail(std::string_view text) { return core::fail(std::string(text)); }

// Gives names that differ only in ASCII case or slash direction the same key, so "XL\Workbook.xml"
// and "xl/workbook.xml" collide.
std::string normalised_name(std::string_view name) {
  std::string out = core::ascii_lower(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Accepts one cell or two corners in order: "B2:D5" passes, "D5:B2" fails. A second colon fails
// too, since it lands in the row digits of the end cell.
core::Result<void> check_range(std::string_view value) {
  const auto colon = value.find(':');
  auto start = parse_cell_reference(value.substr(0, colon));
  VELMORA_TRY(start);
  if (colon == std::string_view::npos) return {};
  auto end = parse_cell_reference(value.substr(colon + 1));
  VELMORA_TRY(end);
  if (end->row < start->row || end->column < start->column) return sheet_fail("电子表格单元格坐标无效或超出范围");
  return {};
}

core::Result<void> check_unique_count(std::string_view value) {
  auto count = value;
  if (count.starts_with('+')) count.remove_prefix(1);
  // Seven digits at most keep the sum within 32 bits. Zero is accepted, unlike in
  // parse_bounded_count, and a malformed number is reported as too many cells.
  if (count.empty() || count.size() > 7) return sheet_fail(kTooManyCells);
  std::uint32_t parsed = 0;
  for (const char c : count) {
    if (c < '0' || c > '9') return sheet_fail(kTooManyCells);
    parsed = parsed * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (parsed > kSpreadsheetMaxCells) return sheet_fail(kTooManyCells);
  return {};
}

// The scan of one XLSX part: depth, counts, coordinates and relationships.
class XlsxPartCheck final : public XmlHandler {
 public:
  XlsxPartCheck(std::string_view part_name, std::size_t& package_cells)
      : part_name_(part_name), package_cells_(package_cells) {}

  core::Result<void> on_start(const XmlStart& element) override {
    // Elements are matched by local name whatever their prefix, while the attributes below, except
    // a sheet's id, are matched by qualified name.
    const std::string_view local = element.name.local;
    if (local == "sheet" && ++sheets_ > kMaxSheetElements) return sheet_fail("电子表格工作表过多");
    // Each counter moves only when its element name matches. Shared strings are counted per part,
    // cells across the whole package.
    if ((local == "si" && ++shared_strings_ > kSpreadsheetMaxCells) ||
        (local == "c" && ++package_cells_ > kSpreadsheetMaxCells))
      return sheet_fail(kTooManyCells);
    // Attributes can come in any order, so these are collected first and judged after the loop.
    std::optional<std::string_view> type, target, target_mode;
    for (const XmlAttribute& attribute : element.attributes) {
      const std::string_view name = attribute.name.qualified;
      const std::string_view value = attribute.value;
      if (local == "c" && name == "r") {
        auto checked = parse_cell_reference(value);
        VELMORA_TRY(checked);
      } else if (local == "row" && name == "r") {
        auto checked = parse_row_number(value);
        VELMORA_TRY(checked);
      } else if ((local == "f" || local == "dimension") && name == "ref") {
        auto checked = check_range(value);
        VELMORA_TRY(checked);
      } else if (local == "sst" && name == "uniqueCount") {
        auto checked = check_unique_count(value);
        VELMORA_TRY(checked);
      } else if (local == "sheet" && attribute.name.local == "id") {
        // Two sheets with the same relationship id would lead to the same worksheet.
        if (!sheet_ids_.emplace(value).second) return sheet_fail(kSameContent);
      } else if (local == "Relationship" && name == "Id") {
        if (!relationship_ids_.emplace(value).second) return sheet_fail("XLSX 包含重复的关系标识");
      } else if (local == "Relationship" && name == "Type") {
        type = value;
      } else if (local == "Relationship" && name == "Target") {
        target = value;
      } else if (local == "Relationship" && name == "TargetMode") {
        target_mode = value;
      }
    }
    if (local == "Relationship" && type && type->ends_with("/worksheet")) return check_worksheet(target, target_mode);
    return {};
  }
  core::Result<void> on_end() override { return {}; }
  core::Result<void> on_text(std::string_view) override { return {}; }

 private:
  core::Result<void> check_worksheet(std::optional<std::string_view> target, std::optional<std::string_view> mode) {
    if (!target) return sheet_fail("XLSX 缺少工作表内容位置");
    // A missing mode compares unequal and so counts as internal.
    if (mode == "External") return sheet_fail("XLSX 包含外部工作表引用");
    std::string key;
    if (target->starts_with('/')) {
      key = core::ascii_lower(target->substr(1));
    } else if (const auto rels = part_name_.find("/_rels/"); rels != std::string_view::npos && rels > 0) {
      // A relative target starts from the folder that holds "_rels". In
      // "xl/_rels/workbook.xml.rels" the target "worksheets/Sheet1.xml" becomes
      // "xl/worksheets/sheet1.xml", the same key as the absolute "/xl/worksheets/sheet1.xml".
      key = std::string(part_name_.substr(0, rels)) + "/" + core::ascii_lower(*target);
    } else {
      key = core::ascii_lower(*target);
    }
    if (!worksheet_targets_.insert(std::move(key)).second) return sheet_fail(kSameContent);
    return {};
  }

  // A view of the caller's normalised name, which has to live as long as the scan.
  std::string_view part_name_;
  std::size_t& package_cells_;
  std::size_t sheets_ = 0;
  std::size_t shared_strings_ = 0;
  std::set<std::string, std::less<>> sheet_ids_;
  std::set<std::string, std::less<>> relationship_ids_;
  std::set<std::string> worksheet_targets_;
};

core::Result<void> check_xlsx_part(std::string_view name, std::string_view data, std::size_t& package_cells) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  const bool xml_named = name.ends_with(".xml") || name.ends_with(".rels");
  if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) {
    const std::string_view next = data.substr(2, 2);
    // The explicit lengths are needed because the literals contain a null byte. A UTF-16 mark
    // followed by "<" is taken as XML even under another file name.
    if (xml_named || next == std::string_view("<\0", 2) || next == std::string_view("\0<", 2)) return sheet_fail(kNotUtf8);
  }
  const auto first = data.find_first_not_of(" \t\r\n");
  // Parts without an XML name are scanned only if their first non-blank byte is "<"; others, such
  // as images, are left alone.
  if (!xml_named && (first == std::string_view::npos || data[first] != '<')) return {};
  if (!core::is_valid_utf8(data)) return sheet_fail(kNotUtf8);
  XlsxPartCheck check(name, package_cells);
  auto read = read_xml(data, check);
  if (read) return {};
  switch (read.error().kind) {
    case XmlFailureKind::TooDeep: return sheet_fail("电子表格 XML 嵌套过深");
    case XmlFailureKind::Doctype: return sheet_fail("电子表格 XML 包含不支持的文档类型声明");
    case XmlFailureKind::Incomplete: return sheet_fail("电子表格 XML 不完整");
    case XmlFailureKind::Handler: return core::fail(std::move(read.error().text));
    case XmlFailureKind::Syntax:
    case XmlFailureKind::UndefinedEntity: break;
  }
  return core::fail(spreadsheet_read_error(read.error().text));
}

std::string zip_error_text(const archive::ZipError& error) { return spreadsheet_read_error(error.message); }

}  // namespace

core::Result<std::optional<std::string>> read_spreadsheet_package(std::string_view bytes,
                                                                  SpreadsheetPackageMode mode) {
  archive::MemorySource source(bytes);
  auto zip = archive::ZipReader::open(source);
  if (!zip) return core::fail(zip_error_text(zip.error()));
  std::set<std::string_view> names;
  for (const archive::ZipEntry& entry : zip->entries()) names.insert(entry.raw_name);
  if (names.size() > kSpreadsheetMaxEntries) return core::fail("电子表格压缩包文件过多");
  // The set holds distinct raw names, so fewer names than entries means a repeat.
  if (zip->entries().size() > names.size()) return core::fail("电子表格压缩包包含重复文件名");

  std::uint64_t budget = kSpreadsheetPackageBudget;
  std::set<std::string> normalised_names;
  std::size_t package_cells = 0;
  bool mimetype_matches = false;
  std::optional<std::string> content;
  for (const archive::ZipEntry& entry : zip->entries()) {
    // The stream itself is not read. Opening it first lets an entry that cannot be opened report
    // the archive's error ahead of any size error.
    auto stream = zip->open_entry(entry);
    if (!stream) return core::fail(zip_error_text(stream.error()));
    // The smaller of the two limits applies: with 10 bytes of budget left, an entry declaring 11
    // is refused before it is unpacked.
    const std::uint64_t limit = std::min(kSpreadsheetEntryLimit, budget);
    if (entry.uncompressed_size > limit) return core::fail(std::string(kTooLarge));
    auto data = zip->read_entry(entry, limit);
    if (!data) {
      switch (data.error().kind) {
        case archive::ZipErrorKind::TooLarge: return core::fail(std::string(kTooLarge));
        case archive::ZipErrorKind::SizeMismatch: return core::fail("电子表格压缩包大小无效");
        default: return core::fail(zip_error_text(data.error()));
      }
    }
    if (mode == SpreadsheetPackageMode::Xlsx) {
      std::string name = normalised_name(entry.name);
      // Raw names are already distinct here, so this catches names that become equal after
      // normalising.
      if (!normalised_names.insert(name).second) return core::fail("XLSX 压缩包包含冲突的文件名");
      auto checked = check_xlsx_part(name, *data, package_cells);
      VELMORA_TRY(checked);
    } else if (entry.raw_name == "mimetype") {
      // The whole entry must equal the type, so even a trailing newline fails. Without such an
      // entry the flag stays false.
      mimetype_matches = *data == kOdsMimetype;
    } else if (entry.raw_name == "content.xml") {
      content = std::move(*data);
    }
    // Cannot wrap, because the declared size was checked against a limit no larger than the
    // budget.
    budget -= entry.uncompressed_size;
  }
  if (mode == SpreadsheetPackageMode::Xlsx) return std::optional<std::string>{};
  if (!mimetype_matches) return core::fail("附件不是 ODS 工作簿");
  // Still empty if the package has no content.xml; the caller turns that into its own error.
  return content;
}

}  // namespace velmora::attachments::office
