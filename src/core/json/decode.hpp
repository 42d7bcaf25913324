/*
 * Fills C++ values from JSON by pulling tokens from a reader. decode_into picks a decoder from the
 * type at compile time, and lists, maps, optionals and records call it again for what they hold,
 * so nested data is followed by recursion. Scalar decoders take one token; container decoders
 * check the opening token, begin the list or map, walk it, and hand the outcome to the matching
 * end call. Failures come back as JsonDecodeError values, and the first one stops the walk. The
 * entry points at the bottom own the result, so a half-filled value is dropped on failure.
 */
#pragma once
// Typed reading: decode_json<T>(json) from a parsed value, decode_json_text<T>(text)
// straight from text. Each type's rules are written once, over either reader.
//
// Supported: bool, fixed-width integers (exact range; 3.0 is not an integer),
// float and double, std::string, std::optional, std::vector, maps keyed by
// std::string, Json (any value), records (JsonRecord), string enums (JsonEnum)
// and types with a JsonCodec.
#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/codec_traits.hpp"
#include "core/json/messages.hpp"
#include "core/json/text_reader.hpp"
#include "core/json/value_reader.hpp"
#include "core/result.hpp"

namespace velmora::core {
namespace json_detail {

// Declared ahead of its definition because the container and record decoders below call it for
// their contents, while it calls them in turn.
template <class T, class R>
JsonDecoded<> decode_into(R& reader, T& out);

// Moves the error out of one result so it can be returned as another result type, since a failed
// token and a failed decode hold different value types. The source error must not be used
// afterwards.
inline std::unexpected<JsonDecodeError> pass_on(JsonDecodeError& error) { return std::unexpected(std::move(error)); }

template <class R>
JsonDecoded<> decode_bool(R& reader, bool& out) {
  auto token = reader.next_token();
  if (!token) return pass_on(token.error());
  if (token->kind != JsonTokenKind::Bool) return reader.fail(invalid_type(*token, "a boolean"));
  out = token->boolean;
  return {};
}

// Range is checked before the cast, so a value is refused rather than wrapped: 300 into a u8 fails
// instead of becoming 44. Out-of-range numbers are reported as an invalid value, other kinds of
// token, floats included, as an invalid type. On failure `out` is left unchanged.
template <class T, class R>
JsonDecoded<> decode_integer(R& reader, T& out) {
  constexpr std::string_view name = integer_name<T>();
  auto token = reader.next_token();
  if (!token) return pass_on(token.error());
  if (token->kind == JsonTokenKind::Unsigned) {
    if (token->unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(token->unsigned_value);
      return {};
    }
    return reader.fail(invalid_value(*token, name));
  }
  if (token->kind == JsonTokenKind::Signed) {
    // With an unsigned target this branch is compiled out, so a Signed token falls through to the
    // error. For an i8, -128 is accepted and -129 is refused.
    if constexpr (std::is_signed_v<T>) {
      if (token->signed_value >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        out = static_cast<T>(token->signed_value);
        return {};
      }
    }
    return reader.fail(invalid_value(*token, name));
  }
  return reader.fail(invalid_type(*token, name));
}

// Whole numbers are accepted too and may lose precision: 16777217 read into a float becomes
// 16777216.
template <class T, class R>
JsonDecoded<> decode_float(R& reader, T& out) {
  auto token = reader.next_token();
  if (!token) return pass_on(token.error());
  switch (token->kind) {
    case JsonTokenKind::Unsigned: out = static_cast<T>(token->unsigned_value); return {};
    case JsonTokenKind::Signed: out = static_cast<T>(token->signed_value); return {};
    case JsonTokenKind::Float:
      if constexpr (std::same_as<T, float>) {
        // Past the largest float plus half a step a value would round to
        // infinity, which the writer turns into null: refuse it here instead.
        constexpr double kFloatRoundsToInfinity = 0x1.ffffffp127;
        const double value = token->float_value;
        // Written as a negated range test so that a NaN, for which both comparisons are false, is
        // refused as well. The limit itself is excluded: 1e39 fails, while the largest float
        // passes.
        if (!(value < kFloatRoundsToInfinity && value > -kFloatRoundsToInfinity)) {
          return reader.fail(invalid_value(*token, "f32"));
        }
      }
      out = static_cast<T>(token->float_value);
      return {};
    default: return reader.fail(invalid_type(*token, sizeof(T) == sizeof(float) ? "f32" : "f64"));
  }
}

template <class R>
JsonDecoded<> decode_string(R& reader, std::string& out) {
  auto token = reader.next_token();
  if (!token) return pass_on(token.error());
  if (token->kind != JsonTokenKind::String) return reader.fail(invalid_type(*token, "a string"));
  out.assign(token->text);
  return {};
}

// take_null has to leave anything but a null unread, because the same value is then decoded by
// decode_into.
template <class T, class R>
JsonDecoded<> decode_optional(R& reader, std::optional<T>& out) {
  auto null = reader.take_null();
  if (!null) return pass_on(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  // A value already present is decoded over, not replaced, so a record held in it can keep old
  // contents in fields that default when missing.
  if (!out) out.emplace();
  return decode_into(reader, *out);
}

template <class T, class R>
JsonDecoded<> decode_vector(R& reader, T& out) {
  auto token = reader.next_token();
  if (!token) return pass_on(token.error());
  if (token->kind != JsonTokenKind::Sequence) return reader.fail(invalid_type(*token, "a sequence"));
  auto seq = reader.begin_seq();
  if (!seq) return pass_on(seq.error());
  out.clear();
  // Carries the first failure out of the loop. Errors after begin_seq leave through end_seq
  // instead of returning directly, so the reader gets to close the list either way.
  JsonDecoded<> body;
  while (true) {
    auto more = reader.next_element(*seq);
    if (!more) body = pass_on(more.error());
    // `body` is tested first: when next_element failed, `more` holds no value to read.
    if (!body || !*more) break;
    typename T::value_type item{};
    body = decode_into(reader, item);
    if (!body) break;
    out.push_back(std::move(item));
  }
  return reader.end_seq(*seq, std::move(body));
}

template <class T, class R>
JsonDecoded<> decode_map(R& reader, T& out) {
  auto token = reader.next_token();
  if (!token) return pass_on(token.error());
  if (token->kind != JsonTokenKind::Map) return reader.fail(invalid_type(*token, "a map"));
  auto map = reader.begin_map();
  if (!map) return pass_on(map.error());
  out.clear();
  JsonDecoded<> body;
  while (true) {
    auto key = reader.next_key(*map);
    if (!key) body = pass_on(key.error());
    if (!body || !*key) break;
    // The key gets a string of its own before the value is read, as it is needed again for the
    // insert.
    std::string name(**key);
    // Checked before the value is decoded, because emplace would silently keep the first entry and
    // drop the second.
    if (out.find(name) != out.end()) {
      body = unplaced(duplicate_field(name));
      break;
    }
    body = reader.enter_value(*map);
    typename T::mapped_type value{};
    if (body) body = decode_into(reader, value);
    if (!body) break;
    out.emplace(std::move(name), std::move(value));
  }
  return reader.end_map(*map, std::move(body));
}

// ---- records ----

template <class T>
std::string record_expected() {
  return "struct " + std::string(JsonRecord<T>::name);
}

template <std::size_t I, class T, class R>
JsonDecoded<> decode_field(R& reader, T& out) {
  constexpr auto field = std::get<I>(JsonRecord<T>::fields);
  using Member = FieldMember<T, I>;
  auto& member = out.*(field.member);
  // Optional members skip this step, since decode_optional already turns a null into an absent
  // value.
  if constexpr (has_option(field.options, FieldOption::NullAsAbsent) && !is_optional<Member>) {
    auto null = reader.take_null();
    if (!null) return pass_on(null.error());
    if (*null) return {};  // keeps the default
  }
  return decode_into(reader, member);
}

// A field that did not appear: absent if optional, its default if allowed.
template <std::size_t I, class T>
bool fill_missing_field(T& out) {
  constexpr auto field = std::get<I>(JsonRecord<T>::fields);
  // Tested before the optional case, so an optional member with this option keeps the value its
  // record's default construction gave it instead of being reset.
  if constexpr (has_option(field.options, FieldOption::DefaultIfMissing)) {
    return true;
  } else if constexpr (is_optional<FieldMember<T, I>>) {
    (out.*(field.member)).reset();
    return true;
  } else {
    return false;
  }
}

// Accepts keys in any order. Each key is looked up in the table, then decoded, skipped or refused;
// fields that never appeared are settled after the last key. `seen` is indexed by table position
// and serves both the duplicate check and that final pass.
template <class T, class R>
JsonDecoded<> decode_record_fields_by_key(R& reader, typename R::Map& map, T& out) {
  constexpr std::size_t count = field_count<T>;
  const auto& keys = record_keys<T>;
  std::array<bool, count> seen{};
  // Unknown keys are skipped, but a repeated one is refused like a repeated field.
  std::set<std::string, std::less<>> skipped_keys;
  while (true) {
    auto key = reader.next_key(map);
    if (!key) return pass_on(key.error());
    if (!*key) break;
    // A key not in the table makes find return the end, so the index equals `count`.
    const auto index = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), **key) - keys.begin());
    if (index == count) {
      if constexpr (denies_unknown_fields<T>()) return unplaced(unknown_field(**key, keys));
      if (!skipped_keys.emplace(**key).second) return unplaced(duplicate_field(**key));
      if (auto skipped = reader.skip_value(map); !skipped) return skipped;
      continue;
    }
    // Marks and checks by table position before decoding, so a second appearance is refused
    // without reading its value.
    if (seen[index]) return unplaced(duplicate_field(keys[index]));
    seen[index] = true;
    if (auto entered = reader.enter_value(map); !entered) return entered;
    JsonDecoded<> value;  // the key's index, found at run time, picks field I
    // The fold stops at the matching field. With three fields and index 1, field 0 compares false,
    // field 1 is decoded, and the trailing `true` ends the fold before field 2, even if decoding
    // failed; the failure is kept in `value`.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I && (value = decode_field<I>(reader, out), true)) || ...);
    }(std::make_index_sequence<count>{});
    if (!value) return value;
  }
  // Missing fields are reported in table order, the first one only.
  std::size_t first_missing = count;
  // Walks the table until a field is neither seen nor fillable, records its index and stops. If
  // none is found, `first_missing` stays at `count`, which means complete.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((seen[I] || fill_missing_field<I>(out)) || (first_missing = I, false)) && ...);
  }(std::make_index_sequence<count>{});
  if (first_missing != count) return unplaced(missing_field(keys[first_missing]));
  return {};
}

