/*
 * Compiles the codec's read and write templates for the turn's own frame records, in the one place
 * that has both the codec and the JSON tables in view.
 */
#include "harness_turns/turn_frame_records.hpp"

#include "harness/worker_frame_codec.hpp"

namespace velmora::harness {

// Reading covers the kinds a worker sends. ErrorFrame is read like the rest, though it is no
// member of WorkerFrame.
template core::Result<harness_turns::ProviderFrame> read_worker_frame(const core::Json&);
template core::Result<harness_turns::ToolCallFrame> read_worker_frame(const core::Json&);
template core::Result<harness_turns::ChildProviderFrame> read_worker_frame(const core::Json&);
template core::Result<harness_turns::LocalToolResultFrame> read_worker_frame(const core::Json&);
template core::Result<harness_turns::DoneFrame> read_worker_frame(const core::Json&);
template core::Result<harness_turns::ErrorFrame> read_worker_frame(const core::Json&);

// ToolCallFrame stands in both groups because it is read from the worker and written again as an
// event.
template core::Json worker_frame_json(const harness_turns::ToolCallFrame&);
template core::Json worker_frame_json(const harness_turns::RoundReplyFrame&);
template core::Json worker_frame_json(const harness_turns::ToolOutputFrame&);
template core::Json worker_frame_json(const harness_turns::ToolGrantFrame&);
template core::Json worker_frame_json(const harness_turns::LocalSummaryFrame&);
template core::Json worker_frame_json(const harness_turns::ChildResultFrame&);
template core::Json worker_frame_json(const harness_turns::ChildRoundEvent&);
template core::Json worker_frame_json(const harness_turns::SteeringEvent&);

}  // namespace velmora::harness
