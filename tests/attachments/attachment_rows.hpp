#pragma once
// Recording a chat attachment in `library.db` of a data folder the way a
// sent user message records it, for tests of anything that looks one up.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace velmora::attachments::testing {

struct AttachmentRowSpec {
  std::string conversation{};
  std::string message{};
  std::string id{};
  std::filesystem::path path{};
  std::optional<core::Json> metadata{};
  std::string role = "user";
  std::string type = "file";
  std::int64_t created_at = 1;
};

// Creates the conversation when it is new, then the message and its
// attachment (an attachment id recorded again moves to the new message).
void record_attachment_row(const std::filesystem::path& data_dir, const AttachmentRowSpec& row);

}  // namespace velmora::attachments::testing
