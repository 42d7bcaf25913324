#pragma once
// The kinds of child the program starts, each with its sandbox's policy
// (sandbox.hpp). Apart from that table, so that what only names a kind (the
// offline note) needs nothing of how a kind is confined.

namespace velmora::platform {

enum class ChildKind {
  harness_worker,      // chat and turn workers, full-access local tools: as the user
  workspace_command,   // local tools in workspace mode: writes only beneath the workspace and its temp folder
  features_host,       // the features extension host: no network, memory bounded
  capabilities_host,   // the capabilities extension host (plug-ins, MCP servers, market): memory bounded
  vuzer_engine,        // the Vuzer engine: no network, memory bounded
  office_tool,         // office document conversion: no network
  media_tool,          // FFmpeg and the media engines
  blender,             // Blender renders, exports and probes: no network
  rhino,               // the Rhino processes: not confined (their protocol names process ids)
  update_installer,    // the update installer: no network
  desktop_helper,      // notifications, dialogs, helper installers run to their end
  handed_to_user,      // browsers, editors, the opener, clipboard servers: meant to stay, never confined
};

}  // namespace velmora::platform
