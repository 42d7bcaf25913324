/*
 * Fills the harness hook with a lambda that captures nothing, so it stays callable after this
 * function returns; a failed look-up is passed on as the hook's error.
 */
#include "attachments/harness_lending.hpp"

#include "attachments/attachment_lookup.hpp"

namespace velmora::attachments {

void lend_attachments_to_harness(harness::HarnessHooks& hooks) {
  hooks.resolve_attachment = [](const std::filesystem::path& app_data_dir, std::string_view conversation_id,
                                std::string_view attachment_id) -> core::Result<harness::ConversationAttachment> {
    auto found = resolve_conversation_attachment(app_data_dir, conversation_id, attachment_id);
    VELMORA_TRY(found);
    // Path and file are moved out of the look-up result, which is not used again.
    return harness::ConversationAttachment{std::move(found->path), std::move(found->file)};
  };
}

}  // namespace velmora::attachments
