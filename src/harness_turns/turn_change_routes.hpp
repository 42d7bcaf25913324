#pragma once
// "turn_change_apply" and "turn_change_revert_all", served here rather than
// by the features host: the files are changed beneath the project root
// (turn_change_files), and only while they still hold what the turn
// started from (apply) or left (revert); every file not changed is named.
//   apply  {"indices"?: [n...]} → {"applied": [path...], "notApplied": [{"path", "reason"}...]}
//   revert {}                   → {"reverted": [path...], "notReverted": [{"path", "reason"}...],
//                                  "incomplete": the turn's walk stopped early}
// A file that cannot be changed (a link, a second name of a file, no
// regular file, a failed write) is named with its reason beside the files
// changed since the turn; a record whose path could name something outside
// the project refuses the whole call before anything is changed.
#include <filesystem>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::harness_turns {

inline constexpr std::string_view kNoChangeRecordsText = "没有找到这次任务的变更记录";
inline constexpr std::string_view kChangedSinceTurnText = "这次任务之后文件又被修改过，已保持现状";
inline constexpr std::string_view kNotRecordedText = "这次任务没有记下这个文件的内容（不是文本、过大或超出记录数），无法还原";
// A file the turn made, too large to keep a copy of: a revert removes it,
// an apply cannot make it again.
inline constexpr std::string_view kTooLargeToMakeAgainText = "这个文件由这次任务新建，过大未记下内容，无法重新写入";
inline constexpr std::string_view kKeptCopyDamagedText = "这次任务记下的这个文件的内容已丢失或损坏，无法写回";
// A skipped path ending in "/": a folder only fingerprinted (a version-control
// store, installed packages) changed somewhere inside.
inline constexpr std::string_view kNotRecordedFolderText =
    "这次任务改动了这个文件夹里的内容（版本库或依赖包文件夹，只记下了是否改动），无法逐个还原";

// `operation` is "turn_change_apply" or "turn_change_revert_all"; `root`
// the bound project folder, `review_dir` the turn's review folder.
core::Result<core::Json> change_turn_files(std::string_view operation, const std::filesystem::path& root,
                                           const std::filesystem::path& review_dir, const core::Json& request,
                                           const platform::KeptFromChildren& kept, core::Random& random);

}  // namespace velmora::harness_turns
