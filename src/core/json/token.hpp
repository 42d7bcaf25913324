#pragma once
// What the two readers (text and parsed value) hand to the typed decoders: one
// JSON item at a time, and errors that remember whether they already carry a
// place in the text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

enum class JsonTokenKind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map };

// A scalar is fully read; for Sequence and Map only the opening is seen, so the
// decoder can still refuse it (the error then points before the bracket).
struct JsonToken {
  JsonTokenKind kind = JsonTokenKind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Unsigned: every integer >= 0
  std::int64_t signed_value = 0;     // Signed: every integer < 0
  double float_value = 0;            // Float: any number with a fraction or exponent
  std::string_view text;             // String: valid until the reader moves on
};

// `at` is the byte index whose line and column end the message; an error made
// by a decoder has none until the text reader places it by the rules in
// text_reader.hpp.
struct JsonDecodeError {
  std::string reason;
  std::optional<std::size_t> at;
};

template <class T = void>
using JsonDecoded = std::expected<T, JsonDecodeError>;

// An error not yet placed in the text (decoding from a parsed value never places one).
inline std::unexpected<JsonDecodeError> unplaced(std::string reason) {
  return std::unexpected(JsonDecodeError{std::move(reason), std::nullopt});
}

}  // namespace velmora::core
