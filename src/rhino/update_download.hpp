#pragma once
// Fetching one release file of the update channel: a trusted release URL
// only, its own client (no application proxy, no redirect followed), 45
// seconds, and never more than `limit` bytes held.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "rhino/update_records.hpp"

namespace velmora::rhino {

// The file's bytes; nothing when the origin has not published it (404).
core::Result<std::optional<std::vector<std::uint8_t>>> download_rhino_update_file(const RhinoUpdateChannel& channel,
                                                                                   std::string_view url,
                                                                                   std::string_view name,
                                                                                   std::uint64_t limit);

}  // namespace velmora::rhino
