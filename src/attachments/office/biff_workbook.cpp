/*
 * Reads a BIFF8 workbook stream into sheets and cells in two stages. The globals come first and
 * yield the list of sheets and the shared strings; then each listed worksheet is read from its
 * stored offset, because its text cells refer to those strings by index. record_at cuts the stream
 * into records, SegmentReader decodes strings that may span several of them, and one SheetReader
 * serves all sheets so that they share a single cell budget. A malformed record that is read as
 * part of this fails the whole workbook.
 */
#include "attachments/office/biff_workbook.hpp"

#include <bit>
#include <cstring>
#include <map>

#include "attachments/office/biff_records.hpp"
#include "core/text.hpp"

namespace velmora::attachments::office {

namespace {

using biff::le_field;

// `data` is a view into the stream without the header, so the stream must outlive it.
struct Record {
  std::uint16_t type = 0;
  std::string_view data;
  std::size_t next = 0;  // position of the following record
};

// `at` must not lie past the end of the stream, or the subtraction wraps. Comparing the bytes left
// with the length avoids adding untested sizes. A record at 0 with length 16 has its data at 4 and
// its successor at 20.
core::Result<Record> record_at(std::string_view stream, std::size_t at) {
  if (stream.size() - at < biff::kRecordHeaderBytes) return core::fail("a record header runs past the stream");
  const auto length = le_field(stream, at + 2, 2);
  if (stream.size() - at - biff::kRecordHeaderBytes < length) return core::fail("a record runs past the stream");
  return Record{static_cast<std::uint16_t>(le_field(stream, at, 2)), stream.substr(at + 4, length), at + 4 + length};
}

// Reads across record boundaries: a string's characters that continue in
// the next CONTINUE record start there with a fresh option byte.
class SegmentReader {
 public:
  explicit SegmentReader(std::vector<std::string_view> segments) : segments_(std::move(segments)) {}

  // Moves past used-up segments first, so a position at the end of the last segment, or before
  // empty ones only, counts as the end.
  bool at_end() {
    skip_empty();
    return segment_ >= segments_.size();
  }
  // Collects the bytes one at a time, lowest first, so a number may be split between two records.
  core::Result<std::uint32_t> number(int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      auto byte = next_byte();
      VELMORA_TRY(byte);
      value |= std::uint32_t{*byte} << (8 * i);
    }
    return value;
  }
  // Crosses record boundaries without expecting an option byte, since only a string's characters
  // get a fresh one.
  core::Result<void> skip(std::uint64_t count) {
    for (; count > 0;) {
      skip_empty();
      if (segment_ >= segments_.size()) return core::fail("a string runs past its records");
      const auto step = std::min<std::uint64_t>(count, segments_[segment_].size() - offset_);
      offset_ += static_cast<std::size_t>(step);
      count -= step;
    }
    return {};
  }
  // `count` characters, one or two bytes each, re-reading the option byte
  // whenever the characters cross into the next record.
  core::Result<std::string> characters(std::uint32_t count, bool wide) {
    std::string out;
    std::uint32_t pending_high = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (segment_ >= segments_.size()) return core::fail("a string runs past its records");
      // The boundary is handled here and not left to next_byte, which would take the new option
      // byte for a character.
      if (offset_ >= segments_[segment_].size()) {
        ++segment_;
        offset_ = 0;
        if (segment_ >= segments_.size() || segments_[segment_].empty()) return core::fail("a string runs past its records");
        // The width may change in the middle of a string: one part can use single bytes and the
        // rest two bytes each.
        wide = (static_cast<unsigned char>(segments_[segment_][offset_++]) & 1) != 0;
      }
      auto unit = wide ? number(2) : number(1);
      VELMORA_TRY(unit);
      // The first half of a surrogate pair is kept until the next unit arrives, even if a record
      // boundary lies between them.
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        pending_high = *unit;
        continue;
      }
      // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. A second half with
      // no first half before it becomes U+FFFD.
      if (*unit >= 0xDC00 && *unit <= 0xDFFF && pending_high)
        core::append_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (*unit - 0xDC00));
      else if (*unit >= 0xD800 && *unit <= 0xDFFF)
        core::append_utf8(out, 0xFFFD);
      else
        core::append_utf8(out, *unit);
      pending_high = 0;
    }
    return out;
  }

 private:
  void skip_empty() {
    while (segment_ < segments_.size() && offset_ >= segments_[segment_].size()) {
      ++segment_;
      offset_ = 0;
    }
  }
  core::Result<std::uint8_t> next_byte() {
    skip_empty();
    if (segment_ >= segments_.size()) return core::fail("a string runs past its records");
    return static_cast<std::uint8_t>(segments_[segment_][offset_++]);
  }

  std::vector<std::string_view> segments_;
  // Together these two mark the next unread byte; `offset_` may rest at the end of a segment until
  // the next read moves on.
  std::size_t segment_ = 0;
  std::size_t offset_ = 0;
};

