#pragma once
// Randomness as a dependency: code that needs random bytes (identifiers,
// tokens, nonces) takes a Random, so tests can give it a SeededRandom and get
// the same bytes on every run.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velmora::core {

class Random {
 public:
  virtual ~Random() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;

  // Eight bytes from fill(), read little-endian.
  std::uint64_t next_u64();
  // `bytes` random bytes as 2 * bytes lower-case hex digits.
  std::string hex(std::size_t bytes);
};

// The operating system's cryptographic source, through OpenSSL. Safe to share
// between threads. If the system cannot supply randomness at all the process
// ends: carrying on with predictable tokens would be worse.
class OsRandom final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

// The same bytes for the same seed on every machine (SplitMix64, each 64-bit
// output written little-endian; a fill() whose length is not a multiple of 8
// drops the rest of its last output). Not for secrets; not thread-safe.
class SeededRandom final : public Random {
 public:
  explicit SeededRandom(std::uint64_t seed);
  void fill(std::span<std::uint8_t> out) override;

 private:
  std::uint64_t next();
  std::uint64_t state_;
};

// One OsRandom shared by the whole process.
Random& os_random();

}  // namespace velmora::core
