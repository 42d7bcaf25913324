#pragma once
// A hash that never changes between runs, builds or machines. Identifiers in
// stored files are derived from it, so its output is part of the file format:
// do not change the algorithm, the keys or the trailing byte.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::core {

// SipHash with one compression round per 8-byte block and three finalisation
// rounds (SipHash-1-3).
std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1);

// SipHash-1-3 with zero keys over the text's bytes followed by one 0xFF byte
// (which keeps "ab"+"c" apart from "a"+"bc" when texts are hashed in
// sequence), as 16 lower-case hex digits.
std::string stable_hash_bytes(std::string_view text);

}  // namespace velmora::core
