/*
 * Turns a front-end message into a SteeringMessage or a refusal text. The id and the text length
 * are checked first, then each part, and only content that passed is measured against the message
 * limit. Nothing here touches the running turn; the caller gets the finished value.
 */
#include "harness_turns/steering.hpp"

#include "harness_turns/tool_checks.hpp"
#include "harness_turns/turn_limits.hpp"
#include "harness_turns/turn_sizes.hpp"
#include "harness_turns/turn_texts.hpp"

namespace velmora::harness_turns {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_message_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  for (const char c : id) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

bool valid_image_url(std::string_view url) {
  if (url.starts_with("https://") || url.starts_with("data:image/")) return true;
  constexpr std::string_view prefix = "reference-images/";
  if (!url.starts_with(prefix) || url.size() == prefix.size()) return false;
  const auto name = url.substr(prefix.size());
  // The first character must be a letter or digit and the loop below refuses '/', so "a.png"
  // passes while "..", ".hidden" and "sub/a.png" do not.
  if (!is_ascii_alnum(name.front())) return false;
  for (const char c : name) {
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool valid_part(const core::Json& part) {
  if (!part.is_object() || !part.contains("type") || !part["type"].is_string()) return false;
  const auto type = part["type"].get<std::string>();
  // Further keys in a part are not looked at, and the part goes into the content as it came.
  if (type == "text") return part.contains("text") && part["text"].is_string();
  if (type != "image_url" || !part.contains("image_url") || !part["image_url"].is_object()) return false;
  const auto& image = part["image_url"];
  return image.contains("url") && image["url"].is_string() && valid_image_url(image["url"].get<std::string>());
}

}  // namespace

core::Result<SteeringMessage> read_steering_message(const std::string& message_id, const std::string& text,
                                                    const std::optional<std::vector<core::Json>>& parts) {
  // The text limit holds even when parts are given, though the text is then left out of the
  // content; only blankness is excused.
  if (!valid_message_id(message_id) || text.size() > kMaxSteeringTextBytes || (!parts && is_blank_text(text))) {
    return core::fail(std::string(kSteeringInvalidText));
  }
  if (parts) {
    if (parts->empty() || parts->size() > kMaxSteeringParts) return core::fail(std::string(kSteeringPartsText));
    for (const auto& part : *parts) {
      if (!valid_part(part)) return core::fail(std::string(kSteeringPartsText));
    }
  }
  SteeringMessage message{message_id, parts ? core::Json(*parts) : core::Json(text), 0};
  // Measured on the built content, so parts that pass one by one can still be too large together.
  auto size = measure_value_size(message.content, kMaxSteeringMessageBytes);
  VELMORA_TRY(size);
  message.size = *size;
  return message;
}

}  // namespace velmora::harness_turns
