// Usage tags, model ids and the model choice of a request.
#include <gtest/gtest.h>

#include "agent/usage_context.hpp"

namespace velmora::agent {
namespace {

// The id's prefix is tried first and beats even a declared "chat"; blanks and letter case are
// ignored. Punctuation is not: "agent-api-" needs its last hyphen, and "inspiration-rank-1" misses
// the prefix that is spelled with underscores. A declared tag counts only if it is known, so
// "summary" ends as "chat".
TEST(ClassifyUsageContext, PrefixWinsThenDeclaredTagThenChat) {
  const struct {
    std::optional<std::string> declared;
    const char* id;
    const char* tag;
  } cases[] = {
      {"chat", "Canvas_Text_Agent_42", "canvas_text_agent"},
      {std::nullopt, "agent-api-", "system_internal"},
      {std::nullopt, "agent-api", "chat"},
      {std::nullopt, "inspiration-rank-1", "chat"},
      {std::nullopt, " inspiration_rank_1", "inspiration_analysis"},
      {std::nullopt, "three-analysis-x", "three_scene_analysis"},
      {std::nullopt, "workflow-planner-api-1", "workflow"},
      {std::nullopt, "prompt-optimize-1", "prompt_optimization"},
      {std::nullopt, "chat-summary-1", "system_internal"},
      {std::nullopt, "chat-batch-plan-decision-1", "system_internal"},
      {"  Workflow ", "r1", "workflow"},
      {"summary", "r1", "chat"},
      {"   ", "r1", "chat"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_usage_context(c.declared, c.id), c.tag) << c.id;
}

// Only known short forms are rewritten, after trimming and ignoring case. "GPT-5.4" is not one of
// them and keeps its capitals, while "GPT 5.4" is folded.
TEST(NormalizeModelId, FoldsAliasesAndKeepsEverythingElse) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"GPT 5.4", "gpt-5.4"},  {" 4.1-NANO ", "gpt-4.1-nano"}, {"GPT-5.4", "GPT-5.4"},
      {"  ", ""},             {"My Model", "My Model"},         {"gpt5.5", "gpt-5.5"},
      {"5.4-mini", "gpt-5.4-mini"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_model_id(c.in), c.out) << c.in;
}

// A blank request counts as none and falls through to the settings, but an explicit "auto" does
// not: it gives no model even with "gpt-4.1" in the settings. Names from both sources are
// normalized, so "5.5" becomes "gpt-5.5".
TEST(ChooseRequestModel, ChatFallsBackToSettingsInternalNever) {
  const struct {
    const char* usage;
    std::optional<std::string> requested;
    const char* settings;
    // nullopt means that no model is named.
    std::optional<std::string> model;
  } cases[] = {
      {"chat", "auto", "gpt-4.1", std::nullopt},
      {"chat", std::nullopt, "5.5", "gpt-5.5"},
      {"chat", std::nullopt, "kestrune-agent", std::nullopt},
      {"chat", " ", "4.1", "gpt-4.1"},
      {"workflow", std::nullopt, "gpt-4.1", std::nullopt},
      {"workflow", "Recommended", "gpt-4.1", std::nullopt},
      {"workflow", "4.1", "", "gpt-4.1"},
  };
  for (const auto& c : cases) {
    // The "(none)" text tells a missing request from a blank one in a failure message.
    EXPECT_EQ(choose_request_model(c.usage, c.requested, c.settings), c.model)
        << c.usage << " " << c.requested.value_or("(none)");
  }
}

}  // namespace
}  // namespace velmora::agent
