/*
 * Asks a DNS-over-HTTPS resolver for the IPv4 addresses of a name and reads its JSON answer.
 * query_public_dns builds a pinned GET to the guard's endpoint, checks status, encoding, media
 * type and size, then passes the body to read_public_dns_answer. That function accepts the answer
 * only as a whole: one bad A record refuses all of them. Whether the addresses are public is not
 * decided here.
 */
#include "web_search/public_dns.hpp"

#include "core/json/record.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "web_search/pinned_transfer.hpp"
#include "web_search/public_response.hpp"
#include "web_search/response_checks.hpp"

namespace velmora::web_search {
namespace {

struct PublicDnsQuestion {
  std::string name;
  std::uint16_t type = 0;
};
struct PublicDnsAnswer {
  std::uint16_t type = 0;
  std::string data;
};
struct PublicDnsResponse {
  std::uint16_t status = 0;
  bool tc = false;
  std::vector<PublicDnsQuestion> question;
  std::vector<PublicDnsAnswer> answer;  // absent: empty; null: refused like any wrong type
};

// Bounds on the answer: the body in bytes, and the number of records of any type.
constexpr std::size_t kDnsBodyLimit = 24'576;
constexpr std::size_t kMaxDnsAnswers = 32;

}  // namespace
}  // namespace velmora::web_search

namespace velmora::core {
// These records tie the JSON member names to the structures. They must stand in the core
// namespace, where the template is declared, and before the first decode that uses them.
template <>
struct JsonRecord<web_search::PublicDnsQuestion> {
  using T = web_search::PublicDnsQuestion;
  static constexpr std::string_view name = "PublicDnsQuestion";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("type", &T::type)};
};
template <>
struct JsonRecord<web_search::PublicDnsAnswer> {
  using T = web_search::PublicDnsAnswer;
  static constexpr std::string_view name = "PublicDnsAnswer";
  static constexpr auto fields = std::tuple{field("type", &T::type), field("data", &T::data)};
};
template <>
struct JsonRecord<web_search::PublicDnsResponse> {
  using T = web_search::PublicDnsResponse;
  static constexpr std::string_view name = "PublicDnsResponse";
  // A resolver may leave Answer out when the name has no records, so a missing list becomes an
  // empty one. The other members have no such default.
  static constexpr auto fields = std::tuple{field("Status", &T::status), field("TC", &T::tc),
                                            field("Question", &T::question),
                                            field("Answer", &T::answer, default_if_missing)};
};
}  // namespace velmora::core

namespace velmora::web_search {

core::Result<std::vector<web::SocketAddress>> read_public_dns_answer(std::string_view body, std::string_view name) {
  auto parsed = core::decode_json_text<PublicDnsResponse>(body);
  if (!parsed) return core::fail("公开 DNS 返回格式无效");
  const auto& answer = *parsed;
  // Without exactly one question the name stays empty, and the count test below refuses the answer
  // anyway. Trailing dots go because the name passed in has none.
  std::string_view asked = answer.question.size() == 1 ? std::string_view(answer.question.front().name) : "";
  while (asked.ends_with('.')) asked.remove_suffix(1);
  // Status 0 is DNS success, TC marks a truncated answer and type 1 is an A record. The question
  // must repeat the name asked for, ignoring ASCII case, so an answer about another name is not
  // used.
  if (answer.status != 0 || answer.tc || answer.answer.size() > kMaxDnsAnswers || answer.question.size() != 1 ||
      answer.question.front().type != 1 || !core::equals_ignore_ascii_case(asked, name))
    return core::fail("公开 DNS 未返回该主机的完整记录");
  std::vector<web::SocketAddress> addresses;
  for (const auto& record : answer.answer) {
    // Other record types are passed over, such as the CNAME entries that may precede the
    // addresses. If nothing else is there, the result is an empty list and not an error.
    if (record.type != 1) continue;
    // Dotted IPv4 text has at most 15 characters: four groups of three digits and three dots.
    // Longer data is refused without parsing.
    auto ip = record.data.size() <= 15 ? web::parse_ip_address(record.data) : std::nullopt;
    if (!ip || ip->v6) return core::fail("公开 DNS 返回无效 IPv4 地址");
    // The port is fixed, so the list suits only https addresses on their default port.
    addresses.push_back({*ip, 443});
  }
  return addresses;
}

core::Result<std::vector<web::SocketAddress>> query_public_dns(const PublicGuard& guard, std::string_view name) {
  const auto& endpoint = guard.public_dns;
  PinnedGet request;
  request.url = endpoint.scheme + "://" + endpoint.host + "/dns-query?" +
                core::form_urlencode({{"name", std::string(name)}, {"type", "A"}});
  request.host = endpoint.host;
  request.url_port = endpoint.scheme == "https" ? 443 : 80;
  request.addresses = endpoint.addresses;
  // A header name with nothing after the colon tells curl to send no such header, so the resolver
  // sees no user agent.
  request.headers = {"Accept: application/dns-json", "Accept-Encoding: identity", "User-Agent:"};
  request.ca_file = guard.ca_file;
  request.connect_timeout = endpoint.connect_timeout;
  request.total_timeout = endpoint.request_timeout;
  // The transfer keeps one byte beyond this limit, which is how an oversized answer is noticed and
  // refused below, not parsed in part.
  request.body_limit = kDnsBodyLimit;
  auto response = send_pinned_get(request);
  if (!response) return core::fail("公开 DNS 查询失败");
  auto type = check_response_encoding(*response);
  if (response->status != 200 || !type || media_type_of(*type) != "application/dns-json")
    return core::fail("公开 DNS 未返回有效响应");
  auto body = read_limited_body(*response, kDnsBodyLimit);
  VELMORA_TRY(body);
  if (body->truncated) return core::fail("公开 DNS 响应超过大小限制");
  return read_public_dns_answer(body->bytes, name);
}

}  // namespace velmora::web_search
