/*
 * Picks the formatter by the millisecond remainder: 1000 is written without a fraction, 1500 with
 * one.
 */
#include "chat_files/xml_text.hpp"

#include "core/clock.hpp"

namespace velmora::chat_files {

std::string rfc3339_utc(std::int64_t unix_millis) {
  return unix_millis % 1000 == 0 ? core::format_rfc3339_utc_seconds(unix_millis) : core::format_rfc3339_utc(unix_millis);
}

}  // namespace velmora::chat_files
