#pragma once
// A JSON object read as a map in which a repeated key is no fault: the later
// value replaces the earlier one, as the service's catalog maps are meant.
// (The record layer's own maps refuse a repeated key.)
#include <map>
#include <string>
#include <utility>

#include "core/json/record.hpp"

namespace velmora::cloud {

template <class V>
struct LastWinsMap {
  std::map<std::string, V> entries;
  bool empty() const { return entries.empty(); }
  bool operator==(const LastWinsMap&) const = default;
};

}  // namespace velmora::cloud

namespace velmora::core {

template <class V>
struct JsonCodec<cloud::LastWinsMap<V>> {
  template <class Reader>
  static JsonDecoded<> decode(Reader& reader, cloud::LastWinsMap<V>& out) {
    auto token = reader.next_token();
    if (!token) return json_detail::pass_on(token.error());
    if (token->kind != JsonTokenKind::Map) return reader.fail(json_detail::invalid_type(*token, "a map"));
    auto map = reader.begin_map();
    if (!map) return json_detail::pass_on(map.error());
    out.entries.clear();
    JsonDecoded<> body;
    while (true) {
      auto key = reader.next_key(*map);
      if (!key) body = json_detail::pass_on(key.error());
      if (!body || !*key) break;
      std::string name(**key);
      body = reader.enter_value(*map);
      V value{};
      if (body) body = json_detail::decode_into(reader, value);
      if (!body) break;
      out.entries.insert_or_assign(std::move(name), std::move(value));
    }
    return reader.end_map(*map, std::move(body));
  }

  static Json encode(const cloud::LastWinsMap<V>& value) {
    Json out = Json::object();
    for (const auto& [key, item] : value.entries) out[key] = encode_json(item);
    return out;
  }
};

}  // namespace velmora::core
