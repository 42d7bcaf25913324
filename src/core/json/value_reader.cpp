/*
 * Walks a parsed Json tree with one cursor, current_, which moves into elements and member values
 * and never back up. The position inside a container is kept in the caller's Seq or Map, so an
 * outer container can go on after a nested one has been read. A decoder opens a container, steps
 * through it and hands its own result to the matching end call.
 */
#include "core/json/value_reader.hpp"

#include <algorithm>

#include "core/json/messages.hpp"

namespace velmora::core {

JsonDecoded<JsonValueReader::Seq> JsonValueReader::begin_seq() const {
  return Seq{&current_->get_ref<const Json::array_t&>()};
}

JsonDecoded<bool> JsonValueReader::next_element(Seq& seq) {
  if (seq.next == seq.items->size()) return false;
  current_ = &(*seq.items)[seq.next++];
  return true;
}

// An error from the body wins over the length check. If the body stops after 2 of 3 elements, next
// is 2 and the array is refused.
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

// Needs a key just returned by next_key, which has already moved next past that member; its value
// is therefore at next - 1.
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
  // The name is looked up before the payload is checked, so an unknown name with a non-null value
  // is reported as an unknown variant.
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return unplaced(json_detail::unknown_variant(name, names));
  if (unit != nullptr && !unit->is_null()) return unplaced(json_detail::invalid_type(json_detail::token_of(*unit), "unit"));
  return static_cast<std::size_t>(found - names.begin());
}

}  // namespace velmora::core
