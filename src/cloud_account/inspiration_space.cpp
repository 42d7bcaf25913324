/*
 * Lists, downloads and submits gallery entries, each command checking its input before it builds a
 * request. All three then go through send_inspiration_request, which tells a client that could not
 * be built, a request without an answer and a broken-off body apart by their texts. An answer that
 * arrived whole is judged by read_inspiration_space_response, which looks at the body before the
 * status. No state is kept between calls.
 */
#include "cloud_account/inspiration_space.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <memory>

#include "cloud/api_base.hpp"
#include "cloud/failure_text.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "net/client_builders.hpp"
#include "net/network_environment.hpp"

namespace velmora::cloud_account {
namespace {

constexpr std::array<std::string_view, 4> kInspirationKinds = {"AGENT", "PROMPT", "WORKFLOW", "NODE_PRESET"};

std::string http_suffix(long status) { return "（HTTP " + std::to_string(status) + "）"; }

// Full upper-casing in the root locale (so "ß" becomes "SS"); an empty text
// when ICU refuses the input.
std::string unicode_upper(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The deleter closes the case map on every return path; after a failed open the pointer is null
  // and nothing is closed.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return {};
  // A first guess at the room needed, as upper-casing can lengthen UTF-8 text: "agent" (5 bytes)
  // gets 23. A wrong guess costs only the second attempt.
  std::string out(text.size() * 3 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU calls return at once when handed a failed status, so the overflow of the first attempt
    // must be cleared before the second.
    status = U_ZERO_ERROR;
    const int32_t written = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                 static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed, so the second attempt fits exactly. The
      // missing room for a terminator is then only a warning, which U_FAILURE does not count.
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return {};
}

bool is_inspiration_id(std::string_view id) {
  // Plain ASCII ranges keep the test independent of the locale and leave out "/", "." and "%",
  // which would change the meaning of the download path. 128 bytes pass, 129 do not.
  return !id.empty() && id.size() <= kMaxInspirationIdBytes && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// One anonymous request on a client of its own; a request that got no
// answer fails with `no_answer_text` and the client's own words, with
// anything address-like hidden.
core::Result<core::Json> send_inspiration_request(const shell::AppHandle& app, net::HttpRequest request,
                                                  std::string_view no_answer_text) {
  auto client = net::build_direct_http_client(kInspirationRequestLimit, net::network_environment(app));
  if (!client) return core::fail("灵感空间网络客户端初始化失败：" + cloud::redact_text(client.error()));
  net::HttpResult answer = (*client)->send(std::move(request));
  if (!answer) {
    const net::HttpError& error = answer.error();
    // A head that arrived means the answer came and its body broke off.
    if (error.response_status != 0) return core::fail("灵感空间响应读取失败：" + cloud::redact_text(error.message));
    return core::fail(std::string(no_answer_text) + cloud::redact_text(error.message));
  }
  return read_inspiration_space_response(*answer);
}

std::string inspiration_url(const shell::AppHandle& app, std::string_view path) {
  return cloud::cloud_api_base(app) + std::string(path);
}

}  // namespace

core::Result<core::Json> read_inspiration_space_response(const net::HttpResponse& answer) {
  // Bytes that are not valid UTF-8 are replaced before parsing, so a damaged character inside a
  // string does not by itself cost the whole answer.
  auto parsed = core::parse_json(core::utf8_lossy(answer.body));
  // This comes before the status check because the failure message is taken from the parsed body.
  // An HTML error page with status 502 therefore ends here, with "（HTTP 502）" at the end of the
  // text.
  if (!parsed) return core::fail("灵感空间返回了无法识别的响应" + http_suffix(answer.status));
  if (answer.status < 200 || answer.status > 299) {
    const core::Json* message = core::json_find(*parsed, "message");
    // A "message" that is missing or not a string falls back to the fixed text. With status 404,
    // {"message":"gone"} gives "gone（HTTP 404）".
    const std::string text = message != nullptr && message->is_string() ? message->get<std::string>()
                                                                        : std::string("灵感空间请求失败");
    return core::fail(text + http_suffix(answer.status));
  }
  return std::move(*parsed);
}

core::Result<std::string> normalize_inspiration_kind(std::string_view kind) {
  const std::string_view trimmed = core::trim_unicode(kind);
  // Blank means no filter: inspiration_space_list then leaves "kind" out of the query.
  if (trimmed.empty()) return std::string();
  std::string upper = unicode_upper(trimmed);
  // The match is exact after upper-casing: "node_preset" passes, "node preset" does not. The empty
  // text unicode_upper gives on an ICU failure is not in the list either, so it is refused instead
  // of passing for "no filter".
  if (std::ranges::find(kInspirationKinds, std::string_view(upper)) == kInspirationKinds.end()) {
    return core::fail(std::string(kInvalidInspirationKindText));
  }
  return upper;
}

core::Result<core::Json> inspiration_space_list(const shell::AppHandle& app, const std::optional<std::string>& kind,
                                                const std::optional<std::string>& query) {
  auto upper_kind = normalize_inspiration_kind(kind.value_or(std::string()));
  VELMORA_TRY(upper_kind);
  // The limit is sent with every listing; with kind "agent" and no search words the query string
  // is "limit=48&kind=AGENT".
  core::FormFields fields = {{"limit", std::string(kInspirationListLimit)}};
  if (!upper_kind->empty()) fields.emplace_back("kind", *upper_kind);
  if (const std::string_view words = core::trim_unicode(query.value_or(std::string())); !words.empty()) {
    fields.emplace_back("query", std::string(words));
  }
  return send_inspiration_request(
      app, net::get_request(inspiration_url(app, kInspirationSpacePath) + "?" + core::form_urlencode(fields)),
      "灵感空间连接失败：");
}

core::Result<core::Json> inspiration_space_download(const shell::AppHandle& app, const std::string& id) {
  const std::string_view trimmed = core::trim_unicode(id);
  if (!is_inspiration_id(trimmed)) return core::fail(std::string(kInvalidInspirationIdText));
  // The id holds only letters, digits, "_" and "-": it is one path segment as it stands.
  const std::string path = std::string(kInspirationSpacePath) + "/" + std::string(trimmed) + "/download";
  return send_inspiration_request(app, net::get_request(inspiration_url(app, path)), "灵感资源读取失败：");
}

core::Result<core::Json> inspiration_space_submit(const shell::AppHandle& app, const core::Json& submission) {
  // Only the outer shape is checked; the members go to the cloud as given, and its answer decides
  // whether they are acceptable.
  if (!submission.is_object()) return core::fail(std::string(kInvalidSubmissionText));
  net::HttpRequest request;
  request.method = "POST";
  request.url = inspiration_url(app, kInspirationSpacePath);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = core::write_json(submission);
  return send_inspiration_request(app, std::move(request), "灵感投稿发送失败：");
}

}  // namespace velmora::cloud_account
