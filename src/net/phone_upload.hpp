#pragma once
// The phone upload server's place in the application: started by the setup
// sequence, stopped with the shell's plug-ins while the application shuts
// down, before anything its connection threads use goes away.
#include <memory>

#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace velmora::net {

// Registered at start-up; owns the running server.
std::unique_ptr<shell::Plugin> make_phone_upload_plugin();

// Starts the server (once); a no-op when the plug-in is not registered.
void start_phone_upload(const shell::AppHandle& app);

}  // namespace velmora::net
