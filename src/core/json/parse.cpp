#include "core/json/parse.hpp"

#include "core/json/decode.hpp"
#include "core/json/text_reader.hpp"

namespace velmora::core {
namespace {

// Empties the containers below `value`, last child first, so each child is
// a scalar or an empty container by the time it is destroyed.
void release_children(Json& value, int depth_left) {
  if (depth_left == 0) return;
  if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    while (!items.empty()) {
      release_children(items.back(), depth_left - 1);
      items.pop_back();
    }
  } else if (value.is_object()) {
    auto& items = static_cast<Json::object_t::Container&>(value.get_ref<Json::object_t&>());
    while (!items.empty()) {
      release_children(items.back().second, depth_left - 1);
      items.pop_back();
    }
  }
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return decode_json_text<Json>(text); }

std::expected<Json, JsonParseFailure> parse_json_within(std::string_view text, std::size_t max_value_bytes,
                                                        std::size_t* counted_bytes) {
  JsonTextReader reader(text);
  reader.limit_value_memory(max_value_bytes);
  Json out;
  auto read = reader.read_json(out);
  if (read) read = reader.finish();
  if (counted_bytes) *counted_bytes = max_value_bytes - reader.value_memory_left();
  if (read) return out;
  // What was built up to the refusal goes without taking more memory.
  release_json(out);
  return std::unexpected(JsonParseFailure{reader.message(read.error()), reader.over_memory_limit()});
}

void release_json(Json& value) {
  release_children(value, 128);
  value = nullptr;
}

}  // namespace velmora::core
