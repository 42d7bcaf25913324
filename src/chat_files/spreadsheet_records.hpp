#pragma once
// The sheets of an XLSX request: a name and rows of cells, each cell a JSON
// scalar or a formula object {"type":"formula","formula":"…"}.
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace velmora::chat_files {

enum class CellKind { Empty, Boolean, Number, Text, Formula };

struct ChatSpreadsheetCell {
  CellKind kind = CellKind::Empty;
  // The scalar as read (numbers keep the reader's integer or float form);
  // for a formula, its text.
  core::Json value;
};

struct ChatSpreadsheetSheet {
  std::string name;
  std::vector<std::vector<ChatSpreadsheetCell>> rows;
};

// The sheets written back as compact JSON, as their size limit measures them.
std::string sheets_to_json_text(const std::vector<ChatSpreadsheetSheet>& sheets);

}  // namespace velmora::chat_files

namespace velmora::core {

template <>
struct JsonCodec<chat_files::ChatSpreadsheetCell> {
  template <class Reader>
  static JsonDecoded<> decode(Reader& reader, chat_files::ChatSpreadsheetCell& out) {
    Json value;
    if (auto read = reader.read_json(value); !read) return read;
    auto cell = cell_from_json(std::move(value));
    if (!cell) return reader.fail(std::move(cell.error()));
    out = std::move(*cell);
    return {};
  }
  static Json encode(const chat_files::ChatSpreadsheetCell& cell);
  static Result<chat_files::ChatSpreadsheetCell> cell_from_json(Json value);
};

template <>
struct JsonRecord<chat_files::ChatSpreadsheetSheet> {
  using T = chat_files::ChatSpreadsheetSheet;
  static constexpr std::string_view name = "ChatSpreadsheetSheet";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("rows", &T::rows)};
};

}  // namespace velmora::core
