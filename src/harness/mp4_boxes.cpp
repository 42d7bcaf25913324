/*
 * Finds out whether an MP4 holds a video track by walking its box headers. One function lists the
 * sibling boxes of a byte range, and the other applies it to the whole file and then to the
 * payloads of matching boxes, one level deeper each time. Reads are positioned, so the
 * descriptor's own offset is neither used nor moved.
 */
#include "harness/mp4_boxes.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/os_error.hpp"

namespace velmora::harness {
namespace {

constexpr std::string_view kInvalidBoxText = "invalid MP4 box structure";

// Loops because pread may return fewer bytes than asked; reaching the end of the file early is an
// error, never a partial result.
core::Result<void> read_exact_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  while (length > 0) {
    const ssize_t got = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::fail(platform::os_error_text(errno));
    if (got == 0) return core::fail(std::string("failed to fill whole buffer"));
    out += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return {};
}

std::uint64_t big_endian(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

bool box_is(const Mp4Box& box, std::string_view type) { return std::string_view(box.type.data(), 4) == type; }

}  // namespace

core::Result<std::vector<Mp4Box>> read_mp4_boxes(int fd, std::uint64_t start, std::uint64_t end) {
  std::vector<Mp4Box> boxes;
  while (start < end) {
    const std::uint64_t remaining = end - start;
    if (remaining < 8 || boxes.size() >= kMaxBoxesPerRange) return core::fail(std::string(kInvalidBoxText));
    std::uint8_t header[16];
    VELMORA_TRY(read_exact_at(fd, start, header, 8));
    std::uint64_t size = big_endian(header, 4);
    std::uint64_t header_length = 8;
    // Size 0 means the box runs to the end of its range; size 1 means the real size follows as 64
    // bits, making the header 16 bytes long.
    if (size == 0) {
      size = remaining;
    } else if (size == 1) {
      VELMORA_TRY(read_exact_at(fd, start + 8, header + 8, 8));
      size = big_endian(header + 8, 8);
      header_length = 16;
    }
    // The lower bound guarantees that the loop advances, the upper that no box leaves its range.
    // Comparing with what remains also keeps start + size from overflowing.
    if (size < header_length || size > remaining) return core::fail(std::string(kInvalidBoxText));
    boxes.push_back({start + header_length, {char(header[4]), char(header[5]), char(header[6]), char(header[7])},
                     start + size});
    start += size;
  }
  return boxes;
}

core::Result<bool> mp4_has_video_track(int fd, std::uint64_t size) {
  auto top = read_mp4_boxes(fd, 0, size);
  VELMORA_TRY(top);
  bool has_ftyp = false;
  bool has_mdat = false;
  for (const auto& box : *top) {
    has_ftyp = has_ftyp || (box_is(box, "ftyp") && box.end - box.payload_start >= 8);
    has_mdat = has_mdat || (box_is(box, "mdat") && box.end > box.payload_start);
  }
  if (!has_ftyp || !has_mdat) return false;
  // moov -> trak -> mdia -> hdlr, whose handler type sits 8 bytes into its payload.
  const std::string_view path[] = {"moov", "trak", "mdia", "hdlr"};
  std::vector<Mp4Box> level = std::move(*top);
  // Each pass pools the children of every matching box, so after three passes the level holds the
  // contents of all mdia boxes and a video track is found even behind an audio one.
  for (std::size_t depth = 0; depth < 3; ++depth) {
    std::vector<Mp4Box> next;
    for (const auto& box : level) {
      if (!box_is(box, path[depth])) continue;
      auto inner = read_mp4_boxes(fd, box.payload_start, box.end);
      VELMORA_TRY(inner);
      next.insert(next.end(), inner->begin(), inner->end());
    }
    level = std::move(next);
  }
  for (const auto& box : level) {
    // 12 is the 8 bytes skipped plus the 4 of the handler type.
    if (!box_is(box, path[3]) || box.end - box.payload_start < 12) continue;
    std::uint8_t handler[4];
    VELMORA_TRY(read_exact_at(fd, box.payload_start + 8, handler, 4));
    if (std::string_view(reinterpret_cast<const char*>(handler), 4) == "vide") return true;
  }
  return false;
}

}  // namespace velmora::harness
