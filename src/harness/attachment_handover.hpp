#pragma once
// Handing a chat attachment's file to the harness: one local-tools process
// per file, one "store_attachment" line, and the harness's receipt back.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::harness {

struct HarnessState;

inline constexpr std::string_view kAttachmentPathInvalidText = "附件路径无效";
inline constexpr std::string_view kNoAttachmentReceiptText = "Zandel 没有返回文件附件回执。";

struct AttachmentHandOver {
  std::string_view window_label;
  std::string path;  // as the front end gave it; must be absolute
  std::optional<std::filesystem::path> runtime_dir;
  std::filesystem::path app_data_dir;  // the harness home is its folder "harness"
};

// The receipt ({"path": string, "reference": object, ...}), null when the
// harness runtime is missing (nothing is started), or the error text.
core::Result<core::Json> hand_over_chat_attachment(HarnessState& state, const AttachmentHandOver& call);

}  // namespace velmora::harness
