#include "drop/native_drop.hpp"

#include <iostream>
#include <map>
#include <mutex>

#include "commands/bind.hpp"
#include "drop/drag_out.hpp"
#include "drop/drop_target.hpp"
#include "drop/page_drop.hpp"
#include "drop/virtual_drop_manager.hpp"
#include "shell/desktop.hpp"

namespace velmora::drop {
namespace {

using commands::bind;
using commands::bind_blocking;
using commands::CommandId;

// The page's side: drag events as calls, the drop as one body of its head
// and the files the size limits let through.
constexpr std::string_view kPageScript = R"JS((() => {
  const kFileLimit = 67108864, kJobLimit = 268435456;
  const call = (op, args) => window.__velmora?.invoke(`plugin:native-drop|${op}`, args).catch(() => {});
  const point = (e) => [Math.round(e.clientX), Math.round(e.clientY)];
  let depth = 0;
  let last = "";
  addEventListener("dragenter", (e) => {
    e.preventDefault();
    if (depth++ === 0) call("drag_enter", { types: [...e.dataTransfer.types], client: point(e) });
  }, true);
  addEventListener("dragover", (e) => {
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    const at = point(e).join(",");
    if (at !== last) { last = at; call("drag_over", { client: point(e) }); }
  }, true);
  addEventListener("dragleave", () => {
    if (--depth > 0) return;
    depth = 0; last = "";
    call("drag_leave", {});
  }, true);
  addEventListener("drop", (e) => {
    e.preventDefault();
    depth = 0; last = "";
    const data = e.dataTransfer;
    const types = {};
    for (const type of data.types) if (type !== "Files") types[type] = data.getData(type);
    const files = [...data.files];
    let budget = kJobLimit;
    const heads = files.map((file) => {
      const sent = file.size <= kFileLimit && file.size <= budget;
      if (sent) budget -= file.size;
      return { name: file.name, size: file.size, sent };
    });
    const head = new TextEncoder().encode(JSON.stringify({ types, files: heads, screen: [e.screenX, e.screenY] }));
    const length = new Uint8Array(4);
    new DataView(length.buffer).setUint32(0, head.length, true);
    call("drop", new Blob([length, head, ...files.filter((_, i) => heads[i].sent)]));
  }, true);
})();
)JS";

// The registered targets by window label. Their calls arrive on the event
// loop; the lock covers registration from elsewhere.
struct DropTargets {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<NativeDropTarget>, std::less<>> by_label;
};

DropTargets& targets_of(const shell::AppHandle& app) {
  if (auto* found = app.try_state<DropTargets>()) return *found;
  (void)app.manage(std::make_unique<DropTargets>());
  return *app.try_state<DropTargets>();
}

std::optional<DropPoint> point_arg(const core::Json& args, std::string_view key) {
  const auto* value = core::json_find(args, key);
  if (!value || !value->is_array() || value->size() != 2 || !(*value)[0].is_number() || !(*value)[1].is_number()) {
    return std::nullopt;
  }
  const auto clamp = [](double d) {
    return static_cast<std::int32_t>(std::clamp(d, double{INT32_MIN}, double{INT32_MAX}));
  };
  return DropPoint{clamp((*value)[0].get<double>()), clamp((*value)[1].get<double>())};
}

// What a drag shows before the drop: its types, without their data.
std::shared_ptr<DropData> announced_types(const core::Json& args) {
  PageDrop drop;
  if (const auto* types = core::json_find(args, "types"); types && types->is_array()) {
    for (const auto& type : *types) {
      if (!type.is_string()) continue;
      if (type == "Files") {
        drop.files.push_back({"", 0, std::nullopt});
      } else {
        drop.types.emplace_back(type.get<std::string>(), "");
      }
    }
  }
  return page_drop_data(std::move(drop), nullptr, {});
}

class NativeDropPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return kNativeDropPlugin; }
  std::string_view page_script() const override { return kPageScript; }
  core::Result<void> init(shell::AppHandle app) override {
    app_.emplace(app);
    return {};
  }
  void stop() override {
    if (app_) stop_virtual_drop_manager(*app_);
  }

  bool handle(std::string_view operation, shell::CommandCall&& call) override {
    if (operation != "drag_enter" && operation != "drag_over" && operation != "drag_leave" && operation != "drop") {
      return false;
    }
    auto answer = run(operation, call);
    if (answer) {
      call.resolver.resolve(nullptr);
    } else {
      call.resolver.reject(answer.error());
    }
    return true;
  }

 private:
  core::Result<void> run(std::string_view operation, shell::CommandCall& call) {
    auto& targets = targets_of(*app_);
    std::lock_guard lock(targets.mutex);
    const auto found = targets.by_label.find(call.webview.window_label);
    if (found == targets.by_label.end()) return {};  // a window without a drop target ignores drags
    NativeDropTarget& target = *found->second;
    if (operation == "drop") {
      auto* body = std::get_if<shell::RawBody>(&call.payload);
      if (!body) return core::fail("a drop is sent as bytes");
      auto owner = std::make_shared<const shell::RawBody>(std::move(*body));
      const std::string_view bytes(reinterpret_cast<const char*>(owner->data()), owner->size());
      auto parsed = parse_page_drop(bytes);
      VELMORA_TRY(parsed);
      const auto screen = parsed->screen;
      target.drop(page_drop_data(std::move(*parsed), owner, bytes), screen);
      return {};
    }
    const auto* args = std::get_if<core::Json>(&call.payload);
    if (!args) return core::fail("the drag's arguments are JSON");
    if (operation == "drag_enter") {
      const auto data = announced_types(*args);
      target.drag_enter(data.get(), point_arg(*args, "client"));
    } else if (operation == "drag_over") {
      target.drag_over(point_arg(*args, "client"));
    } else {
      target.drag_leave();
    }
    return {};
  }

  std::optional<shell::AppHandle> app_;
};

core::Result<void> cancel_virtual_drop_command(const shell::AppHandle& app, const std::string& job_id) {
  return cancel_virtual_drop(app, job_id);
}

core::Result<void> start_file_drag_command(const commands::Arm& arm, commands::LaterAnswer answer,
                                           std::vector<commands::PathArg> paths) {
  return start_file_drag(arm, std::move(answer), commands::path_texts(std::move(paths)));
}

core::Result<void> copy_files_to_clipboard_command(const shell::AppHandle& app, std::vector<commands::PathArg> paths) {
  return copy_files_to_clipboard(app, commands::path_texts(std::move(paths)));
}

}  // namespace

std::unique_ptr<shell::Plugin> make_native_drop_plugin() { return std::make_unique<NativeDropPlugin>(); }

core::Result<void> register_native_drop_target(const shell::AppHandle& app, std::string label,
                                               std::string position_window) {
  auto& targets = targets_of(app);
  std::lock_guard lock(targets.mutex);
  auto target = std::make_unique<NativeDropTarget>(app, label, std::move(position_window));
  targets.by_label.insert_or_assign(std::move(label), std::move(target));
  return {};
}

bool has_native_drop_target(const shell::AppHandle& app, std::string_view label) {
  auto& targets = targets_of(app);
  std::lock_guard lock(targets.mutex);
  return targets.by_label.contains(label);
}

void deliver_desktop_drag(const shell::AppHandle& app, std::string_view label, DesktopDragStep step) {
  auto& targets = targets_of(app);
  std::lock_guard lock(targets.mutex);
  const auto found = targets.by_label.find(label);
  if (found == targets.by_label.end()) return;
  NativeDropTarget& target = *found->second;
  switch (step.kind) {
    case DesktopDragStep::Kind::Enter:
      target.drag_enter(desktop_drop_data(std::move(step.offer)).get(), step.client);
      break;
    case DesktopDragStep::Kind::Over:
      target.drag_over(step.client);
      break;
    case DesktopDragStep::Kind::Leave:
      target.drag_leave();
      break;
    case DesktopDragStep::Kind::Drop:
      target.drop(desktop_drop_data(std::move(step.offer)), step.screen);
      break;
  }
}

void start_native_drop(const shell::AppHandle& app) {
  constexpr std::string_view kMain = "main";
  const auto main = app.desktop().window(kMain);
  if (!main) {
    std::cerr << "native drop init failed: native drop: window not found: " << kMain << "\n";
    return;
  }
  if (auto handle = main->native_handle(); !handle) {
    std::cerr << "native drop init failed: " << handle.error() << "\n";
    return;
  }
  if (auto registered = register_native_drop_target(app, std::string(kMain), std::string(kMain)); !registered) {
    std::cerr << "native drop init failed: " << registered.error() << "\n";
  }
}

core::Result<void> bind_drop_commands(commands::CommandRegistry& registry) {
  for (const core::Result<void>& bound : {
           bind<CommandId::cancel_virtual_drop>(registry, cancel_virtual_drop_command, "jobId"),
           bind<CommandId::start_file_drag>(registry, start_file_drag_command, "paths"),
           bind<CommandId::copy_files_to_clipboard>(registry, copy_files_to_clipboard_command, "paths"),
           bind_blocking<CommandId::read_chat_clipboard_file_paths>(registry, read_clipboard_file_paths),
       }) {
    VELMORA_TRY(bound);
  }
  return {};
}

}  // namespace velmora::drop
