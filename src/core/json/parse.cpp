#include "core/json/parse.hpp"

#include "core/json/decode.hpp"

namespace velmora::core {

Result<Json> parse_json(std::string_view text) { return decode_json_text<Json>(text); }

}  // namespace velmora::core
