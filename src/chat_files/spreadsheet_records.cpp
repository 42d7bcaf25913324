/*
 * Converts spreadsheet cells between JSON and a kind with a value. Scalars keep their JSON value
 * as it is, while a formula is reduced to its bare string on reading and wrapped in its object
 * again on writing.
 */
#include "chat_files/spreadsheet_records.hpp"

namespace velmora::core {

using chat_files::CellKind;
using chat_files::ChatSpreadsheetCell;

Result<ChatSpreadsheetCell> JsonCodec<ChatSpreadsheetCell>::cell_from_json(Json value) {
  if (value.is_null()) return ChatSpreadsheetCell{CellKind::Empty, std::move(value)};
  if (value.is_boolean()) return ChatSpreadsheetCell{CellKind::Boolean, std::move(value)};
  if (value.is_number()) return ChatSpreadsheetCell{CellKind::Number, std::move(value)};
  if (value.is_string()) return ChatSpreadsheetCell{CellKind::Text, std::move(value)};
  // Exactly two keys are allowed, so a formula object with a third one falls through to the
  // general error.
  if (value.is_object() && value.size() == 2) {
    const auto type = value.find("type");
    if (type != value.end() && type->is_string() && type->get_ref<const std::string&>() == "formula") {
      const auto formula = value.find("formula");
      if (formula == value.end() || !formula->is_string()) return fail("Excel 公式对象需要字符串 formula");
      return ChatSpreadsheetCell{CellKind::Formula, Json(formula->get<std::string>())};
    }
  }
  return fail("Excel 单元格必须是标量或仅含 type=\"formula\" 和字符串 formula 的对象");
}

Json JsonCodec<ChatSpreadsheetCell>::encode(const ChatSpreadsheetCell& cell) {
  // A formula's value is a string just like a text cell's; only the kind tells them apart.
  if (cell.kind != CellKind::Formula) return cell.value;
  Json formula = Json::object();
  formula["type"] = "formula";
  formula["formula"] = cell.value;
  return formula;
}

}  // namespace velmora::core

namespace velmora::chat_files {

std::string sheets_to_json_text(const std::vector<ChatSpreadsheetSheet>& sheets) {
  return core::encode_json_text(sheets);
}

}  // namespace velmora::chat_files
