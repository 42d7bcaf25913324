#include "harness/host_forwarding.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "harness/node_command.hpp"
#include "harness/worker_frames.hpp"
#include "platform/child_network.hpp"
#include "platform/program_names.hpp"
#include "storage/local_paths.hpp"

namespace velmora::harness {
namespace {

bool is_cancel_operation(std::string_view operation) {
  return operation == "mcp_cancel" || operation == "service_stop" || operation == "plugin_cancel" ||
         operation == "terminal_close" || operation == "model_terminal_stop";
}

std::chrono::milliseconds host_answer_limit(const HarnessLimits& limits, std::string_view operation) {
  constexpr std::string_view kLong[] = {"plugin_call",           "plugin_update",
                                        "bundle_remove",         "plugin_install",
                                        "plugin_market_install", "plugin_install_authored",
                                        "plugin_install_chat_attachment"};
  if (std::ranges::find(kLong, operation) != std::end(kLong)) return limits.host_long_answer;
  if (operation == "plugin_project_event") return limits.host_project_event;
  return limits.host_answer;
}

// The folders a request names for the host to work in (a conversation's
// project or working root, set by the dispatch's bindings and guards) that
// the host started with `granted` beside its `own` folder may not change yet.
std::vector<std::filesystem::path> folders_to_grant(const core::Json& request, const std::filesystem::path& own,
                                                    const std::vector<std::filesystem::path>& granted) {
  std::vector<std::filesystem::path> wanted;
  for (const char* member : {"root", "workspace"}) {
    const auto* named = core::json_find_string(request, member);
    if (!named || named->empty()) continue;
    const std::filesystem::path folder(*named);
    std::error_code ec;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) continue;
    if (storage::path_is_within(folder, own) ||
        std::ranges::any_of(granted, [&](const auto& given) { return storage::path_is_within(folder, given); })) {
      continue;
    }
    wanted.push_back(folder);
  }
  return wanted;
}

core::Result<std::unique_ptr<ExtensionHost>> start_host(HarnessState& state, const std::filesystem::path& runtime,
                                                        const std::filesystem::path& app_data_dir, HostKind kind,
                                                        const PageReader& read_page,
                                                        const std::vector<std::filesystem::path>& granted) {
  const auto script = runtime / (kind == HostKind::features ? kFeaturesHostScript : kCapabilitiesHostScript);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(script, ec)) return core::fail(std::string("当前安装包缺少 Harness 扩展运行组件"));
  const Environment environment = state.environment();
  platform::DuplexChildSpec spec;
  if (kind == HostKind::features) {
    Environment kept;
    for (const auto name : platform::kFeaturesHostEnvironment) {
      const auto found = std::ranges::find_if(environment, [&](const auto& pair) { return pair.first == name; });
      if (found != environment.end()) kept.push_back(*found);
    }
    spec = build_node_command(runtime, kept);
  } else {
    spec = build_node_command(runtime, environment);
    spec.arguments.push_back("--expose-internals");
  }
  spec.arguments.push_back(script.string());
  // Made before the start: a child sees only the data folder's entries that
  // exist when it starts.
  const auto harness_home = app_data_dir / "harness";
  std::filesystem::create_directories(harness_home, ec);
  set_environment_variable(spec, "ZANDEL_HOME", harness_home.string());
  // The automation store sits inside the folder the host is given, so the
  // host needs no view of the rest of the data folder.
  if (kind == HostKind::features) {
    set_environment_variable(spec, "VELMORA_AUTOMATION_STORE", (harness_home / kAutomationStoreFolder).string());
  }
  if (kind == HostKind::capabilities) {
    // The plug-in surface's pages are served on a port of the host's
    // loopback chosen here: the host's own network namespace gets it
    // forwarded, and nothing else of the host's loopback.
    auto port = platform::free_loopback_port();
    VELMORA_TRY(port);
    set_environment_variable(spec, kPluginSurfacePortVariable, std::to_string(*port));
    spec.served_ports = {*port};
  }
  // It changes only its own folders (plug-ins and their data, the
  // automation store, a temporary folder of its own) and the projects its
  // requests named: no program or start-up file of the user's.
  const auto temporary = harness_home / (kind == HostKind::features ? "features-temp" : "capabilities-temp");
  std::filesystem::create_directories(temporary, ec);
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) set_environment_variable(spec, name, temporary.string());
  spec.writable = {harness_home};
  spec.writable.insert(spec.writable.end(), granted.begin(), granted.end());
  spec.kind = kind == HostKind::features ? platform::ChildKind::features_host : platform::ChildKind::capabilities_host;
  auto child = platform::DuplexChild::start(state.tree, spec);
  VELMORA_TRY(child);
  return std::make_unique<ExtensionHost>(std::move(*child), kind, read_page, state.limits.host_answer);
}

}  // namespace

core::Result<core::Json> forward_to_host(HarnessState& state, const std::optional<std::filesystem::path>& runtime_dir,
                                         const std::filesystem::path& app_data_dir, HostKind kind,
                                         std::string_view operation, core::Json request, const PageReader& read_page) {
  if (!runtime_dir) return core::fail(std::string(kRuntimeMissingText));
  const std::string id = std::to_string(state.next_host_request_id.fetch_add(1));
  apply_capability_bindings(request, {.id = id});
  HostSlot& slot = kind == HostKind::features ? state.features_host : state.capabilities_host;
  std::future<core::Json> answer;
  std::shared_ptr<ExtensionHost> host;
  {
    std::lock_guard lock(slot.lock);
    if (!slot.host && is_cancel_operation(operation)) return core::Json();
    // Its write rule is fixed at its start: a request for a folder the
    // running host may not change gets a host started with it (the old one
    // ends once its own requests have been answered).
    const auto wanted = is_cancel_operation(operation) ? std::vector<std::filesystem::path>()
                                                       : folders_to_grant(request, app_data_dir / "harness", slot.granted);
    if (!slot.host || !slot.host->running() || !wanted.empty()) {
      auto granted = slot.granted;
      granted.insert(granted.end(), wanted.begin(), wanted.end());
      auto started = start_host(state, *runtime_dir, app_data_dir, kind, read_page, granted);
      VELMORA_TRY(started);
      slot.host = std::move(*started);
      slot.granted = std::move(granted);
    }
    host = slot.host;
    const auto* name = core::json_find_string(request, "name");
    const bool plugin_tool_call = operation == "plugin_call" && name && name->starts_with("zandel_plugin__");
    auto sent = host->send(id, request, plugin_tool_call);
    VELMORA_TRY(sent);
    answer = std::move(*sent);
  }
  if (answer.wait_for(host_answer_limit(state.limits, operation)) != std::future_status::ready) {
    host->forget(id);
    return core::fail(std::string("Harness 扩展响应超时"));
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return core::fail(std::string(kHostGoneText));
  }
}

}  // namespace velmora::harness
