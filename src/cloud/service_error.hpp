#pragma once
// The error text of an answer outside 200..299 for the requests that read
// their answers themselves (model catalog, video task status): the code and
// message of the service's error body, with the request's own fallbacks.
#include <string>
#include <string_view>

namespace velmora::cloud {

// cloud_error_message(code, message): the body's `error`, else
// "cloud_request_failed"; its `message` (even when empty), else `fallback_message`.
std::string service_error_text(std::string_view body, std::string_view fallback_message);

}  // namespace velmora::cloud
