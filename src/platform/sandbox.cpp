#include "platform/sandbox.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/child_network.hpp"
#include "platform/landlock.hpp"
#include "platform/private_temp.hpp"
#include "platform/process_info.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/session_hiding.hpp"

namespace velmora::platform {
namespace {

// One row per kind, in the enum's order (checked below).
constexpr std::array<SandboxPolicy, 12> kPolicies{{
    // The workers' model calls go through the program; where pasta cannot
    // start, they and the local commands of both modes run offline.
    {.name = "harness_worker", .offline_without_pasta = true},
    // A workspace command needs nothing of the data folder but its own
    // workspace (bound back when it lies there): not even other
    // conversations' working folders.
    {.name = "workspace_command", .offline_without_pasta = true, .read_only_outside = true, .data_folder = false},
    // The bounded kinds all run Node, hence one address-space allowance
    // (address_space_limit); memfds, System V segments and tmpfs files,
    // which no rlimit counts, are refused or sized (sandboxed_command).
    {.name = "features_host", .network = false, .memory_limit = kEngineMemoryLimit},
    // Plug-ins, MCP servers and the market reach the outside through pasta;
    // without it they still run locally, the plug-in surface's page carried
    // to the pages by the program's own forwarder.
    {.name = "capabilities_host", .offline_without_pasta = true, .memory_limit = kEngineMemoryLimit},
    {.name = "vuzer_engine", .network = false, .memory_limit = kEngineMemoryLimit},
    {.name = "office_tool", .network = false},
    // FFmpeg and the engines work on local files: without pasta they run
    // offline rather than not at all.
    {.name = "media_tool", .offline_without_pasta = true},
    {.name = "blender", .network = false},
    // The Rhino plug-in's descriptors carry process ids that the program
    // matches against the one it started (and hands it its own): a PID
    // namespace would change both, so Rhino keeps a group of its own and the
    // parent-death signal only.
    {.name = "rhino", .confined = false},
    {.name = "update_installer", .network = false},
    // Notifications and dialogs reach the user through the display and the
    // session bus.
    // Offline without pasta too: the installers it runs say what they miss.
    // Its programs are found on the user's PATH, where anything may have
    // put them: they write only what each use gives them (an installer its
    // install folder) and the temporary folder the user's TMPDIR names.
    {.name = "desktop_helper", .offline_without_pasta = true, .desktop = true},
    {.name = "handed_to_user", .confined = false},
}};
static_assert(kPolicies.size() == static_cast<std::size_t>(ChildKind::handed_to_user) + 1);
static_assert(kPolicies[static_cast<std::size_t>(ChildKind::handed_to_user)].name == "handed_to_user");
static_assert(kPolicies[static_cast<std::size_t>(ChildKind::vuzer_engine)].name == "vuzer_engine");

const std::string kHelperName = "velmora-confine";

// The chat and turn workers (with the full-access local tools) and the
// extension hosts are handed paths while they run (attachments, plug-in
// archives, turn records), which may lie in the host's /tmp.
bool handed_paths_while_running(ChildKind kind) {
  return kind == ChildKind::harness_worker || kind == ChildKind::features_host || kind == ChildKind::capabilities_host;
}

// velmora-confine's list of the ports of the program's listeners.
std::string refused_ports_argument(const KeptFromChildren& kept) {
  std::string argument = "--refused-ports=";
  for (const std::uint16_t port : kept.ports()) {
    if (argument.back() != '=') argument += ',';
    argument += std::to_string(port);
  }
  return argument;
}

// Whether `path` is `folder` or lies below it, by its components.
bool lies_beneath(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// Whether `folder` lies in the host's /tmp (whose entries a child with a
// /tmp of its own gets bound back).
bool lies_in_host_temporary(const std::filesystem::path& folder) {
  const std::filesystem::path temporary(kHostTemporaryFolder);
  return lies_beneath(folder, temporary) && folder.lexically_normal() != temporary;
}

// The temporary-folder variables `environment` sets ("NAME=value") to a
// folder outside `writable`, where the child could make nothing.
std::vector<std::string> unwritable_temporary_variables(std::span<const std::string> environment,
                                                        const std::vector<std::filesystem::path>& writable) {
  std::vector<std::string> set;
  for (const std::string& entry : environment) {
    for (const std::string name : {"TMPDIR", "TMP", "TEMP"}) {
      if (!entry.starts_with(name + "=")) continue;
      const std::filesystem::path folder(entry.substr(name.size() + 1));
      const bool given =
          std::ranges::any_of(writable, [&](const std::filesystem::path& allowed) { return lies_beneath(folder, allowed); });
      if (!given) set.push_back(name);
    }
  }
  return set;
}

// The value `environment` ("NAME=value") gives `name`, if any.
std::optional<std::string> variable_of(std::span<const std::string> environment, std::string_view name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// `writable` and the temporary folders `environment` names, but one that
// holds the home or lies in the folders a session starts programs from
// (where a child would write start files): a child with a /tmp of its own
// keeps the temporary folder it was given. For a child that keeps the
// host's /tmp (`host_temporary`), a folder that is or holds it stays out
// too: other programs' sockets and folders lie there.
std::vector<std::filesystem::path> with_temporary_folders(const std::vector<std::filesystem::path>& writable,
                                                          std::span<const std::string> environment,
                                                          bool host_temporary) {
  // Compared as the folders they lead to: the rule is made on what a
  // temporary folder's links lead to (a ~/tmp linked to /tmp is /tmp).
  const auto real = [](const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
  };
  std::vector<std::filesystem::path> folders = writable;
  const auto home_variable = variable_of(environment, "HOME");
  const std::optional<std::filesystem::path> home =
      home_variable ? std::optional(real(*home_variable)) : std::nullopt;
  std::vector<std::filesystem::path> session_folders;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    if (auto value = variable_of(environment, name)) session_folders.push_back(real(*value));
  }
  if (home) {
    session_folders.push_back(real(*home / ".config"));
    session_folders.push_back(real(*home / ".local"));
  }
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const auto value = variable_of(environment, name);
    if (!value) continue;
    const std::filesystem::path folder(*value);
    std::error_code ec;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) continue;
    const auto led_to = real(folder);
    if (home && lies_beneath(*home, led_to)) continue;
    if (host_temporary && lies_beneath(kHostTemporaryFolder, led_to)) continue;
    if (std::ranges::any_of(session_folders, [&](const auto& session) { return lies_beneath(led_to, session); })) continue;
    folders.push_back(folder);
  }
  return folders;
}

// Where a child whose writes are confined may write: what it was given, its
// own /tmp (a tmpfs of its sandbox, its host entries bound back read-only)
// and /dev/shm (a tmpfs; its own for the bounded kinds). velmora-confine
// adds writes to the device files of /dev.
std::vector<std::filesystem::path> own_write_folders(const std::vector<std::filesystem::path>& writable,
                                                     bool host_temporary) {
  // A folder missing at the start could not be written anyway (its parent
  // is not given), and velmora-confine refuses a rule it cannot open.
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  for (const auto& folder : writable) {
    if (std::filesystem::is_directory(folder, ec)) folders.push_back(folder);
  }
  if (!host_temporary && std::filesystem::is_directory(kHostTemporaryFolder, ec)) {
    folders.emplace_back(kHostTemporaryFolder);
  }
  if (std::filesystem::is_directory("/dev/shm", ec)) folders.emplace_back("/dev/shm");
  return folders;
}

}  // namespace

