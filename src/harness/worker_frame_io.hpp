#pragma once
// How a worker frame is written and read, declared for every frame record:
// worker_frames.cpp (and the turn worker's frame file) instantiate the two
// for their own records with the bodies of worker_frame_codec.hpp, so a
// frame whose record has no instantiation fails at link time, not at run
// time. Light on purpose: no JSON codec comes in with it.
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::harness {

// The frame as a JSON object (defined for the records above and the turn
// worker's frames).
template <class Frame>
core::Json worker_frame_json(const Frame& frame);

// The frame from a parsed line, by its table: a missing, mistyped or (where
// the record denies them) unknown member is refused with the reader's text.
template <class Frame>
core::Result<Frame> read_worker_frame(const core::Json& line);

}  // namespace velmora::harness
