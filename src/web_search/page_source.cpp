/*
 * Reads the markup of one public page for the main chat window and returns it with its final
 * address and HTTP status. The command first checks which window is calling and what it shows,
 * then hands the guard and time limit of the environment to the read. The read runs the
 * redirecting fetch, header check, MIME check, body read and text conversion in that order, under
 * a single deadline.
 */
#include "web_search/page_source.hpp"

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "shell/app_handle.hpp"
#include "shell/calling_window.hpp"
#include "shell/window.hpp"
#include "web/page_url.hpp"
#include "web_search/response_checks.hpp"
#include "web_search/web_search_environment.hpp"

namespace velmora::web_search {

// Whole seconds only: the division drops the rest, so 1500 ms is shown as 1.
std::string read_timeout_text(std::chrono::milliseconds limit) {
  return "读取网页超时（总时限 " + std::to_string(limit.count() / 1000) + " 秒，包含地址核验、连接和正文）";
}

core::Result<PublicPageSource> read_public_page_source(const PublicGuard& guard, std::string_view url,
                                                       std::chrono::milliseconds time_limit) {
  const core::Deadline deadline(time_limit);
  // Asked only after a step has failed. If the deadline has passed by then, the time-out text
  // replaces the step's own error, which would name just a symptom.
  auto timed_out = [&] { return deadline.expired(); };
  auto response = fetch_public_page_with_redirects(guard, url, "text/html, application/xhtml+xml", {},
                                                   kPageTextLimit, deadline.when());
  if (!response) return core::fail(timed_out() ? read_timeout_text(time_limit) : response.error());
  const auto status = std::to_string(response->status);
  auto type = check_page_response_headers(*response);
  if (!type) return core::fail("HTTP " + status + "：" + type.error());
  // Parameters after the first semicolon are dropped; without one, find returns npos and the whole
  // value is kept. The status goes into the message because the status code itself is not refused
  // here.
  auto media = std::string(core::trim_unicode(std::string_view(*type).substr(0, type->find(';'))));
  if (!core::equals_ignore_ascii_case(media, "text/html") && !core::equals_ignore_ascii_case(media, "application/xhtml+xml"))
    return core::fail("HTTP " + status + "：不支持的网页 MIME：" + media);
  auto body = read_limited_body(*response, kPageTextLimit);
  if (!body) return core::fail(timed_out() ? read_timeout_text(time_limit) : body.error());
  // The returned flag comes from the conversion, which is told whether the body was already cut.
  auto text = page_bytes_to_text(body->bytes, body->truncated);
  return PublicPageSource{response->url.href(), response->status, std::move(text.text), text.truncated};
}

core::Result<PublicPageSource> chat_read_public_page_source(const shell::AppHandle& app, const shell::Window& window,
                                                            const std::string& url) {
  auto state = window.state();
  if (!state) return core::fail("无法核验调用窗口来源");
  // The main window showing the application's own front-end pages; the same
  // window navigated to an outside page is not the application.
  if (window.label() != "main" || shell::page_origin(state->url).kind != context::OriginKind::local)
    return core::fail("仅允许本地主聊天窗口读取公开网页");
  const auto& environment = web_search_environment(app);
  return read_public_page_source(environment.guard, url, environment.limits.page_source);
}

}  // namespace velmora::web_search