const SandboxPolicy& sandbox_policy(ChildKind kind) { return kPolicies[static_cast<std::size_t>(kind)]; }

bool refuses_listener_ports(const SandboxPolicy& policy, int landlock_abi) {
  return policy.network && landlock_abi >= kLandlockNetworkAbi;
}

std::filesystem::path confinement_helper() {
  std::error_code ec;
  if (auto self = current_executable_path()) {
    const auto beside = self->parent_path() / kHelperName;
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
  return VELMORA_CONFINE_BUILD_PATH;
}

std::vector<std::string> sandboxed_command(ChildKind kind, const KeptFromChildren& kept,
                                           const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments,
                                           const std::vector<std::filesystem::path>& writable,
                                           bool writes_as_user,
                                           const std::filesystem::path& working_directory,
                                           const std::optional<std::string>& pwd, int landlock_abi,
                                           std::span<const std::string> environment, bool port_rules_given) {
  const SandboxPolicy& policy = sandbox_policy(kind);
  const ChildPrivacy privacy = kept.privacy();
  // In its own network namespace a child reaches no abstract socket of the
  // host's (the X server's among them) and none of the program's listeners;
  // Landlock's scoping and port rules stay as a second wall for the kinds
  // whose namespace pasta connects to the outside.
  const bool scoped = policy.network && !policy.desktop && landlock_abi >= kLandlockScopeAbi;
  const bool ports_refused = refuses_listener_ports(policy, landlock_abi);
  // Rlimits count a process's mappings only: what a bounded child could
  // hold outside them (a memfd, a System V segment, a tmpfs file) is taken
  // from it or bounded by size, and it ends with the sandbox.
  const bool bounded = policy.memory_limit != 0;
  // A child that runs code the user did not write changes nothing it was
  // not given: no program, desktop file, start-up file or shell line of the
  // user's for a later session (or the opener) to run outside every sandbox.
  const bool own_writes_only = policy.read_only_outside || (policy.writes_confined && !writes_as_user);
  // The bubblewrap process ends with us (parent-death signal of the spawner);
  // --die-with-parent ends the namespace's first process with it, and the
  // kernel then ends every process of the namespace.
  std::vector<std::string> command{std::string(kBubblewrap), "--die-with-parent", "--unshare-user", "--unshare-pid",
                                   "--unshare-net"};
  if (policy.read_only_outside) {
    // No terminal to push input into, no System V IPC with outside, no
    // nested namespaces to escape the read-only view, no capabilities.
    for (const char* flag : {"--new-session", "--unshare-ipc", "--disable-userns", "--cap-drop", "ALL", "--ro-bind", "/",
                             "/", "--dev", "/dev"}) {
      command.emplace_back(flag);
    }
  } else {
    command.insert(command.end(), {"--dev-bind", "/", "/"});
    if (bounded) command.emplace_back("--unshare-ipc");
  }
  const auto pins = data_folder_pins(privacy, policy.read_only_outside);
  command.insert(command.end(), pins.begin(), pins.end());
  std::error_code ec;
  if (bounded && std::filesystem::is_directory("/dev/shm", ec)) {
    command.insert(command.end(), {"--size", std::to_string(kBoundedTmpfsSize), "--tmpfs", "/dev/shm"});
  }
  // Before the hiding, which may then hide what lies in the entries given.
  // The kinds handed paths in /tmp while they run keep the host's; where
  // Landlock can, its sockets are kept from them instead.
  const bool host_temporary = policy.desktop || handed_paths_while_running(kind);
  const bool unix_sockets_kept = !policy.desktop && handed_paths_while_running(kind) && landlock_abi > 0 &&
                                 landlock_confines_unix_sockets();
  // What a kind whose writes are confined may change: with a /tmp of its
  // own, or run with the user's own environment (a desktop helper), also the
  // temporary folder that environment names. (The other kinds that keep the
  // host's /tmp are given a temporary folder of their own by their callers.)
  const bool temporary_granted = !host_temporary || policy.desktop;
  const std::vector<std::filesystem::path> granted =
      own_writes_only && temporary_granted && !policy.read_only_outside
          ? with_temporary_folders(writable, environment, host_temporary)
          : writable;
  if (!host_temporary) {
    const auto given =
        paths_given_to_child(program, arguments, writable, working_directory, confinement_helper(),
                             privacy.data_folder, environment);
    // Read-only where writes are confined: a home or data folder that lies
    // in the host's /tmp stays out of the write rule on the child's own /tmp.
    const auto temporary = private_temp_mounts(given, own_writes_only, bounded ? kBoundedTmpfsSize : 0);
    command.insert(command.end(), temporary.begin(), temporary.end());
  }
  const auto hiding = session_hiding_mounts(privacy, policy.desktop, policy.data_folder, bounded ? kBoundedTmpfsSize : 0);
  command.insert(command.end(), hiding.begin(), hiding.end());
  // After the hiding: a workspace inside the data folder stays writable.
  if (policy.read_only_outside || (own_writes_only && !host_temporary)) {
    for (const auto& folder : granted) {
      if (!policy.read_only_outside && !lies_in_host_temporary(folder)) continue;
      command.insert(command.end(), {"--bind", folder.string(), folder.string()});
    }
  }
  const auto secrets = secrets_hiding_mounts(privacy);
  command.insert(command.end(), secrets.begin(), secrets.end());
  // The namespace's own process table: nothing outside can be seen or signalled.
  command.insert(command.end(), {"--proc", "/proc"});
  if (!working_directory.empty()) command.insert(command.end(), {"--chdir", working_directory.string()});
  command.emplace_back("--");
  command.emplace_back("/usr/bin/env");
  // env(1) takes its options before any assignment.
  if (!policy.desktop) {
    for (const char* name : kDesktopSessionVariables) command.insert(command.end(), {"-u", name});
  }
  if (pwd) {
    command.push_back("PWD=" + *pwd);
  } else {
    command.insert(command.end(), {"-u", "PWD"});
  }
  // After env(1)'s options: its own /tmp is where such a child keeps what
  // it makes for itself, unless it was given a temporary folder to change.
  if (own_writes_only && !host_temporary && !policy.read_only_outside) {
    for (const std::string& variable : unwritable_temporary_variables(environment, granted)) {
      command.push_back(variable + "=" + std::string(kHostTemporaryFolder));
    }
  }
  // Every confined child runs below velmora-confine: at least its socket
  // filter applies (confine/socket_filter.hpp).
  command.push_back(confinement_helper().string());
  command.push_back("--start-fd=" + std::to_string(kSandboxStartFd));
  command.emplace_back("--ordinary-sockets");
  if (scoped) command.emplace_back("--scoped");
  if (ports_refused) {
    command.push_back(port_rules_given ? "--port-rules-fd=" + std::to_string(kPortRulesFd) : refused_ports_argument(kept));
  }
  if (unix_sockets_kept) {
    for (const auto& folder : unix_socket_folders()) {
      command.insert(command.end(), {"--unix-sockets-beneath", folder.string()});
    }
  }
  if (bounded) command.emplace_back("--no-shared-memory");
  if (policy.read_only_outside) {
    command.emplace_back("--writes-beneath");
    for (const auto& folder : writable) command.push_back(folder.string());
  } else if (own_writes_only && landlock_abi > 0) {
    command.emplace_back("--writes-beneath");
    for (const auto& folder : own_write_folders(granted, host_temporary)) command.push_back(folder.string());
  }
  command.emplace_back("--");
  // bubblewrap looks a bare name up on PATH; a program is always run as given.
  command.push_back(program.has_parent_path() ? program.string() : "./" + program.string());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace velmora::platform
