#include "harness/run_command.hpp"

#include "core/text.hpp"
#include "core/utf16.hpp"
#include "harness/worker_frames.hpp"

namespace velmora::harness {

core::Result<core::Json> parse_run_command(const core::Json& args) {
  if (!args.is_object()) return core::fail("本机命令需要参数对象");
  for (const auto& [name, value] : args.items()) {
    if (name != "operation" && name != "command" && name != "timeoutMs") {
      return core::fail("run_command 仅接受 operation、command 和 timeoutMs");
    }
  }
  const auto* text = core::json_find_string(args, "command");
  if (!text || core::trim_unicode(*text).empty() || core::utf16_length(*text) > kRunCommandMaxUnits) {
    return core::fail("command 需要 1 至 4000 个字符的有效命令");
  }
  LocalRunArgs converted{.command = *text};
  if (const auto* timeout = core::json_find(args, "timeoutMs")) {
    // Unsigned numbers count as integers too; those past the signed range
    // read as negative here and are refused with the rest.
    const auto ms = timeout->is_number_integer() ? timeout->get<std::int64_t>() : 0;
    if (ms < 1 || ms > kRunCommandMaxTimeoutMs) {
      return core::fail("timeoutMs 必须是 1 至 600000 之间的整数（毫秒）");
    }
    converted.timeout_ms = ms;
  }
  return worker_frame_json(converted);
}

}  // namespace velmora::harness
