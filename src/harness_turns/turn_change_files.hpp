#pragma once
// One project file as a turn's change record names it, checked and changed
// beneath the project root. Every folder on the way is opened relative to
// the one before without following a link (platform/beneath_root), and the
// file is read, replaced and removed relative to its held folder, so a
// folder swapped for a link meanwhile (by a command of the turn still
// running) never carries a write or a removal out of the project: what a
// name is swapped to at the last moment is at worst replaced, never
// followed.
//
// A file that may not be touched (a link, a second name of a file, no
// regular file, a name on the way that is no folder) or cannot be read or
// written is one record's outcome, with a text that says what the path is
// now: the caller names it and goes on with the other records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/random.hpp"
#include "core/sha.hpp"
#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::harness_turns {

// A file's content as a record gives it: absent, or present with its size
// and either its digest (a text, or a copy the turn kept) or, for a file
// the turn made too large to keep, its modification time. `bytes` is what a
// change writes: the text, or the kept copy once read back.
struct RecordedContent {
  bool present = false;
  std::uint64_t size = 0;
  std::optional<core::Sha256Digest> digest;
  std::optional<std::int64_t> modified_ns;
  std::optional<std::string> bytes;

  static RecordedContent absent() { return {}; }
  static RecordedContent text(std::string text);
};

// How one file was brought to the wanted content.
enum class Settled {
  changed,  // it held what it was expected to hold and now holds the wanted content
  already,  // it held the wanted content: nothing was written
  differs,  // it held something else: left as it is
  unrecorded,  // it held what was expected, but the record has no content to write (left as it is)
};

// A record path that could name something outside: the whole call is refused.
inline constexpr std::string_view kOutsideProjectPrefix = "变更路径不在项目内：";

// Reasons a record's file is left, saying what its path is now. Others
// name the kind ("这个路径现在是文件夹，不是普通文件，已保持现状") or the name
// on the way that is no folder ("路径中的 sub 现在是符号链接，…").
inline constexpr std::string_view kPathIsLinkText = "这个路径现在是符号链接，不会跟随链接修改，已保持现状";
inline constexpr std::string_view kPathHasOtherNamesText =
    "这个文件现在还有其他名称（硬链接），修改会一并改变另一个名称下的文件，已保持现状";

// The temporary files a replacement writes beside the file start with this
// name, so that one left by a stop between writing and renaming is known
// for ours and removed (remove_change_leftovers).
inline constexpr std::string_view kChangeTempPrefix = ".velmora-change-";

// A record's path: names joined by "/" with no empty name, ".", ".." or NUL.
bool is_record_path(std::string_view path);

// The project folder, held open while the records are applied; its own
// path may pass through links (the user chose it so).
core::Result<platform::UniqueFd> open_project_root(const std::string& root);

// Makes the file `path` below `root` hold `wanted` when it holds `expected`
// (folders for a new file are made; a file is replaced whole: a temporary
// file beside it, flushed, renamed over it, with the old file's mode). A
// present `wanted` carries its bytes. What the file holds is compared by
// size and digest (read piece by piece, only when its size matches), or by
// size and time. The error is why this file was left as it is: what the
// path (or a name on the way) is now, or the system's text of a read or
// write that failed.
core::Result<Settled> settle_project_file(int root, const std::string& path, const RecordedContent& expected,
                                          const RecordedContent& wanted, core::Random& random);

// Removes our temporary files (kChangeTempPrefix) left in the folder
// `folder` (a record path's parent), when it can be opened beneath `root`.
void remove_change_leftovers(int root, const std::filesystem::path& folder);

}  // namespace velmora::harness_turns
