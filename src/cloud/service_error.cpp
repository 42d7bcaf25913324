/*
 * Turns a failed answer's body into one error text, choosing code and message independently, so a
 * body that cannot be read yields both fallbacks.
 */
#include "cloud/service_error.hpp"

#include "cloud/failure_text.hpp"

namespace velmora::cloud {

std::string service_error_text(std::string_view body, std::string_view fallback_message) {
  const auto error = deserialize_cloud_api_error(body);
  const std::string code = error && error->error ? *error->error : std::string("cloud_request_failed");
  const std::string message = error && error->message ? *error->message : std::string(fallback_message);
  return cloud_error_message(code, message);
}

}  // namespace velmora::cloud
