#include "harness/extension_host.hpp"

#include <algorithm>
#include <cctype>

#include "core/json/parse.hpp"
#include "harness/harness_state.hpp"
#include "harness/line_channel.hpp"
#include "harness/node_command.hpp"
#include "harness/worker_frames.hpp"
#include "platform/program_names.hpp"

namespace velmora::harness {
namespace {

constexpr std::chrono::hours kReaderIdleWait{24};
constexpr std::string_view kHostGoneText = "Harness 扩展进程已退出";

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

bool is_fetch_id(std::string_view text) {
  return text.size() == 32 && std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}


core::Result<std::unique_ptr<ExtensionHost>> start_host(HarnessState& state, const std::filesystem::path& runtime,
                                                        const std::filesystem::path& app_data_dir, HostKind kind,
                                                        const PageReader& read_page) {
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
  spec.kind = kind == HostKind::features ? platform::ChildKind::features_host : platform::ChildKind::capabilities_host;
  auto child = platform::DuplexChild::start(spec);
  VELMORA_TRY(child);
  return std::make_unique<ExtensionHost>(std::move(*child), kind, read_page, state.limits.host_answer);
}

bool is_page_request(const core::Json& line) {
  const auto kind = read_worker_frame<FrameKind>(line);
  return kind && kind->type == "public_page_request";
}

}  // namespace

ExtensionHost::ExtensionHost(std::unique_ptr<platform::DuplexChild> child, HostKind kind, PageReader read_page,
                             std::chrono::milliseconds write_limit)
    : child_(std::move(child)),
      kind_(kind),
      read_page_(std::move(read_page)),
      write_limit_(write_limit),
      reader_([this] { read_answers(); }) {}

ExtensionHost::~ExtensionHost() {
  child_->kill();
  if (reader_.joinable()) reader_.join();
  // The reader dropped every pending entry, so every call context has ended
  // and the page reads stop at their next check.
  std::lock_guard lock(page_tasks_lock_);
  for (auto& task : page_tasks_) task.thread.join();
}

core::Result<void> ExtensionHost::write_line(const core::Json& value) {
  std::lock_guard lock(input_lock_);
  return write_json_line(*child_, value, write_limit_);
}

void ExtensionHost::serve_page_request(const core::Json& line) {
  auto frame = read_worker_frame<PageRequestFrame>(line);
  if (!frame || !is_fetch_id(frame->fetch_id) || frame->url.size() > kMaxPageUrlBytes) return;
  const std::string& parent_id = frame->parent_id;
  PageReadRequest request{std::move(frame->fetch_id), std::move(frame->url), false};
  std::shared_ptr<std::atomic<bool>> call_ended;
  {
    auto pending = pending_.lock();
    if (!pending) return;
    const auto found = (*pending)->find(parent_id);
    if (found == (*pending)->end() || !found->second.call) return;
    call_ended = found->second.call->ended;
    if (found->second.page_allowance > 0) {
      --found->second.page_allowance;
    } else {
      request.over_allowance = true;
    }
  }
  if (!read_page_) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(page_tasks_lock_);
  std::erase_if(page_tasks_, [](PageTask& task) {
    if (!task.done->load()) return false;
    task.thread.join();
    return true;
  });
  page_tasks_.push_back({std::thread([this, request = std::move(request), call_ended, done] {
                           const std::function<bool()> ended = [call_ended] { return call_ended->load(); };
                           auto answer = read_page_(request, ended);
                           if (answer) {
                             std::lock_guard input(input_lock_);
                             // The tool call may have ended while the page was read.
                             if (!call_ended->load()) (void)write_json_line(*child_, *answer, write_limit_);
                           }
                           done->store(true);
                         }),
                         done});
}

void ExtensionHost::read_answers() {
  LineReader reader(*child_);
  while (true) {
    auto next = reader.next_line(kReaderIdleWait);
    if (next.outcome == LineReader::Outcome::timed_out) continue;
    if (next.outcome != LineReader::Outcome::line) break;
    auto answer = core::parse_json(next.text);
    if (!answer || !answer->is_object()) continue;
    if (kind_ == HostKind::capabilities && is_page_request(*answer)) {
      serve_page_request(*answer);
      continue;
    }
    const auto id = read_worker_frame<HostAnswerId>(*answer);
    if (!id) continue;
    auto pending = pending_.lock();
    if (!pending) break;
    const auto found = (*pending)->find(id->id);
    if (found == (*pending)->end()) continue;
    found->second.reply.set_value(std::move(*answer));
    (*pending)->erase(found);
  }
  // The host has ended (its process, or its output) or broke its line cap:
  // it is done with, and every request still waiting hears that it is gone.
  // Killing its group also ends whatever its bubblewrap started before the
  // namespace was tied to it.
  child_->kill();
  output_ended_.store(true);
  if (auto pending = pending_.lock()) (*pending)->clear();
}

core::Result<std::future<core::Json>> ExtensionHost::send(const std::string& id, const core::Json& request,
                                                          bool plugin_tool_call) {
  std::future<core::Json> answer;
  {
    auto pending = pending_.lock();
    if (!pending) return core::fail(std::string("无法注册 Harness 请求"));
    if (output_ended_.load()) return core::fail(std::string(kHostGoneText));
    Pending entry;
    answer = entry.reply.get_future();
    if (plugin_tool_call) entry.call = std::make_unique<CallContext>();
    (**pending)[id] = std::move(entry);
  }
  if (auto wrote = write_line(request); !wrote) {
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
    if (!slot.host || !slot.host->running()) {
      auto started = start_host(state, *runtime_dir, app_data_dir, kind, read_page);
      VELMORA_TRY(started);
      slot.host = std::move(*started);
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
