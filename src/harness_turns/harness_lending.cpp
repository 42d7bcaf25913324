#include "harness_turns/harness_lending.hpp"

#include "harness_turns/turn_change_routes.hpp"
#include "harness_turns/turn_changes.hpp"
#include "harness_turns/turn_registry.hpp"
#include "harness_turns/turn_texts.hpp"

namespace velmora::harness_turns {

void lend_turns_to_harness(harness::HarnessHooks& hooks, const std::shared_ptr<Turns>& turns) {
  hooks.ensure_no_active_turn = [weak = std::weak_ptr<Turns>(turns)](std::string_view conversation_id) {
    const auto alive = weak.lock();
    if (!alive) return core::Result<void>(core::fail(std::string(kAdmissionUnconfirmedText)));
    return alive->ensure_no_active_turn(conversation_id);
  };
  hooks.turn_review_location = [](const std::filesystem::path& app_data_dir, std::string_view conversation_id,
                                  std::string_view request_id) {
    return turn_review_location(app_data_dir, conversation_id, request_id);
  };
  hooks.change_turn_files = change_turn_files;
}

}  // namespace velmora::harness_turns