// Reads a record written as a list, where position alone picks the field. Reordering a record's
// table therefore changes what such lists mean. Elements beyond the last field are not read here;
// the list is then handed to end_seq.
template <class T, class R>
JsonDecoded<> decode_record_fields_in_order(R& reader, typename R::Seq& seq, T& out) {
  constexpr std::size_t count = field_count<T>;
  const auto read_one = [&]<std::size_t I>() -> JsonDecoded<> {
    auto more = reader.next_element(seq);
    if (!more) return pass_on(more.error());
    if (*more) return decode_field<I>(reader, out);
    // Once the list has run out, each later field asks next_element again and ends up here. Unlike
    // the keyed form, an optional member without this option is an error: two elements for a table
    // of three then report length 2.
    if constexpr (has_option(std::get<I>(JsonRecord<T>::fields).options, FieldOption::DefaultIfMissing)) return {};
    return unplaced(invalid_length(I, record_expected<T>() + " with " + std::to_string(count) +
                                          (count == 1 ? " element" : " elements")));
  };
  JsonDecoded<> result;
  // Fields are read strictly left to right, and the && fold stops at the first failure, leaving it
  // in `result`.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((result = read_one.template operator()<I>()), result.has_value()) && ...);
  }(std::make_index_sequence<count>{});
  return result;
}

