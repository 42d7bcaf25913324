#pragma once
// The one path of every call into the native side, from pages and from the
// command-line tool: the access check, then the plug-in named by a
// "plugin:NAME|OP" key or the command handler for every other key. Routing
// happens on the event-loop thread; called from another thread, the call is
// handed to the loop first. The call's answer sink is called exactly once.
#include "shell/app.hpp"
#include "shell/bridge/bridge_host.hpp"

namespace velmora::shell {

// Answer given to calls still waiting when the application shuts down.
inline constexpr std::string_view shutting_down_text = "the application is shutting down";

// Checks the call against the context's access table (web view label, its
// window label and page origin) before routing it. A refused call is answered
// "Command <key> not allowed by ACL".
void route_call(App& app, IncomingCall&& call);

// For trusted in-process callers (the command-line tool without --window):
// routes without the access check; the call carries no grants.
void route_trusted_call(App& app, IncomingCall&& call);

}  // namespace velmora::shell
