/*
 * Keeps a call's resolver in one block shared by the handles, so the reference count tells when
 * nobody is left to answer. No flag records that finish ran: the destructor rejects in either case
 * and relies on the resolver ignoring a second answer.
 */
#include "commands/later_answer.hpp"

#include <utility>

namespace velmora::commands {

struct LaterAnswer::Pending {
  shell::Resolver resolver;
  std::string command;

  Pending(shell::Resolver to, std::string_view name) : resolver(std::move(to)), command(name) {}
  // Not copyable, so the destructor's reject runs once per call, not once per handle.
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  // The last copy went without an answer: the caller still gets one (an
  // answered call ignores it).
  ~Pending() { resolver.reject(ended_without_answer_text(command)); }
};

std::string ended_without_answer_text(std::string_view command) {
  return std::string(command) + ": ended without an answer";
}

LaterAnswer::LaterAnswer(shell::Resolver resolver, std::string_view command)
    : pending_(std::make_shared<const Pending>(std::move(resolver), command)) {}

void LaterAnswer::finish(core::Result<core::Json> outcome) const {
  if (outcome) {
    pending_->resolver.resolve(std::move(*outcome));
  } else {
    pending_->resolver.reject(std::string_view(outcome.error()));
  }
}

void LaterAnswer::finish(const core::Result<void>& outcome) const {
  if (outcome) {
    // Success without a value must still settle the call, so a default Json is the answer.
    pending_->resolver.resolve(core::Json());
  } else {
    pending_->resolver.reject(std::string_view(outcome.error()));
  }
}

}  // namespace velmora::commands
