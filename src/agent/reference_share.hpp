#pragma once
// The upload items of the cloud reference-image share: each local picture or
// data URL loaded (and re-encoded) by the reference media loader and carried
// as Base64 text. Synchronous, with blocking reads: callers run it on the
// blocking pool.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::agent {

// Sources beyond this many are ignored.
inline constexpr std::size_t kMaxReferenceShareSources = 13;

struct ReferenceShareItem {
  std::string filename;  // "reference-<position>.<extension>"
  std::string mime;
  std::string data;  // standard Base64 with padding, no line breaks
  std::uint64_t byte_length = 0;
};

enum class ReferenceShareFailureReason { load_failed, not_an_image };

struct ReferenceShareFailure {
  std::size_t position = 0;  // of the first failing source, from 0
  ReferenceShareFailureReason reason = ReferenceShareFailureReason::load_failed;
  friend bool operator==(const ReferenceShareFailure&, const ReferenceShareFailure&) = default;
};

// The items of the first 13 sources in order, or the first failure (the
// items built before it are dropped).
// A file source is picked: one `kept` holds is refused.
std::expected<std::vector<ReferenceShareItem>, ReferenceShareFailure> build_reference_share_items(
    const std::vector<std::string>& sources, const platform::KeptFromChildren& kept);

}  // namespace velmora::agent