template <class T, class R>
JsonDecoded<> decode_record(R& reader, T& out) {
  // Forces the compile-time table checks for each record type that is decoded, so a bad table
  // fails the build.
  static_assert(record_table_is_valid<T>());
  auto token = reader.next_token();
  if (!token) return pass_on(token.error());
  if (token->kind == JsonTokenKind::Map) {
    auto map = reader.begin_map();
    if (!map) return pass_on(map.error());
    return reader.end_map(*map, decode_record_fields_by_key(reader, *map, out));
  }
  if (token->kind == JsonTokenKind::Sequence) {
    auto seq = reader.begin_seq();
    if (!seq) return pass_on(seq.error());
    return reader.end_seq(*seq, decode_record_fields_in_order(reader, *seq, out));
  }
  return reader.fail(invalid_type(*token, record_expected<T>()));
}

template <class E, class R>
JsonDecoded<> decode_enum(R& reader, E& out) {
  auto index = reader.read_variant(variant_names<E>);
  if (!index) return pass_on(index.error());
  // The names were built from this same array in the same order, so the index read_variant returns
  // fits it directly.
  out = JsonEnum<E>::variants[*index].value;
  return {};
}

template <class T, class R>
JsonDecoded<> decode_into(R& reader, T& out) {
  // A codec is tested first, so it overrides the form a type would otherwise get, such as that of
  // a record or list.
  if constexpr (HasCodec<T>)
    return JsonCodec<T>::decode(reader, out);
  else if constexpr (std::same_as<T, bool>)
    return decode_bool(reader, out);
  else if constexpr (JsonInteger<T>)
    return decode_integer(reader, out);
  else if constexpr (std::same_as<T, float> || std::same_as<T, double>)
    return decode_float(reader, out);
  else if constexpr (std::same_as<T, std::string>)
    return decode_string(reader, out);
  else if constexpr (std::same_as<T, Json>)
    return reader.read_json(out);
  else if constexpr (is_optional<T>)
    return decode_optional(reader, out);
  else if constexpr (is_vector<T>)
    return decode_vector(reader, out);
  else if constexpr (StringKeyedMap<T>)
    return decode_map(reader, out);
  else if constexpr (JsonRecordType<T>)
    return decode_record(reader, out);
  else if constexpr (JsonEnumType<T>)
    return decode_enum(reader, out);
  else
    static_assert(always_false<T>, "no JSON form for this type: give it a JsonRecord, JsonEnum or JsonCodec");
}

}  // namespace json_detail

// From a parsed value; errors have no position ("missing field `x`").
template <class T>
Result<T> decode_json(const Json& value) {
  // T has to be default-constructible; the values it starts with are the defaults that missing
  // fields keep.
  JsonValueReader reader(value);
  T out{};
  try {
    if (auto decoded = json_detail::decode_into(reader, out); !decoded) return fail(std::move(decoded.error().reason));
  } catch (const Json::exception& e) {  // only a JsonCodec of the caller's could throw
    return fail(e.what());
  }
  return out;
}

// Straight from text, as strictly as parse_json; errors end with
// " at line L column C".
template <class T>
Result<T> decode_json_text(std::string_view text) {
  JsonTextReader reader(text);
  T out{};
  try {
    auto decoded = json_detail::decode_into(reader, out);
    // Runs only after a successful decode, so an error inside the value is reported ahead of
    // anything finish refuses.
    if (decoded) decoded = reader.finish();
    // The reader that produced the error also words it, which is how the position gets into the
    // message.
    if (!decoded) return fail(reader.message(decoded.error()));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  return out;
}

}  // namespace velmora::core
