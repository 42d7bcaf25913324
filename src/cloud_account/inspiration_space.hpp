#pragma once
// The inspiration space: the cloud's shared gallery of agents, prompts,
// workflows and node presets. Its requests are anonymous and plain: a client
// of their own per call, no token, no proxy-then-direct fallback, no version
// headers, no diagnostics records. Answers pass through unchanged.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "net/http_types.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud_account {

inline constexpr std::string_view kInspirationSpacePath = "/v1/inspiration-space";
inline constexpr std::string_view kInspirationListLimit = "48";
inline constexpr std::size_t kMaxInspirationIdBytes = 128;
// The whole request, answer body included.
inline constexpr std::chrono::seconds kInspirationRequestLimit{120};

inline constexpr std::string_view kInvalidInspirationKindText = "灵感空间资源类型无效";
inline constexpr std::string_view kInvalidInspirationIdText = "灵感资源 ID 无效";
inline constexpr std::string_view kInvalidSubmissionText = "灵感投稿内容无效";


// The answer as a JSON value, or its failure text: a body that could not be
// read, a body that is not one JSON value (whatever the status), or a status
// outside 200..299 (the body's string "message", else "灵感空间请求失败",
// followed by "（HTTP <status>）").
core::Result<core::Json> read_inspiration_space_response(const net::HttpResponse& answer);

// The kind upper-cased (full Unicode upper-casing) after trimming: "" or one
// of AGENT, PROMPT, WORKFLOW, NODE_PRESET; else kInvalidInspirationKindText.
core::Result<std::string> normalize_inspiration_kind(std::string_view kind);

core::Result<core::Json> inspiration_space_list(const shell::AppHandle& app, const std::optional<std::string>& kind,
                                                const std::optional<std::string>& query);
core::Result<core::Json> inspiration_space_download(const shell::AppHandle& app, const std::string& id);
core::Result<core::Json> inspiration_space_submit(const shell::AppHandle& app, const core::Json& submission);

}  // namespace velmora::cloud_account
