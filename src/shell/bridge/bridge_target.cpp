/*
 * Splits a request target at its first '?' and sorts the path into one of the route kinds; a path
 * outside the reserved prefix stays a Page.
 */
#include "shell/bridge/bridge_target.hpp"

#include "core/percent.hpp"

namespace velmora::shell::bridge {

BridgeTarget parse_bridge_target(std::string_view target) {
  BridgeTarget out;
  const std::size_t question = target.find('?');
  // Without a '?', `question` is npos and the whole target is the path.
  out.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) {
    // The first occurrence of a parameter counts, as URLSearchParams.get()
    // does; only the two parameters read here are decoded.
    core::for_each_form_field(target.substr(question + 1), [&](std::string_view raw_name, std::string_view value) {
      if (out.window && out.token) return;
      const std::string name = core::form_decode(raw_name);
      if (name == "window" && !out.window) out.window = core::form_decode(value);
      else if (name == "token" && !out.token) out.token = core::form_decode(value);
    });
  }
  const std::string_view path = out.path;
  if (path.starts_with(kInvokePrefix)) {
    // The invoke and events paths also begin with the reserved prefix, so that general test must
    // come last; "/__velmora/events/" matches neither and ends there.
    out.kind = BridgeTarget::Kind::Invoke;
    out.command = core::percent_decode(path.substr(kInvokePrefix.size()));
  } else if (path == kEventsPath) {
    out.kind = BridgeTarget::Kind::Events;
  } else if (path.starts_with(kReservedPrefix)) {
    out.kind = BridgeTarget::Kind::UnknownReserved;
  }
  return out;
}

}  // namespace velmora::shell::bridge
