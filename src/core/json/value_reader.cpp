#include "core/json/value_reader.hpp"

#include <algorithm>

#include "core/json/messages.hpp"

namespace velmora::core {

namespace json_detail {

JsonToken token_of(const Json& value) {
  JsonToken token;
  switch (value.type()) {
    case Json::value_t::boolean:
      token.kind = JsonTokenKind::Bool;
      token.boolean = value.get_ref<const Json::boolean_t&>();
      break;
    case Json::value_t::number_unsigned:
      token.kind = JsonTokenKind::Unsigned;
      token.unsigned_value = value.get_ref<const Json::number_unsigned_t&>();
      break;
    case Json::value_t::number_integer: {
      // Values built in code may hold a non-negative integer as signed; it is
      // still the same JSON number as the unsigned one a parse would give.
      const auto v = value.get_ref<const Json::number_integer_t&>();
      token.kind = v < 0 ? JsonTokenKind::Signed : JsonTokenKind::Unsigned;
      token.signed_value = v;
      token.unsigned_value = static_cast<std::uint64_t>(v);
      break;
    }
    case Json::value_t::number_float:
      token.kind = JsonTokenKind::Float;
      token.float_value = value.get_ref<const Json::number_float_t&>();
      break;
    case Json::value_t::string:
      token.kind = JsonTokenKind::String;
      token.text = value.get_ref<const Json::string_t&>();
      break;
    case Json::value_t::array:
      token.kind = JsonTokenKind::Sequence;
      break;
    case Json::value_t::object:
      token.kind = JsonTokenKind::Map;
      break;
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return token;
}

}  // namespace json_detail

JsonDecoded<JsonValueReader::Seq> JsonValueReader::begin_seq() const {
  return Seq{&current_->get_ref<const Json::array_t&>()};
}

JsonDecoded<bool> JsonValueReader::next_element(Seq& seq) {
  if (seq.next == seq.items->size()) return false;
  current_ = &(*seq.items)[seq.next++];
  return true;
}

JsonDecoded<> JsonValueReader::end_seq(Seq& seq, JsonDecoded<> body) const {
  if (!body) return body;
  if (seq.next != seq.items->size()) return unplaced(json_detail::invalid_length(seq.items->size(), "fewer elements in array"));
  return {};
}

JsonDecoded<JsonValueReader::Map> JsonValueReader::begin_map() const {
  return Map{&static_cast<const Json::object_t::Container&>(current_->get_ref<const Json::object_t&>())};
}

JsonDecoded<std::optional<std::string_view>> JsonValueReader::next_key(Map& map) const {
  if (map.next == map.items->size()) return std::nullopt;
  return std::string_view((*map.items)[map.next++].first);
}

JsonDecoded<> JsonValueReader::enter_value(Map& map) {
  current_ = &(*map.items)[map.next - 1].second;
  return {};
}

JsonDecoded<> JsonValueReader::end_map(Map& map, JsonDecoded<> body) const {
  if (!body) return body;
  if (map.next != map.items->size()) return unplaced(json_detail::invalid_length(map.items->size(), "fewer elements in map"));
  return {};
}

JsonDecoded<> JsonValueReader::read_json(Json& out) const {
  out = *current_;
  return {};
}

JsonDecoded<std::size_t> JsonValueReader::read_variant(std::span<const std::string_view> names) {
  const JsonToken token = json_detail::token_of(*current_);
  std::string_view name;
  const Json* unit = nullptr;
  if (token.kind == JsonTokenKind::String) {
    name = token.text;
  } else if (token.kind == JsonTokenKind::Map) {
    const auto& object = current_->get_ref<const Json::object_t&>();
    if (object.size() != 1) return unplaced(json_detail::invalid_value(token, "map with a single key"));
    name = object.front().first;
    unit = &object.front().second;
  } else {
    return unplaced(json_detail::invalid_type(token, "string or map"));
  }
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return unplaced(json_detail::unknown_variant(name, names));
  if (unit != nullptr && !unit->is_null()) return unplaced(json_detail::invalid_type(json_detail::token_of(*unit), "unit"));
  return static_cast<std::size_t>(found - names.begin());
}

}  // namespace velmora::core
