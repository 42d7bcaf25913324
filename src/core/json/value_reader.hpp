#pragma once
// Reads an already-parsed Json for the typed decoders. It offers the same
// operations as JsonTextReader, so each type's decoding is written once; its
// errors carry no place in a text.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/token.hpp"
#include "core/json/value_token.hpp"

namespace velmora::core {

class JsonValueReader {
 public:
  explicit JsonValueReader(const Json& value) : current_(&value) {}

  JsonDecoded<JsonToken> next_token() const { return json_detail::token_of(*current_); }
  JsonDecoded<bool> take_null() const { return current_->is_null(); }
  std::unexpected<JsonDecodeError> fail(std::string reason) const { return unplaced(std::move(reason)); }

  struct Seq {
    const Json::array_t* items;
    std::size_t next = 0;
  };
  JsonDecoded<Seq> begin_seq() const;
  JsonDecoded<bool> next_element(Seq& seq);
  JsonDecoded<> end_seq(Seq& seq, JsonDecoded<> body) const;

  struct Map {
    const Json::object_t::Container* items;  // the object's members in order
    std::size_t next = 0;
  };
  JsonDecoded<Map> begin_map() const;
  JsonDecoded<std::optional<std::string_view>> next_key(Map& map) const;
  JsonDecoded<> enter_value(Map& map);
  JsonDecoded<> skip_value(Map&) const { return {}; }
  JsonDecoded<> end_map(Map& map, JsonDecoded<> body) const;

  JsonDecoded<> read_json(Json& out) const;
  // A unit variant: its name as a string, or a one-key object {"name": null}.
  JsonDecoded<std::size_t> read_variant(std::span<const std::string_view> names);

 private:
  const Json* current_;
};

}  // namespace velmora::core
