#include "harness/extension_host.hpp"

#include <algorithm>

#include "core/json/parse.hpp"
#include "harness/harness_state.hpp"
#include "harness/line_channel.hpp"
#include "harness/node_command.hpp"
#include "platform/program_names.hpp"

namespace velmora::harness {
namespace {

constexpr std::chrono::hours kReaderIdleWait{24};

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

core::Result<std::unique_ptr<ExtensionHost>> start_host(HarnessState& state, const std::filesystem::path& runtime,
                                                        const std::filesystem::path& app_data_dir, HostKind kind) {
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
  set_environment_variable(spec, "ZANDEL_HOME", (app_data_dir / "harness").string());
  auto child = platform::DuplexChild::start(spec);
  if (!child) return core::fail(std::move(child.error()));
  return std::make_unique<ExtensionHost>(std::move(*child));
}

}  // namespace

ExtensionHost::ExtensionHost(std::unique_ptr<platform::DuplexChild> child)
    : child_(std::move(child)), reader_([this] { read_answers(); }) {}

ExtensionHost::~ExtensionHost() {
  child_->kill();
  if (reader_.joinable()) reader_.join();
}

void ExtensionHost::read_answers() {
  LineReader reader(child_->output_fd());
  while (true) {
    auto next = reader.next_line(kReaderIdleWait);
    if (next.outcome == LineReader::Outcome::timed_out) continue;
    if (next.outcome != LineReader::Outcome::line) break;
    auto answer = core::parse_json(next.text);
    if (!answer || !answer->is_object()) continue;
    const auto id = answer->find("id");
    if (id == answer->end() || !id->is_string()) continue;
    auto pending = pending_.lock();
    if (!pending) break;
    const auto found = (*pending)->find(id->get<std::string>());
    if (found == (*pending)->end()) continue;
    found->second.set_value(std::move(*answer));
    (*pending)->erase(found);
  }
  // The output has ended: every request still waiting hears that the host is gone.
  if (auto pending = pending_.lock()) (*pending)->clear();
}

core::Result<std::future<core::Json>> ExtensionHost::send(const std::string& id, const core::Json& request) {
  std::future<core::Json> answer;
  {
    auto pending = pending_.lock();
    if (!pending) return core::fail(std::string("无法注册 Harness 请求"));
    std::promise<core::Json> promise;
    answer = promise.get_future();
    (**pending)[id] = std::move(promise);
  }
  if (auto wrote = write_json_line(*child_, request); !wrote) {
    forget(id);
    return core::fail(std::move(wrote.error()));
  }
  return answer;
}

void ExtensionHost::forget(const std::string& id) {
  if (auto pending = pending_.lock()) (*pending)->erase(id);
}

core::Result<core::Json> forward_to_host(HarnessState& state, const std::optional<std::filesystem::path>& runtime_dir,
                                         const std::filesystem::path& app_data_dir, HostKind kind,
                                         std::string_view operation, core::Json request) {
  if (!runtime_dir) return core::fail(std::string(kRuntimeMissingText));
  const std::string id = std::to_string(state.next_host_request_id.fetch_add(1));
  request["id"] = id;
  HostSlot& slot = kind == HostKind::features ? state.features_host : state.capabilities_host;
  std::future<core::Json> answer;
  std::shared_ptr<ExtensionHost> host;
  {
    std::lock_guard lock(slot.lock);
    if (!slot.host && is_cancel_operation(operation)) return core::Json();
    if (!slot.host || !slot.host->running()) {
      auto started = start_host(state, *runtime_dir, app_data_dir, kind);
      if (!started) return core::fail(std::move(started.error()));
      slot.host = std::move(*started);
    }
    host = slot.host;
    auto sent = host->send(id, request);
    if (!sent) return core::fail(std::move(sent.error()));
    answer = std::move(*sent);
  }
  if (answer.wait_for(host_answer_limit(state.limits, operation)) != std::future_status::ready) {
    host->forget(id);
    return core::fail(std::string("Harness 扩展响应超时"));
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return core::fail(std::string("Harness 扩展进程已退出"));
  }
}

}  // namespace velmora::harness
