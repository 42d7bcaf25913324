#pragma once
// The bodies of worker_frame_json and read_worker_frame. Include only in the
// .cpp files that instantiate them for their own frame records (it brings in
// the whole JSON reader and writer).
#include "core/json/record.hpp"
#include "harness/worker_frame_io.hpp"

namespace velmora::harness {

template <class Frame>
core::Json worker_frame_json(const Frame& frame) {
  return core::encode_json(frame);
}

template <class Frame>
core::Result<Frame> read_worker_frame(const core::Json& line) {
  return core::decode_json<Frame>(line);
}

}  // namespace velmora::harness
