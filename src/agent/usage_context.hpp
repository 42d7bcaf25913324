#pragma once
// The seven usage tags of an agent request, model ids typed by users, and the
// rule that picks a request's model.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::agent {

inline constexpr std::string_view kChatUsage = "chat";

// The tag from the request id's prefix, else from the declared context, else "chat".
std::string classify_usage_context(const std::optional<std::string>& declared, std::string_view request_id);
// Trimmed; short aliases ("5.4", "GPT 4.1") become full ids; may be empty.
std::string normalize_model_id(std::string_view model);
// "auto", "default", "recommended", "kestrune-agent" (after trimming and ASCII lower-casing).
bool is_automatic_model_word(std::string_view model);
// The model of a request with usage tag `usage`: none lets the cloud choose.
std::optional<std::string> choose_request_model(std::string_view usage, const std::optional<std::string>& request_model,
                                                std::string_view settings_model);

}  // namespace velmora::agent
