#pragma once
// Reading the box structure of an MP4 (ISO base media) file: headers only,
// never the media data.
#include <array>
#include <cstdint>
#include <vector>

#include "core/result.hpp"

namespace velmora::harness {

inline constexpr std::size_t kMaxBoxesPerRange = 4096;

struct Mp4Box {
  std::uint64_t payload_start;
  std::array<char, 4> type;
  std::uint64_t end;
};

// The boxes that lie one after another in [start, end) of the open file.
core::Result<std::vector<Mp4Box>> read_mp4_boxes(int fd, std::uint64_t start, std::uint64_t end);

// Whether the file has an ftyp box, a non-empty mdat box and a moov/trak/mdia
// handler of type "vide"; an error when its structure cannot be read.
core::Result<bool> mp4_has_video_track(int fd, std::uint64_t size);

}  // namespace velmora::harness
