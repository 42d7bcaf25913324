#pragma once
// The shell's plug-ins as the application registers them. Operations a plug-in
// offers but this build does not carry yet answer that they are not available.
#include <memory>
#include <string_view>

#include "shell/plugin.hpp"
#include "shell/single_instance.hpp"

namespace velmora::plugins {

// A plug-in known by name, with the script it puts into every page; its
// operations arrive with the features behind them.
std::unique_ptr<shell::Plugin> make_named_plugin(std::string_view name, std::string_view page_script = {});

// Page scripts of the shell, opener and dialog plug-ins.
std::string_view shell_link_script();
std::string_view opener_link_script();
std::string_view dialog_script();

}  // namespace velmora::plugins
