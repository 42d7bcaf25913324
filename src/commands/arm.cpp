/*
 * Looks up what a handler asks of its call and words the refusals, which leave as error results,
 * not exceptions.
 */
#include "commands/arm.hpp"

#include "core/result.hpp"
#include "shell/calling_window.hpp"

namespace velmora::commands {

// A payload of bytes or a non-object gives null like an absent key, so arg() reports a missing key
// and optional_arg() gives nothing. The pointer aims into the call's payload.
const core::Json* Arm::find_argument(std::string_view key) const {
  const auto* object = std::get_if<core::Json>(&call_.payload);
  if (!object || !object->is_object()) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

std::string Arm::missing_key_text(std::string_view key) const {
  std::string name(info_.name);
  return "invalid args `" + std::string(key) + "` for command `" + name + "`: command " + name +
         " missing required key " + std::string(key);
}

std::string Arm::invalid_argument_text(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(info_.name) + "`: " +
         std::string(reason);
}

// bind() checks this at compile time for window parameters; this covers handlers calling window()
// on the arm themselves.
core::Result<shell::Window> Arm::window() const {
  if (!info_.takes_window) return core::fail("command " + std::string(info_.name) + " does not take the calling window");
  return shell::calling_window(app_.desktop(), call_);
}

// A missing or non-string value fails in arg() first; a failed lookup is reworded to name the key.
core::Result<shell::Channel> Arm::channel(std::string_view key) const {
  auto text = arg<std::string>(key);
  VELMORA_TRY(text);
  auto channel = app_.channels().lookup(*text);
  if (!channel) return core::fail(invalid_argument_text(key, channel.error()));
  return channel;
}

}  // namespace velmora::commands
