/*
 * Downloads one release file into memory. The URL is checked against the channel before a client
 * exists, the body is gathered under the caller's limit, and the response becomes bytes, an empty
 * optional or an error.
 */
#include "rhino/update_download.hpp"

#include <chrono>

#include "net/http_client.hpp"
#include "rhino/bounded_body.hpp"
#include "rhino/json_fields.hpp"

namespace velmora::rhino {

namespace {
constexpr std::string_view kTooLargeText = "Rhino download exceeds size limit";
constexpr std::chrono::seconds kDownloadLimit{45};
}  // namespace

core::Result<std::optional<std::vector<std::uint8_t>>> download_rhino_update_file(const RhinoUpdateChannel& channel,
                                                                                   std::string_view url,
                                                                                   std::string_view name,
                                                                                   std::uint64_t limit) {
  VELMORA_TRY(check_rhino_release_url(channel, url, name));
  net::ClientConfig config;
  config.user_agent = "Velmora-RhinoUpdates/1";
  config.total_timeout = kDownloadLimit;
  config.max_redirects = 0;
  auto client = net::HttpClient::create(std::move(config));
  VELMORA_TRY(client);

  net::HttpRequest request;
  request.url = std::string(url);
  // Must come before send, which takes the request away by move; the collected bytes are read from
  // body afterwards.
  const auto body = collect_bounded_body(request, limit, kTooLargeText);
  auto response = (*client)->send(std::move(request));
  if (!response) {
    if (response.error().sink_failed) return core::fail(response.error().message);
    // A known status with a failure in the body stage means the answer had begun, so the text
    // speaks of reading it.
    if (response.error().response_status != 0 && response.error().stage == net::NetworkStage::body) {
      return core::fail("Cannot read Rhino update response: " + response.error().message);
    }
    return core::fail(response.error().message);
  }
  // A 404 is a success without a value, which callers can tell from a published file of zero
  // bytes.
  if (response->status == 404) return std::optional<std::vector<std::uint8_t>>();
  if (response->status < 200 || response->status > 299) return core::fail(std::string("Incomplete Rhino update redirect"));
  return std::optional(std::vector<std::uint8_t>(body->begin(), body->end()));
}

}  // namespace velmora::rhino
