#include "conversations/conversation_id.hpp"

#include <string>

#include "core/sha.hpp"
#include "core/text.hpp"

namespace velmora::harness {

namespace {

bool has_control_character(std::string_view key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(key[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < key.size()) {
      const auto next = static_cast<std::uint8_t>(key[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

core::Result<void> validate_conversation_id(std::string_view window_label, std::string_view key) {
  if (window_label != "main" || core::trim_unicode(key).empty() || has_control_character(key) ||
      key.size() > kMaxConversationKeyBytes) {
    return core::fail(std::string(kInvalidConversationText));
  }
  return {};
}

std::filesystem::path harness_working_directory(const std::filesystem::path& app_data_dir, std::string_view key) {
  const auto digest = core::sha256({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  return app_data_dir / "harness" / "working-directories" / core::to_hex_lower(digest);
}

}  // namespace velmora::harness
