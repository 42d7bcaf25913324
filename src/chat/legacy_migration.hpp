#pragma once
// Importing the chats an earlier front end kept in its own loose form. The
// payload is read key by key with a fixed default for every missing or
// mistyped value, and imported in one transaction, only into an empty store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "library/library_env.hpp"

namespace velmora::chat {

inline constexpr std::string_view kLegacyConversationTitle = "旧 Agent 对话";

struct LegacyChatMigrationPayload {
  std::vector<core::Json> conversations;
  // Overrides each conversation's own model when it is not blank.
  std::optional<std::string> default_model;
};

// The number of entries with a non-blank string id (repeated ids counted
// again); 0 without importing anything when any conversation is stored.
core::Result<std::int64_t> migrate_legacy_chats(const library::LibraryEnv& env,
                                                const LegacyChatMigrationPayload& payload);

}  // namespace velmora::chat

namespace velmora::core {

template <>
struct JsonRecord<chat::LegacyChatMigrationPayload> {
  using R = chat::LegacyChatMigrationPayload;
  static constexpr std::string_view name = "LegacyChatMigrationPayload";
  static constexpr auto fields = std::tuple{field("conversations", &R::conversations),
                                            field("defaultModel", &R::default_model)};
};

}  // namespace velmora::core
