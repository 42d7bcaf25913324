#pragma once
// An arm serves one command call: it obtains the handler's parameters from
// the call (JSON arguments, the calling window, managed states, channels), runs
// the handler and answers the call once. A parameter that cannot be obtained
// rejects the call with the dispatcher's argument texts before any handler
// code runs.
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/later_answer.hpp"
#include "commands/path_arg.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/channels.hpp"
#include "shell/window.hpp"
#include "shell/command_call.hpp"

namespace velmora::commands {

class Arm {
 public:
  Arm(shell::AppHandle app, shell::CommandCall& call, const CommandInfo& info)
      : app_(std::move(app)), call_(call), info_(info) {}

  const shell::AppHandle& app() const { return app_; }
  std::string_view command() const { return info_.name; }
  const shell::CommandCall& call() const { return call_; }

  // A required JSON argument under `key`, converted to T.
  template <class T>
  core::Result<T> arg(std::string_view key) const {
    const core::Json* value = find_argument(key);
    if (!value) return core::fail(missing_key_text(key));
    return decode_argument<T>(key, *value);
  }

  // An optional JSON argument: a missing key (or null) gives nothing.
  template <class T>
  core::Result<std::optional<T>> optional_arg(std::string_view key) const {
    const core::Json* value = find_argument(key);
    if (!value || value->is_null()) return std::optional<T>();
    auto decoded = decode_argument<T>(key, *value);
    VELMORA_TRY(decoded);
    return std::optional<T>(std::move(*decoded));
  }

  // The window of the calling web view; only for commands marked as taking it.
  core::Result<shell::Window> window() const;

  // The managed state T, registered at start-up.
  template <class T>
  core::Result<std::reference_wrapper<T>> state() const {
    return app_.state<T>(info_.name);
  }

  // A channel passed by the page as "__CHANNEL__:<id>" under `key`.
  core::Result<shell::Channel> channel(std::string_view key) const;

  // The raw request, for the commands whose payload is bytes.
  const shell::Payload& payload() const { return call_.payload; }
  const shell::Headers& headers() const { return call_.headers; }

  // The call's answer, given later by whoever ends the handler's work
  // (later_answer.hpp): from now on the handler's own success answers
  // nothing; its failure still answers at once.
  // The arm keeps a copy until the dispatcher has answered a failure, so a
  // handler failing with its copy in hand answers that failure, not the
  // dropped answer's text.
  LaterAnswer answer_later() {
    if (!later_) later_.emplace(LaterAnswer(call_.resolver, info_.name));
    return *later_;
  }
  bool answers_later() const { return later_.has_value(); }

  std::string missing_key_text(std::string_view key) const;
  std::string invalid_argument_text(std::string_view key, std::string_view reason) const;

 private:
  const core::Json* find_argument(std::string_view key) const;

  template <class T>
  core::Result<T> decode_argument(std::string_view key, const core::Json& value) const {
    // Paths too, wherever they sit: their codec is the one path reader.
    auto decoded = core::decode_json<T>(value);
    if (!decoded) return core::fail(invalid_argument_text(key, decoded.error()));
    return decoded;
  }

  shell::AppHandle app_;
  shell::CommandCall& call_;
  const CommandInfo& info_;
  std::optional<LaterAnswer> later_;
};

// A command handler: the JSON answer, or the error text that rejects the call.
using Handler = std::function<core::Result<core::Json>(Arm&)>;

}  // namespace velmora::commands
