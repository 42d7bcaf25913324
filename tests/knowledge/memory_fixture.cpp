/*
 * Sets up a test app with the knowledge commands and a temporary data folder, and gathers the
 * payloads of its design-memory-invalidated events. The event callback appends to a list that
 * take_events empties, both under one mutex, while the other helpers build command arguments and
 * send them through ok.
 */
#include "knowledge/memory_fixture.hpp"

#include <fstream>
#include <utility>

namespace velmora::knowledge::testing {

namespace {

shell::AppOptions memory_options(const test::TempDir& data, std::shared_ptr<core::ManualClock> clock) {
  auto options = test::small_options(std::move(clock));
  options.app_data_dir = data.path();
  return options;
}

}  // namespace

// data_ and clock_ are declared before app_ and so exist when its options are built from them;
// keep that order.
MemoryCommands::MemoryCommands()
    : app_(test::registry_of({&bind_knowledge_commands}), memory_options(data_, clock_)) {
  // subscription_ is the last member, so it is destroyed before the mutex and the list its
  // callback uses.
  subscription_.emplace(app_.handle().events().subscribe_all([this](const shell::EmittedEvent& event) {
    if (event.event != "design-memory-invalidated") return;
    const std::lock_guard hold(mutex_);
    events_.push_back(event.payload.dump());
  }));
}

MemoryCommands::~MemoryCommands() = default;

void MemoryCommands::enable(const std::string& kind, bool enabled) {
  ok("design_memory_set_enabled", {{"kind", kind}, {"enabled", enabled}});
}

core::Json MemoryCommands::lease(const std::string& kind, const std::string& source) {
  return ok("design_memory_acquire_lease", {{"kind", kind}, {"sourceId", source}});
}

// There is no projectId, because a long-term draft that names a project is refused.
core::Json MemoryCommands::draft(const std::string& id, const std::string& source, const std::string& content) {
  return {{"id", id},           {"kind", "chat-design"}, {"sourceId", source},
          {"scope", "long-term"}, {"title", "Wood"},       {"content", content},
          {"tags", {"wood"}},     {"evidence", "explicit-user-statement"},
          {"attribution", {{"label", "chat"}}}};
}

core::Json MemoryCommands::upsert(const core::Json& lease, std::vector<core::Json> drafts) {
  return ok("design_memory_upsert", {{"lease", lease}, {"records", core::Json(std::move(drafts))}});
}

std::vector<std::string> MemoryCommands::take_events() {
  const std::lock_guard hold(mutex_);
  // Taking and emptying happen under one lock, so an event is neither lost nor returned twice.
  return std::exchange(events_, {});
}

void MemoryCommands::write_data_file(const std::string& name, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream(data_.path() / name) << text;
}

}  // namespace velmora::knowledge::testing
