#pragma once
// One project file as a turn's change record names it, checked and changed
// beneath the project root. Every folder on the way is opened relative to
// the one before without following a link (platform/beneath_root), and the
// file is read, replaced and removed relative to its held folder, so a
// folder swapped for a link meanwhile (by a command of the turn still
// running) never carries a write or a removal out of the project: what a
// name is swapped to at the last moment is at worst replaced, never
// followed.
#include <optional>
#include <string>
#include <string_view>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::harness_turns {

// A file's content as a record gives it: a text, or nothing (absent).
using RecordedText = std::optional<std::string>;

// How one file was brought to the wanted content.
enum class Settled {
  changed,  // it held what it was expected to hold and now holds the wanted content
  already,  // it held the wanted content: nothing was written
  differs,  // it held something else: left as it is
};

// A record's path: names joined by "/" with no empty name, ".", ".." or NUL.
bool is_record_path(std::string_view path);

// The project folder, held open while the records are applied; its own
// path may pass through links (the user chose it so).
core::Result<platform::UniqueFd> open_project_root(const std::string& root);

// Makes the file `path` below `root` hold `wanted` when it holds `expected`
// (folders for a new file are made; a file is replaced whole: a temporary
// file beside it, flushed, renamed over it, with the old file's mode).
// Refused with "变更路径不在项目内：<path>" when a name on the way is a link
// or no folder, or the file is a link, no regular file or has other names
// (a hard link to a file outside).
core::Result<Settled> settle_project_file(int root, const std::string& path, const RecordedText& expected,
                                          const RecordedText& wanted, core::Random& random);

}  // namespace velmora::harness_turns
