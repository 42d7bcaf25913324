#pragma once
// Everything a module needs to read and write its records: the table words,
// decode_json / decode_json_text, encode_json / encode_json_text, parse_json
// and write_json.
#include "core/json/decode.hpp"
#include "core/json/encode.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/json/record_table.hpp"
#include "core/json/write.hpp"
