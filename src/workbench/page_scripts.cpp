#include "workbench/page_scripts.hpp"

#include "core/json/json.hpp"
#include "shell/desktop.hpp"

namespace velmora::workbench {

core::Result<void> PageScripts::run(const shell::AppHandle& app, const std::string& label, std::string script,
                                    ScriptReply reply) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // A page that never answered keeps no place once its waiter gave up (a
    // timed-out read), so the waiting list holds only live waits.
    std::erase_if(waiting_, [](const auto& entry) { return entry.second.reply.abandoned(); });
    id = next_id_++;
    waiting_.emplace(id, Waiting{label, std::move(reply)});
  }
  core::Json payload{{"id", id}, {"script", std::move(script)}};
  auto sent = app.emit_to(label, kRunScriptEvent, std::move(payload));
  if (!sent) {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
  }
  return sent;
}

std::size_t PageScripts::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

core::Result<void> PageScripts::listen(const shell::AppHandle& app, const std::string& label) {
  return app.desktop().on_page_message(label, [this, label](const core::Json& message) { answer(label, message); });
}

void PageScripts::answer(const std::string& label, const core::Json& message) {
  if (!message.is_object()) return;
  const auto* type = core::json_find(message, "type");
  const auto* id = core::json_find(message, "id");
  if (!type || !type->is_string() || type->get_ref<const std::string&>() != kScriptResultMessage || !id ||
      !id->is_number_unsigned()) {
    return;
  }
  ScriptReply reply = [&]() -> ScriptReply {
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(id->get<std::uint64_t>());
    // Another page cannot answer for this one.
    if (found == waiting_.end() || found->second.label != label) return ScriptReply(nullptr);
    auto taken = std::move(found->second.reply);
    waiting_.erase(found);
    return taken;
  }();
  const auto* error = core::json_find(message, "error");
  const auto* result = core::json_find(message, "result");
  if (error && error->is_string()) {
    (void)reply.send(core::fail(error->get<std::string>()));
  } else if (result && result->is_string()) {
    (void)reply.send(result->get<std::string>());
  }
  // Any other answer drops the reply: the waiter hears that none will come.
}

}  // namespace velmora::workbench
