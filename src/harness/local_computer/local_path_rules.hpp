#pragma once
// The rules every path of a local computer request passes before anything is
// opened: an absolute path on one of the machine's own disks, no "..", no
// name other systems reserve or cannot store, no symbolic link anywhere on
// the way, handed back in canonical form so that what the tool opens is what
// the rules looked at.
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "harness/local_computer/mount_table.hpp"

namespace velmora::harness::local_computer {

inline constexpr std::string_view kNotAbsoluteText = "请使用本机磁盘的绝对路径";
inline constexpr std::string_view kParentNameText = "路径不得包含上级目录";
inline constexpr std::string_view kBadNameText = "路径含有无效或保留的文件名";
inline constexpr std::string_view kNotLocalDiskText = "请选择本机磁盘上的路径";
inline constexpr std::string_view kNoTargetNameText = "请选择目标文件或目录名";
inline constexpr std::string_view kLinkOnTheWayText = "请直接指定链接或目录联接指向的实际位置";

// for_write false: the canonical path of the existing object `path` names.
// for_write true: the canonical path of its existing parent joined with its
// last name (whether that object exists is not looked at). `mounts` tells
// which disk the path lies on.
core::Result<std::filesystem::path> resolve_local_path(std::string_view path, bool for_write,
                                                       const std::vector<MountEntry>& mounts);

}  // namespace velmora::harness::local_computer
