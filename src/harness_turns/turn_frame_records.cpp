#include "harness_turns/turn_frame_records.hpp"

#include "harness/worker_frame_codec.hpp"

namespace velmora::harness {

template core::Result<turns::ProviderFrame> read_worker_frame(const core::Json&);
template core::Result<turns::ToolCallFrame> read_worker_frame(const core::Json&);
template core::Result<turns::ChildProviderFrame> read_worker_frame(const core::Json&);
template core::Result<turns::LocalToolResultFrame> read_worker_frame(const core::Json&);
template core::Result<turns::DoneFrame> read_worker_frame(const core::Json&);
template core::Result<turns::ErrorFrame> read_worker_frame(const core::Json&);

template core::Json worker_frame_json(const turns::ToolCallFrame&);
template core::Json worker_frame_json(const turns::RoundReplyFrame&);
template core::Json worker_frame_json(const turns::ToolOutputFrame&);
template core::Json worker_frame_json(const turns::ToolGrantFrame&);
template core::Json worker_frame_json(const turns::LocalSummaryFrame&);
template core::Json worker_frame_json(const turns::ChildResultFrame&);
template core::Json worker_frame_json(const turns::ChildRoundEvent&);
template core::Json worker_frame_json(const turns::SteeringEvent&);

}  // namespace velmora::harness
