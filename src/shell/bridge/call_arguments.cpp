// A call's JSON arguments parsed within the memory the budget can give them.
#include <algorithm>

#include "core/bytes.hpp"
#include "shell/bridge/http_connection.hpp"

namespace velmora::shell::bridge {
namespace {

// A JSON body first asks the budget for this much per byte (most documents
// parse into a few times their size); a parse that needs more asks for all
// that a call may take.
constexpr std::uint64_t kParseAllowancePerByte = 16;
constexpr std::uint64_t kParseAllowanceBase = 64 * 1024;

}  // namespace

std::expected<core::Json, ArgumentsRefusal> parse_call_arguments(BodyBudget& budget, std::uint64_t most,
                                                                 const RawBody& body, BodyBudget::Share& memory) {
  std::uint64_t wanted = std::min(most, body.size() * kParseAllowancePerByte + kParseAllowanceBase);
  while (true) {
    memory = budget.take_up_to(wanted, call_size(body.size()));
    std::size_t counted = 0;
    auto value = json_arguments(core::char_view(body), static_cast<std::size_t>(memory.bytes()), &counted);
    if (value) {
      memory.shrink_to(counted);
      return std::move(*value);
    }
    if (!value.error().too_large || memory.bytes() >= most) return std::unexpected(ArgumentsRefusal{value.error()});
    memory = {};
    if (wanted == most) return std::unexpected(ArgumentsRefusal{value.error(), true});
    wanted = most;
  }
}

}  // namespace velmora::shell::bridge
