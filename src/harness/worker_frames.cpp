/*
 * Generates the JSON writers and readers for the frame records, so that other sources can link to
 * them without the codec. Outgoing records need a line in the first group and incoming ones in the
 * second. The two functions at the end use the codec directly and need no such line.
 */
#include "harness/worker_frames.hpp"

#include "harness/worker_frame_codec.hpp"

namespace velmora::harness {

template core::Json worker_frame_json(const WorkerStartFrame&);
template core::Json worker_frame_json(const ChatResultFrame&);
template core::Json worker_frame_json(const CancelFrame&);
template core::Json worker_frame_json(const LocalToolStart&);
template core::Json worker_frame_json(const LocalRunArgs&);
template core::Json worker_frame_json(const AppAccessAnswerFrame&);
template core::Json worker_frame_json(const StoreAttachmentFrame&);
template core::Json worker_frame_json(const PluginInstallRequest&);

template core::Result<WorkerReply> read_worker_frame(const core::Json&);
template core::Result<ChatDoneReply> read_worker_frame(const core::Json&);
template core::Result<FrameKind> read_worker_frame(const core::Json&);
template core::Result<PageRequestFrame> read_worker_frame(const core::Json&);
template core::Result<AttachmentReceipt> read_worker_frame(const core::Json&);
template core::Result<HostAnswerId> read_worker_frame(const core::Json&);

ScriptAnswer read_script_answer(const core::Json& answer) {
  if (!answer.is_object()) return {};
  auto read = core::decode_json<ScriptAnswer>(answer);  // Json members take any value: never refused
  return read ? std::move(*read) : ScriptAnswer{};
}

void apply_capability_bindings(core::Json& request, const CapabilityBindings& bindings) {
  // Unset members are skipped by the record's table and so do not appear in `bound`. With only
  // `id` and `root` set, the loop writes two keys and leaves the rest of the request alone.
  core::Json bound = core::encode_json(bindings);
  for (auto& [key, value] : bound.get_ref<core::Json::object_t&>()) request[key] = std::move(value);
}

}  // namespace velmora::harness
