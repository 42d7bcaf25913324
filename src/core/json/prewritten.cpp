/*
 * Assembles JSON arrays as text and turns pre-written parts back into values. Between calls the
 * array's bytes are a complete "[...]", so text(), values() and into_json() can be used after any
 * append.
 */
#include "core/json/prewritten.hpp"

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace velmora::core {

Result<Json> expand_prewritten(Json value) {
  if (const auto* bytes = prewritten_bytes(value)) {
    return parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  if (value.is_array() || value.is_object()) {
    // Children are moved out, expanded and moved back; on failure the half-moved `value` is
    // dropped with the error.
    for (auto& item : value) {
      auto expanded = expand_prewritten(std::move(item));
      VELMORA_TRY(expanded);
      item = std::move(*expanded);
    }
  }
  return value;
}

// Leaves the array without its "]"; append_text must put it back.
void JsonArrayText::open_item() {
  bytes_.pop_back();
  if (count_ > 0) bytes_.push_back(',');
  ++count_;
}

void JsonArrayText::append_text(std::string_view item) {
  open_item();
  // A range of bytes, so the copy is one memmove rather than a loop over chars.
  const auto* first = reinterpret_cast<const std::uint8_t*>(item.data());
  bytes_.insert(bytes_.end(), first, first + item.size());
  bytes_.push_back(']');
}

void JsonArrayText::append(const Json& value) {
  std::string text;
  append_json(text, value);
  append_text(text);
}

std::string_view JsonArrayText::text() const {
  return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
}

Result<std::vector<Json>> JsonArrayText::values() const {
  auto parsed = parse_json(text());
  VELMORA_TRY(parsed);
  return parsed->get<std::vector<Json>>();
}

// Takes the bytes away, brackets included, so nothing may be appended afterwards.
Json JsonArrayText::into_json() && {
  return Json::binary(std::move(bytes_), kPrewrittenJsonSubtype);
}

}  // namespace velmora::core
