#pragma once
// The host's loopback services a kind reaches the usual way, without its
// environment naming them: the local model server at its default address,
// and the ports its tools' own configuration names (npm's registry, git's
// remotes). Forwarded to the kinds that run such tools, the program's
// listeners excepted (forwarded_host_ports).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "platform/sandbox.hpp"

namespace velmora::platform {

// The local model server (Ollama) on the loopback address: its default
// port, and the variable that moves it.
inline constexpr std::uint16_t kDefaultOllamaPort = 11434;
inline constexpr std::string_view kOllamaPortVariable = "VELMORA_OLLAMA_PORT";

// The port `value` (the variable's, if set) names; the default when it
// names none.
std::uint16_t ollama_port(std::optional<std::string_view> value);

// How much of one configuration file is read.
inline constexpr std::size_t kConfigurationReadLimit = 64 * 1024;

// For the kinds that run the user's tools, plug-ins and MCP servers (the
// workers with their full-access tools, workspace commands, the
// capabilities host): the local model server's port; and every loopback
// port named in npm's configuration (the user's, NPM_CONFIG_USERCONFIG
// else ~/.npmrc, and each project's .npmrc) and git's (~/.gitconfig,
// $XDG_CONFIG_HOME/git/config, each project's .git/config). `environment`
// is the child's ("NAME=value"), whose HOME is its home; `projects` the
// folders it works in; `kept` what the tree keeps from children (a file
// there, or a link to one, is not read). Nothing for the other kinds.
std::vector<std::uint16_t> usual_service_ports(ChildKind kind, std::span<const std::string> environment,
                                               std::span<const std::filesystem::path> projects,
                                               const KeptFromChildren& kept);

}  // namespace velmora::platform
