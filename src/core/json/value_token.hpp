#pragma once
// A parsed Json seen as the one item a reader hands to the typed decoders.
// The value reader walks values through it and the error wording names an
// unexpected value by it, so both read a value's kind the same way; the
// token's text points into the value and lives as long as it.
#include "core/json/json.hpp"
#include "core/json/token.hpp"

namespace velmora::core::json_detail {

// A container yields only its opening (Sequence or Map); binary and
// discarded values read as null.
JsonToken token_of(const Json& value);

}  // namespace velmora::core::json_detail
