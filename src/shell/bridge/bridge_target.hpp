#pragma once
// What a request asks for, read from its target ("/path?query"). The bridge's
// own routes live under "/__velmora/", a prefix no front-end file uses; every
// other path is a page or a resource of the front end.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell::bridge {

inline constexpr std::string_view kInvokePrefix = "/__velmora/invoke/";
inline constexpr std::string_view kEventsPath = "/__velmora/events";
inline constexpr std::string_view kReservedPrefix = "/__velmora/";

struct BridgeTarget {
  enum class Kind { Page, Invoke, Events, UnknownReserved };
  Kind kind = Kind::Page;
  std::string path;     // as sent, still percent-encoded: the asset table decodes it itself
  std::string command;  // Invoke only: the decoded command name
  std::optional<std::string> window;
  std::optional<std::string> token;
};

BridgeTarget parse_bridge_target(std::string_view target);

}  // namespace velmora::shell::bridge