// An XLUnicodeString: count (8 or 16 bits), option byte, rich-text runs and
// phonetic data, which are skipped.
core::Result<std::string> unicode_string(SegmentReader& reader, int count_width) {
  auto count = reader.number(count_width);
  VELMORA_TRY(count);
  auto options = reader.number(1);
  VELMORA_TRY(options);
  // The optional sizes sit between the option byte and the characters, runs first, so they must be
  // read in this order even though the data they describe comes after the text.
  std::uint32_t runs = 0, phonetic = 0;
  if (*options & 0x08) {
    auto value = reader.number(2);
    VELMORA_TRY(value);
    runs = *value;
  }
  if (*options & 0x04) {
    auto value = reader.number(4);
    VELMORA_TRY(value);
    phonetic = *value;
  }
  auto text = reader.characters(*count, (*options & 0x01) != 0);
  VELMORA_TRY(text);
  // Each formatting run takes four bytes. They must be passed over because the next shared string
  // starts right behind them. The sum is made in 64 bits, as a 32-bit phonetic size plus the runs
  // could overflow.
  auto skipped = reader.skip(std::uint64_t{runs} * 4 + phonetic);
  VELMORA_TRY(skipped);
  return text;
}

// Gives the reader a single segment, so a string that does not end within its own record is an
// error here.
core::Result<std::string> record_string(std::string_view data, std::size_t at, int count_width) {
  if (data.size() < at) return core::fail("a string lies outside its record");
  SegmentReader reader({data.substr(at)});
  return unicode_string(reader, count_width);
}

// Bit 1 selects a signed 30-bit integer, otherwise the upper 30 bits are the top of a double; bit
// 0 divides by 100. So 0x134B is 1234 / 100 = 12.34, and 0x3FF00000 is 1.0.
double rk_number(std::uint32_t rk) {
  double value = 0;
  if (rk & 0x02) {
    // The cast to a signed type comes before the shift so that negative integers keep their sign.
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    value = std::bit_cast<double>(std::uint64_t{rk & 0xFFFFFFFCu} << 32);
  }
  return (rk & 0x01) ? value / 100 : value;
}

CellValue number_value(double value) { return CellValue::displayed(format_plain_number(value)); }

core::Result<std::vector<std::string>> read_shared_strings(std::string_view stream, const Record& sst) {
  std::vector<std::string_view> segments{sst.data};
  for (std::size_t at = sst.next; at < stream.size();) {
    auto next = record_at(stream, at);
    // Only CONTINUE records directly behind the table belong to it; anything else, even an
    // unreadable record, ends the list.
    if (!next || next->type != biff::kContinue) break;
    segments.push_back(next->data);
    at = next->next;
  }
  SegmentReader reader(std::move(segments));
  // The total is read only to reach the count of distinct strings behind it.
  auto total = reader.number(4);
  VELMORA_TRY(total);
  auto unique = reader.number(4);
  VELMORA_TRY(unique);
  // Checked before the reserve, so a huge count in the file cannot cause a huge allocation.
  if (*unique > kBiffMaxCells) return core::fail("too many shared strings");
  std::vector<std::string> strings;
  strings.reserve(*unique);
  // A table that ends early between two strings is accepted with what it has; a cell that names a
  // lacking entry fails later.
  for (std::uint32_t i = 0; i < *unique && !reader.at_end(); ++i) {
    auto text = unicode_string(reader, 2);
    VELMORA_TRY(text);
    strings.push_back(std::move(*text));
  }
  return strings;
}

// Keeps references to the strings and the workbook, so both must outlive it. Its cell count runs
// on from one sheet to the next.
class SheetReader {
 public:
  SheetReader(std::string_view stream, const std::vector<std::string>& strings, BiffWorkbook& workbook)
      : stream_(stream), strings_(strings), workbook_(workbook) {}

