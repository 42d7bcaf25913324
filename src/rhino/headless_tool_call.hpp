#pragma once
// rhino_headless_mcp_call: an agent's tool call on one Rhino workspace of a
// conversation. The call is checked, then runs under one process-wide lock;
// `context` binds the workspace to a kernel (a plug-in instance of the
// major, else the standalone headless program) and every later tool is
// routed by that binding.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/file_registry.hpp"
#include "rhino/hidden_rhino.hpp"

namespace velmora::rhino {

struct ToolCallPlaces {
  platform::FileRegistry registry;
  std::filesystem::path resource_dir;
  std::filesystem::path beta_folder;
  std::filesystem::path generated_chat_root;  // <app data>/generated/chat: the workspaces
  std::filesystem::path output_chat_root;     // where exports are filed (the configured result folder)
  core::Random& random;                       // names restore copies and filed exports; the app's source
  platform::ProcessTree& tree;                // the app's: the Rhino programs are started on it
  BackgroundStartTiming background_start{};   // the hidden Rhino 9's start-up limit
};

struct ToolCall {
  std::string conversation_id;
  std::string workspace_id;
  std::string tool;
  core::Json arguments;
  std::optional<std::uint64_t> requested_major;
};

// The tool's result, or the failure text.
core::Result<core::Json> run_rhino_headless_tool(const ToolCallPlaces& places, const ToolCall& call);

}  // namespace velmora::rhino
