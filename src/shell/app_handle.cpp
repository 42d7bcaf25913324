/*
 * Reaches the application's parts through one AppCore pointer, so copies of a handle share the
 * same application. Const covers that pointer alone, which is why const methods can hand out
 * mutable parts.
 */
#include "shell/app_handle.hpp"

#include "shell/app_core.hpp"

namespace velmora::shell {

std::string state_not_managed_text(std::string_view command, std::string_view field) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`; register it with manage() at start-up";
}

const context::ApplicationContext& AppHandle::context() const { return core_->context; }

const std::string& AppHandle::identifier() const { return core_->context.config.identity.identifier; }

const AppOptions& AppHandle::options() const { return core_->options; }

core::Result<void> AppHandle::emit(std::string_view event, core::Json payload) const {
  return core_->events.emit(event, std::move(payload));
}

core::Result<void> AppHandle::emit_to(std::string_view window_label, std::string_view event,
                                      core::Json payload) const {
  return core_->events.emit_to(window_label, event, std::move(payload));
}

const core::Clock& AppHandle::clock() const { return core_->runtime.clock(); }

// Not null even when the options name no source, because AppCore's constructor fills in the
// system's.
core::Random& AppHandle::random() const { return *core_->random; }

platform::SystemServices& AppHandle::services() const { return *core_->services; }

// build() refuses options without a process tree, so an App it made has one here.
platform::ProcessTree& AppHandle::process_tree() const { return *core_->options.process_tree; }

Desktop& AppHandle::desktop() const { return core_->desktop; }

Runtime& AppHandle::runtime() const { return core_->runtime; }

ChannelRegistry& AppHandle::channels() const { return core_->channels; }

EventHub& AppHandle::events() const { return core_->events; }

void AppHandle::exit(int code) const {
  // Stored before the stop, so that run() finds the code once the loop returns. A later call
  // overwrites it: exit(1) followed by exit(0) before shutdown reads it gives 0.
  core_->exit_code.store(code);
  core_->runtime.loop().stop();
}

StateRegistry& AppHandle::states() const { return *core_->states; }

}  // namespace velmora::shell
