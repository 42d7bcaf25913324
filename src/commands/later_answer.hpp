#pragma once
// The answer of a command whose work ends after its handler returns: an
// inline handler starts the work (a drag the user ends, say), hands its
// LaterAnswer to whatever ends it, and returns, so the event loop serves
// other calls meanwhile; the call is answered when the work ends.
//
// Only the arm makes one, for a handler that asks for it (bind.hpp). The
// copies share one answer: the first `finish` answers the call, later ones
// are ignored, and when the last copy goes unanswered the call is rejected
// with "<command>: ended without an answer", so no call waits for ever. A
// handler that fails before handing it on answers that failure at once.
#include <memory>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/command_call.hpp"

namespace velmora::commands {

class Arm;

class LaterAnswer {
 public:
  // Answers the call: the value, or the failure's text. Callable from any
  // thread; the answer's sink runs on the calling thread.
  void finish(core::Result<core::Json> outcome) const;
  void finish(const core::Result<void>& outcome) const;

 private:
  friend class Arm;
  LaterAnswer(shell::Resolver resolver, std::string_view command);

  struct Pending;
  std::shared_ptr<const Pending> pending_;
};

std::string ended_without_answer_text(std::string_view command);

}  // namespace velmora::commands
