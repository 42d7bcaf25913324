/*
 * Turns a Json value into a token by switching on its stored type. Scalars carry their value in
 * the field that matches the kind, while an array or object sets the kind alone and its contents
 * must be read from the value itself.
 */
#include "core/json/value_token.hpp"

namespace velmora::core::json_detail {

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
      // A signed 5 becomes Unsigned with unsigned_value 5. For -1 the kind is Signed and
      // unsigned_value wraps to 2^64 - 1, so readers must choose the field by the kind.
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
      // Nothing is set here: the token's default kind is what stands for null.
      break;
  }
  return token;
}

}  // namespace velmora::core::json_detail
