/*
 * Sends a GET to the cloud service's health address and turns the outcome into one JSON record per
 * route. check_cloud_connection picks the routes, probe_cloud_health runs one of them and fills a
 * CloudConnectionCheck, and write_connection_check shapes that for the front end. With a proxy in
 * effect, the direct probe runs on a blocking worker while the calling thread probes through the
 * proxy. A failed request travels as text inside its record; the command returns an error for a
 * wrong window or a lost direct probe.
 */
#include "cloud/connection_check.hpp"

#include <future>

#include "cloud/api_base.hpp"
#include "cloud/transport_error.hpp"
#include "core/json/parse.hpp"
#include "net/client_builders.hpp"
#include "net/network_environment.hpp"
#include "shell/runtime.hpp"

namespace velmora::cloud {
namespace {

// Strict on purpose of the contract: the body must be an object whose "status" is exactly the
// string "ok", so {"status":"OK"} and {"status":true} both count as unhealthy.
bool healthy_body(const std::string& body) {
  auto parsed = core::parse_json(body);
  if (!parsed || !parsed->is_object()) return false;
  const core::Json* status = core::json_find(*parsed, "status");
  return status != nullptr && status->is_string() && status->get<std::string>() == "ok";
}

// The probe's verdict on an answer: nothing for a healthy service.
std::optional<std::string> answer_error(long status, const std::string& body, const net::HttpError* body_error) {
  // The status is judged before the body, so a 503 with an unreadable body is reported as a bad
  // status.
  if (status < 200 || status > 299) return "服务返回异常状态";
  // Must come before the parsing below: the caller passes an empty body together with body_error.
  if (body_error != nullptr) {
    return body_error->stage == net::NetworkStage::timeout ? "请求超时" : "健康检查响应无法读取";
  }
  auto parsed = core::parse_json(body);
  if (!parsed) return "健康检查响应无法读取";
  if (!healthy_body(body)) return "健康检查返回异常";
  return std::nullopt;
}

}  // namespace

core::Json write_connection_check(const CloudConnectionCheck& check) {
  return {{"route", check.route},
          {"elapsedMs", check.elapsed_ms},
          {"httpStatus", check.http_status ? core::Json(*check.http_status) : core::Json(nullptr)},
          {"error", check.error ? core::Json(*check.error) : core::Json(nullptr)}};
}

std::string_view connection_route_label(const std::optional<net::EffectiveProxy>& proxy) {
  if (!proxy) return "直连";
  switch (proxy->source) {
    case net::ProxySource::explicit_text: return "请求指定代理";
    case net::ProxySource::setting: return "应用手动代理";
    case net::ProxySource::system: return "Windows 系统代理";
    case net::ProxySource::environment: return "环境变量代理";
  }
  return "直连";
}

CloudConnectionCheck probe_cloud_health(const shell::AppHandle& app, const std::string& health_url,
                                        const std::optional<net::EffectiveProxy>& proxy,
                                        std::chrono::milliseconds limit) {
  const auto started = app.clock().now_monotonic();
  CloudConnectionCheck check;
  check.route = std::string(connection_route_label(proxy));
  const auto finish = [&]() -> CloudConnectionCheck {
    const auto now = app.clock().now_monotonic();
    // A clock reading before the start gives 0, since a negative difference cast to unsigned would
    // become a huge number.
    check.elapsed_ms =
        now < started ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
    return check;
  };

  // With redirects off, a 302 reaches answer_error as a status outside 200..299 and is not
  // followed.
  auto client = net::build_async_client(proxy ? std::optional<std::string>(proxy->url) : std::nullopt, limit,
                                        /*follow_redirects=*/false, net::network_environment(app));
  if (!client) {
    check.error = "网络连接初始化失败";
    return finish();
  }
  net::HttpResult result = (*client)->send(net::get_request(health_url)).get();
  if (result) {
    check.http_status = static_cast<std::uint16_t>(result->status);
    check.error = answer_error(result->status, result->body, nullptr);
  } else if (result.error().response_status != 0) {
    // A status arrived although the exchange failed, so the record carries both the status and a
    // text.
    check.http_status = static_cast<std::uint16_t>(result.error().response_status);
    check.error = answer_error(result.error().response_status, {}, &result.error());
  } else {
    check.error = std::string(category_text(classify_transport_error(result.error(), proxy.has_value())));
  }
  return finish();
}

core::Result<core::Json> check_cloud_connection(const shell::AppHandle& app, const shell::Window& window) {
  if (window.label() != "main") return core::fail(std::string(kMainWindowOnlyText));
  const auto proxy = net::resolve_effective_proxy(app);
  const std::string health_url = cloud_api_base(app) + "/health";
  if (!proxy) return core::Json::array({write_connection_check(probe_cloud_health(app, health_url, std::nullopt))});

  // The two probes overlap, so the check takes as long as the slower route.
  auto direct = app.runtime().spawn_blocking(
      [app, url = health_url] { return probe_cloud_health(app, url, std::nullopt); });
  const CloudConnectionCheck through_proxy = probe_cloud_health(app, health_url, proxy);
  CloudConnectionCheck direct_check;
  try {
    // get() rethrows what the worker threw; the finished proxy result is then dropped and the
    // whole command fails.
    direct_check = direct.get();
  } catch (const std::exception&) {
    return core::fail(std::string(kDirectProbeLostText));
  }
  // The order is fixed, proxy first and direct second, whichever probe ended sooner.
  return core::Json::array({write_connection_check(through_proxy), write_connection_check(direct_check)});
}

}  // namespace velmora::cloud
