#pragma once
// The work of the virtual-drop worker for one job: read the data object's
// file group descriptor, leave out link files, save each FileContents item
// into the job's folder within the size limits and deadlines, and report.
// A file is written as NAME.partial and renamed once flushed and recognised
// as an image; any failure removes the whole job folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drop/drag_formats.hpp"
#include "drop/virtual_drop_job.hpp"

namespace velmora::drop {

inline constexpr std::uint64_t kVirtualFileLimit = 67'108'864;   // per file
inline constexpr std::uint64_t kVirtualJobLimit = 268'435'456;   // per job
inline constexpr std::size_t kVirtualChunk = 262'144;

// The name a descriptor's file is saved under ("web_image_N" when its own
// cannot be used), before the sniffed extension.
std::string virtual_file_name(std::string_view descriptor_name, std::uint32_t index);
// "png", "jpg", "gif", "webp", "bmp", "avif" or "svg" by the first bytes;
// none for anything else.
std::optional<std::string> sniff_image_bytes(std::string_view head);
std::string apply_sniffed_extension(std::string_view name, std::string_view extension);
std::filesystem::path unique_target_path(const std::filesystem::path& path);

// The worker's reading of one job, reported to and timed by `host` (the
// manager that runs it).
void read_virtual_drop_files(VirtualDropJobHost& host, VirtualDropJob job, const ActivityClock& clock);

}  // namespace velmora::drop
