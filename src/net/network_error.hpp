#pragma once
// The user's view of a failed request: the stage it failed in and up to four
// causes, with every address hidden. Never the request's address, its
// credentials or its content.
#include <string>
#include <string_view>

#include "net/http_types.hpp"

namespace velmora::net {

// "超时", "连接/DNS/TLS/代理", "构造请求", "发送请求", "传输响应体", "解析响应", "网络".
std::string_view network_stage_text(NetworkStage stage);

// "<category>错误：<cause>；<cause>" or "<category>错误（请求地址、凭证和请求内容已隐藏）".
std::string classify_network_error(const HttpError& error);

// One cause as shown: words holding an http(s) address replaced, control
// characters removed, cut to 240 characters. Exposed for the tests.
std::string clean_network_cause(std::string_view cause);

}  // namespace velmora::net
