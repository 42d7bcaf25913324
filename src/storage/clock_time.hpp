#pragma once
// Stored times: whole units since the Unix epoch, 0 for a clock before 1970.
#include <cstdint>

#include "core/clock.hpp"

namespace velmora::storage {

std::uint64_t now_unix_millis(const core::Clock& clock);

// Nanoseconds for file names that sort by time. The system clock gives its
// full precision; any other clock its milliseconds times 1,000,000.
std::uint64_t now_unix_nanos(const core::Clock& clock);

}  // namespace velmora::storage
