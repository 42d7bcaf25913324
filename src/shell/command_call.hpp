#pragma once
// One call from a page (or from the command line) to the native side, as the
// shell hands it to the command dispatcher. The call is moved, never shared:
// whoever holds it answers it exactly once through its resolver.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "context/command_access.hpp"
#include "core/bulk_bytes.hpp"
#include "core/json/json.hpp"

namespace velmora::shell {

class AppHandle;

// Raw request bytes, for the few commands whose arguments travel in headers.
// Sized before they are read, so they are not zeroed first (BulkBytes).
using RawBody = core::BulkBytes;
using Payload = std::variant<core::Json, RawBody>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Where the answer of a call goes. Shared between the resolver and the shell,
// so the shell can still answer a call that the dispatcher dropped unanswered
// (an unknown command name). The first answer wins; later ones are ignored.
class AnswerSlot {
 public:
  // Move-only: a sink holding its connection's handle fits inside without an allocation.
  using Sink = std::move_only_function<void(bool ok, core::Json value)>;
  explicit AnswerSlot(Sink sink) : sink_(std::move(sink)) {}

  // Returns false when the call was already answered.
  bool answer(bool ok, core::Json value);
  bool answered() const;

 private:
  mutable std::mutex mutex_;
  bool answered_ = false;
  Sink sink_;
};

// The way back to the caller: resolve with a JSON value or reject with one
// (always a string text in this program).
class Resolver {
 public:
  Resolver() = default;
  explicit Resolver(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}

  void resolve(core::Json value) const;
  // Takes texts too: a string, string_view or literal becomes a JSON string.
  void reject(core::Json value) const;
  bool answered() const { return slot_ && slot_->answered(); }
  const std::shared_ptr<AnswerSlot>& slot() const { return slot_; }

 private:
  std::shared_ptr<AnswerSlot> slot_;
};

// The calling web view: its own label, the label of the window that hosts it
// and what kind of page made the call.
struct WebViewRef {
  std::string label;
  std::string window_label;
  context::CallOrigin origin;
};

// The failure of a call the system had no memory for as it ran: the bridge
// answers it as busy (503), as it answers a call it has no memory to read,
// so that the page tries again rather than take it for the command's own
// refusal.
inline constexpr std::string_view kNoMemoryForCallText = "the system has no memory for this call now; try again in a moment";

// A call's JSON arguments are one object (a command reads named fields);
// a number, text, array, null or boolean is refused with this text, by the
// bridge and the command line alike.
inline constexpr std::string_view kArgumentsNotObjectText = "the JSON arguments must be an object";
bool are_call_arguments(const core::Json& value);

struct CommandCall {
  std::string command;
  WebViewRef webview;
  Payload payload;
  Headers headers;
  Resolver resolver;
  // The access table's grant that admitted the call (the table lives as
  // long as the process); null for a trusted caller's, which skip the check.
  const context::CommandGrant* grant = nullptr;
};

}  // namespace velmora::shell
