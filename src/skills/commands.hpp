#pragma once
// The two skill commands, github_skills_request and github_skills_cancel,
// and the managed state they share. The skills Service itself is made on the
// first skill command (skills folder under the app-data directory, GitHub
// hosts from the environment, the native confirmation dialog, progress
// events).
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "commands/command_registry.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"
#include "skills/skill_service.hpp"

namespace velmora::skills {

inline constexpr std::string_view kProgressEvent = "github-skills-progress";
inline constexpr std::string_view kConfirmTitle = "GitHub Skills · 本地操作确认";

// Whether a conversation's tool permission mode is `full`; every failure of
// the look-up counts as not full.
using FullPermissionLookup =
    std::function<bool(const shell::AppHandle& app, const shell::Window& window, std::string_view conversation_id)>;

struct SkillsState {
  explicit SkillsState(FullPermissionLookup lookup = {}) : full_permission(std::move(lookup)) {}
  const FullPermissionLookup full_permission;
  std::mutex mutex;
  std::shared_ptr<Service> service;  // made on first use
};

core::Result<void> bind_skills_commands(commands::CommandRegistry& registry);

}  // namespace velmora::skills
