/*
 * Checks an id against a RequestIdRule and, for use in a path, turns the accepted id into one
 * segment. Both functions answer a refusal with the rule's own text.
 */
#include "cloud/generation_ids.hpp"

#include <algorithm>

#include "cloud/request.hpp"
#include "core/text.hpp"

namespace velmora::cloud {

namespace {

bool is_restricted_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

}  // namespace

core::Result<std::string> accept_request_id(std::string_view id, const RequestIdRule& rule) {
  const std::string_view accepted = rule.trimmed ? core::trim_unicode(id) : id;
  // Lengths are bytes after any trimming, both limits included: under a minimum of 8, "  abc  "
  // trims to 3 and is refused.
  const bool fits = accepted.size() >= rule.min_bytes && accepted.size() <= rule.max_bytes &&
                    (!rule.restricted || std::ranges::all_of(accepted, is_restricted_id_byte));
  if (!fits) return core::fail(std::string(rule.refusal));
  return std::string(accepted);
}

core::Result<std::string> request_id_segment(std::string_view id, const RequestIdRule& rule) {
  auto accepted = accept_request_id(id, rule);
  VELMORA_TRY(accepted);
  // An id can pass the rule and still be refused here, such as eight dots.
  auto segment = cloud_path_segment(*accepted);
  if (!segment) return core::fail(std::string(rule.refusal));
  return segment;
}

}  // namespace velmora::cloud