  core::Result<void> read(std::size_t offset, BiffSheet& sheet) {
    // Counts open BOF records. Cells are taken at depth 1 only, so those of a substream nested in
    // the sheet are passed over, and its EOF does not end the sheet.
    std::size_t depth = 0;
    for (std::size_t at = offset; at < stream_.size();) {
      auto record = record_at(stream_, at);
      VELMORA_TRY(record);
      // Moved on before the cell is read, because a formula with a text result looks for its
      // STRING record at this position.
      at = record->next;
      if (record->type == biff::kBof) {
        ++depth;
      } else if (record->type == biff::kEof) {
        if (depth <= 1) return {};
        --depth;
      } else if (depth == 0) {
        return core::fail("a sheet does not start with BOF");
      } else if (depth == 1 && biff::is_cell_record(record->type)) {
        auto cell = read_cell(*record, at, sheet);
        VELMORA_TRY(cell);
      }
    }
    // Also reached when the sheet's offset lies at or past the end of the stream.
    return core::fail("a sheet has no EOF record");
  }

 private:
  void add(BiffSheet& sheet, BiffCell cell) {
    // Cell number 200,000 is still stored; later ones are dropped and the flag is set. Reading
    // goes on, so the call can succeed with incomplete sheets and callers need to look at the
    // flag.
    if (++cells_ > kBiffMaxCells) {
      workbook_.over_budget = true;
      return;
    }
    sheet.cells.push_back(std::move(cell));
  }

  core::Result<void> read_cell(const Record& record, std::size_t next, BiffSheet& sheet) {
    const std::string_view data = record.data;
    // Row, column and two bytes not used here open the record, so values start at offset 6.
    if (data.size() < 6) return core::fail("a cell record is too short");
    BiffCell cell;
    cell.row = static_cast<std::uint16_t>(le_field(data, 0, 2));
    cell.column = static_cast<std::uint16_t>(le_field(data, 2, 2));
    switch (record.type) {
      case biff::kNumber:
        if (data.size() < 14) return core::fail("a NUMBER record is too short");
        cell.value = number_value(std::bit_cast<double>(std::uint64_t{le_field(data, 6, 4)} |
                                                        (std::uint64_t{le_field(data, 10, 4)} << 32)));
        break;
      case biff::kRk:
        if (data.size() < 10) return core::fail("an RK record is too short");
        cell.value = number_value(rk_number(le_field(data, 6, 4)));
        break;
      case biff::kMulRk: {
        // Six bytes per cell stand between the four bytes of row and first column and two closing
        // bytes. A length of 24 therefore means 3 cells, in neighbouring columns.
        if (data.size() < 6 || (data.size() - 6) % 6 != 0) return core::fail("a MULRK record has a bad length");
        const std::size_t count = (data.size() - 6) / 6;
        for (std::size_t i = 0; i < count; ++i) {
          BiffCell one{cell.row, static_cast<std::uint16_t>(cell.column + i),
                       number_value(rk_number(le_field(data, 4 + 6 * i + 2, 4))), false, std::nullopt};
          add(sheet, std::move(one));
        }
        // Returns directly because the cells have been added one by one; the shared add below
        // would store an extra cell without a value.
        return {};
      }
      case biff::kLabelSst: {
        if (data.size() < 10) return core::fail("a LABELSST record is too short");
        const auto index = le_field(data, 6, 4);
        if (index >= strings_.size()) return core::fail("a cell names a shared string that does not exist");
        cell.value = CellValue::of_text(strings_[index]);
        break;
      }
      case biff::kLabel:
      case biff::kRString: {
        auto text = record_string(data, 6, 2);
        VELMORA_TRY(text);
        cell.value = CellValue::of_text(std::move(*text));
        break;
      }
      case biff::kBoolErr:
        if (data.size() < 8) return core::fail("a BOOLERR record is too short");
        // Byte 7 tells what byte 6 holds: an error code when it is set, otherwise a boolean.
        cell.value = data[7] ? CellValue::displayed(biff_error_text(static_cast<std::uint8_t>(data[6])))
                             : CellValue::displayed(data[6] ? "true" : "false");
        break;
      case biff::kFormula: {
        auto formula = read_formula(data, next, cell);
        VELMORA_TRY(formula);
        break;
      }
      default:
        return {};  // the BIFF4 formula form carries nothing we read
    }
    add(sheet, std::move(cell));
    return {};
  }

