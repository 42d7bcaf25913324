#pragma once
// Recognising a local file again without reading it whole: SHA-256 over a
// fixed tag, the size, the modification time and at most the first and the
// last 64 KiB.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::storage {

inline constexpr std::string_view kFingerprintTag = "velmora-fast-fingerprint-v1";
inline constexpr std::uint64_t kFingerprintSampleBytes = 65'536;

struct LocalFileFingerprint {
  std::filesystem::path resolved;  // canonical (or the converted path when that fails)
  std::string path;                // `resolved` as text
  std::string fingerprint;  // 64 lower-case hex digits
  std::uint64_t size = 0;
  std::uint64_t modified_at = 0;  // ms since 1970, 0 before
};

// The text goes through file_or_asset_url_to_path. SHA-256 of the tag, the
// size and the time (8 bytes little-endian each), one read of up to 64 KiB
// from the start and, only for files above 128 KiB, one of up to 64 KiB from
// size - 64 KiB. Errors: "not a local file" (missing or a folder), the
// system's text.
// A file `kept` holds is refused.
core::Result<LocalFileFingerprint> fast_file_fingerprint(std::string_view text, const platform::KeptFromChildren& kept);

}  // namespace velmora::storage
