/*
 * Passes one file path to a freshly started script process and returns the receipt it answers
 * with. The path is checked first, so a bad one fails even where no runtime is present. After that
 * it is one line out and one line in, and the answer is either an error text, a well-formed
 * receipt or a fixed failure text.
 */
#include "harness/attachment_handover.hpp"

#include "harness/harness_state.hpp"
#include "harness/line_channel.hpp"
#include "harness/local_tools.hpp"
#include "harness/node_command.hpp"
#include "harness/worker_frames.hpp"

namespace velmora::harness {
namespace {

// A receipt carries a string "path" and an object "reference"; anything else
// of it passes through untouched.
bool is_receipt(const core::Json& result) {
  if (!result.is_object()) return false;
  const auto receipt = read_worker_frame<AttachmentReceipt>(result);
  return receipt && receipt->reference.is_object();
}

}  // namespace

core::Result<core::Json> hand_over_chat_attachment(HarnessState& state, const AttachmentHandOver& call) {
  if (call.window_label != "main" || !std::filesystem::path(call.path).is_absolute()) {
    return core::fail(std::string(kAttachmentPathInvalidText));
  }
  if (!call.runtime_dir) return core::Json();
  // The store lies in the harness home, which the script may change alone.
  const auto harness_home = call.app_data_dir / "harness";
  std::error_code made;
  std::filesystem::create_directories(harness_home, made);
  auto child =
      spawn_harness_script(state.tree, *call.runtime_dir, kLocalToolsScript, state.environment(), {harness_home});
  VELMORA_TRY(child);
  LineReader reader(**child);
  const StoreAttachmentFrame request{.path = call.path, .zandel_home = harness_home.string()};
  // The write and the read below each get the full limit, so together they may take twice as long.
  if (auto wrote = write_json_line(**child, worker_frame_json(request), state.limits.attachment_receipt); !wrote) {
    return core::fail(std::move(wrote.error()));
  }
  auto reply = read_json_line(reader, state.limits.attachment_receipt);
  VELMORA_TRY(reply);
  auto [error, result] = read_script_answer(*reply);
  // A string error wins over whatever result came with it.
  if (error.is_string()) return core::fail(error.get<std::string>());
  if (is_receipt(result)) return std::move(result);
  return core::fail(std::string(kNoAttachmentReceiptText));
}

}  // namespace velmora::harness