  core::Result<void> read_formula(std::string_view data, std::size_t next, BiffCell& cell) {
    if (data.size() < 22) return core::fail("a FORMULA record is too short");
    cell.formula = true;
    const auto tokens_length = le_field(data, 20, 2);
    if (data.size() - 22 < tokens_length) return core::fail("a formula runs past its record");
    // Tokens that cannot be printed are no error: the cell just has no formula text and keeps its
    // cached value.
    cell.formula_text = biff_formula_text(data.substr(22, tokens_length));
    // The cached result is a double unless its top 16 bits are all ones, a pattern that as a
    // double would be a NaN. In that case byte 6 gives the kind of result and byte 8 its value.
    if (le_field(data, 12, 2) != 0xFFFF) {
      cell.value = number_value(std::bit_cast<double>(std::uint64_t{le_field(data, 6, 4)} |
                                                      (std::uint64_t{le_field(data, 10, 4)} << 32)));
      return {};
    }
    switch (static_cast<std::uint8_t>(data[6])) {
      case 0: {  // a text result, in the STRING record that follows
        auto string_record = record_at(stream_, next);
        // Without the STRING record the cell is still kept as a formula, just without a cached
        // value.
        if (!string_record || string_record->type != biff::kString) return {};
        auto text = record_string(string_record->data, 0, 2);
        VELMORA_TRY(text);
        cell.value = CellValue::of_text(std::move(*text));
        return {};
      }
      case 1: cell.value = CellValue::displayed(data[8] ? "true" : "false"); return {};
      case 2: cell.value = CellValue::displayed(biff_error_text(static_cast<std::uint8_t>(data[8]))); return {};
      case 3: cell.value = CellValue::of_text(""); return {};
      default: return {};
    }
  }

  std::string_view stream_;
  const std::vector<std::string>& strings_;
  BiffWorkbook& workbook_;
  std::size_t cells_ = 0;
};

}  // namespace

core::Result<BiffWorkbook> read_biff_workbook(std::string_view stream) {
  // Holds what a BOUNDSHEET record says until the globals are finished, since the shared strings
  // may come after it.
  struct Listed {
    std::uint32_t offset;
    bool worksheet;
    std::string name;
  };
  std::vector<Listed> listed;
  std::vector<std::string> strings;
  auto first = record_at(stream, 0);
  VELMORA_TRY(first);
  // The first two data bytes of the opening BOF give the version, and only 0x0600 is accepted.
  if (first->type != biff::kBof || first->data.size() < 4 || le_field(first->data, 0, 2) != 0x0600)
    return core::fail("not a BIFF8 workbook");
  for (std::size_t at = first->next; at < stream.size();) {
    auto record = record_at(stream, at);
    VELMORA_TRY(record);
    at = record->next;
    // The first EOF closes the globals; the sheets behind it are reached through their offsets and
    // not by reading on.
    if (record->type == biff::kEof) break;
    if (record->type == biff::kBoundSheet) {
      // Eight bytes cover the offset, two single-byte fields and the count and option bytes of the
      // name.
      if (record->data.size() < 8) return core::fail("a BOUNDSHEET record is too short");
      auto name = record_string(record->data, 6, 1);
      VELMORA_TRY(name);
      listed.push_back({le_field(record->data, 0, 4), record->data[5] == 0, std::move(*name)});
    } else if (record->type == biff::kSst) {
      auto read = read_shared_strings(stream, *record);
      VELMORA_TRY(read);
      strings = std::move(*read);
    }
  }
  BiffWorkbook workbook;
  SheetReader reader(stream, strings, workbook);
  for (Listed& entry : listed) {
    // Sheets of other kinds are listed by name with no cells, so the result keeps the order and
    // number of the BOUNDSHEET records.
    BiffSheet sheet{std::move(entry.name), entry.worksheet, {}};
    if (sheet.worksheet) {
      auto read = reader.read(entry.offset, sheet);
      VELMORA_TRY(read);
    }
    workbook.sheets.push_back(std::move(sheet));
  }
  return workbook;
}

std::string biff_error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#DATA!";
    // An unknown code stays visible as a decimal number, so 5 becomes "#ERR5".
    default: return "#ERR" + std::to_string(code);
  }
}

}  // namespace velmora::attachments::office
