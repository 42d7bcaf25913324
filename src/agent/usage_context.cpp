/*
 * Sorts an agent request under a usage tag and settles which model id, if any, goes with it. Both
 * answers come from small constant tables scanned in order, after the input has been trimmed and
 * lower-cased. classify_usage_context lets the request id outrank the declared context, while
 * choose_request_model takes a tag as given and falls back to the settings model for chat alone.
 * Nothing is kept between calls.
 */
#include "agent/usage_context.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace velmora::agent {
namespace {

// Compared with an id that is already lower-cased, so an entry with a capital letter could never
// match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kUsagePrefixes{{
    {"canvas_text_agent_", "canvas_text_agent"},
    {"inspiration_rank_", "inspiration_analysis"},
    {"three-analysis-", "three_scene_analysis"},
    {"workflow-planner-api-", "workflow"},
    {"prompt-optimize-", "prompt_optimization"},
    {"agent-api-", "system_internal"},
    {"chat-summary-", "system_internal"},
    {"chat-batch-plan-decision-", "system_internal"},
}};

constexpr std::array<std::string_view, 7> kUsageTags{"chat",     "canvas_text_agent",   "inspiration_analysis",
                                                     "three_scene_analysis", "workflow", "prompt_optimization",
                                                     "system_internal"};

constexpr std::array<std::string_view, 4> kAutomaticModels{"auto", "default", "recommended", "kestrune-agent"};

// The left side must have the form alias_key produces: lower case, no white space. "GPT 5.4-Mini"
// becomes "gpt5.4-mini" and is found; "GPT 5.4 Mini" becomes "gpt5.4mini" and is not.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kModelAliases{{
    {"5.5", "gpt-5.5"},
    {"gpt5.5", "gpt-5.5"},
    {"5.4", "gpt-5.4"},
    {"gpt5.4", "gpt-5.4"},
    {"4.1", "gpt-4.1"},
    {"gpt4.1", "gpt-4.1"},
    {"5.4-mini", "gpt-5.4-mini"},
    {"gpt5.4-mini", "gpt-5.4-mini"},
    {"4.1-mini", "gpt-4.1-mini"},
    {"gpt4.1-mini", "gpt-4.1-mini"},
    {"4.1-nano", "gpt-4.1-nano"},
    {"gpt4.1-nano", "gpt-4.1-nano"},
}};

std::string folded(std::string_view text) { return core::ascii_lower(core::trim_unicode(text)); }

// Lower-cased with every white-space character removed, wherever it stands.
std::string alias_key(std::string_view text) {
  std::string key;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    // Step one scalar value: a white-space scalar trims to nothing on its own.
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    // The clamp keeps a multi-byte character cut off at the end of the text from moving the index
    // past it.
    i = std::min(text.size(), i + length);
    const std::string_view scalar = text.substr(start, i - start);
    if (core::trim_unicode(scalar).empty()) continue;
    key += core::ascii_lower(scalar);
  }
  return key;
}

}  // namespace

std::string classify_usage_context(const std::optional<std::string>& declared, std::string_view request_id) {
  const std::string id = folded(request_id);
  // A matching prefix wins over any declared context: id "Agent-API-7" declared as "chat" is still
  // tagged "system_internal".
  for (const auto& [prefix, tag] : kUsagePrefixes) {
    if (id.starts_with(prefix)) return std::string(tag);
  }
  if (!declared || core::trim_unicode(*declared).empty()) return std::string(kChatUsage);
  const std::string wanted = folded(*declared);
  for (std::string_view tag : kUsageTags) {
    if (wanted == tag) return std::string(tag);
  }
  return std::string(kChatUsage);
}

std::string normalize_model_id(std::string_view model) {
  const std::string_view trimmed = core::trim_unicode(model);
  if (trimmed.empty()) return {};
  const std::string key = alias_key(trimmed);
  for (const auto& [alias, full] : kModelAliases) {
    if (key == alias) return std::string(full);
  }
  // The key serves comparison only, so an unlisted model keeps its own case and inner spaces.
  return std::string(trimmed);
}

bool is_automatic_model_word(std::string_view model) {
  const std::string word = folded(model);
  for (std::string_view automatic : kAutomaticModels) {
    if (word == automatic) return true;
  }
  return false;
}

std::optional<std::string> choose_request_model(std::string_view usage, const std::optional<std::string>& request_model,
                                                std::string_view settings_model) {
  const bool asked = request_model && !core::trim_unicode(*request_model).empty();
  std::string candidate;
  if (usage != kChatUsage) {
    // Outside chat the settings model is not consulted: a blank or automatic request model leaves
    // the choice open.
    if (!asked || is_automatic_model_word(*request_model)) return std::nullopt;
    candidate = std::string(core::trim_unicode(*request_model));
  } else {
    candidate = std::string(core::trim_unicode(asked ? std::string_view(*request_model) : settings_model));
  }
  std::string model = normalize_model_id(candidate);
  // Needed for chat, whose candidate has not been tested yet: a settings model of "Auto" ends here
  // as no model.
  if (model.empty() || is_automatic_model_word(model)) return std::nullopt;
  return model;
}

}  // namespace velmora::agent
