#pragma once
// The shapes of the names generated files are stored under, shared by the
// writers, the preview and the copy-out: generated-file ids, version-4 UUID
// texts and Office artefact paths.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {
class Clock;
class Random;
}  // namespace velmora::core

namespace velmora::conversations {

// "<milliseconds>-<eight lower-case hex digits>": the start of a new
// generated file's id, the time from `clock` (0 before 1970, so the id keeps
// the shape below) and four bytes of `random`.
std::string new_generated_file_stamp(const core::Clock& clock, core::Random& random);

// Split at its first two "-": 1 to 20 ASCII digits, exactly 8 ASCII
// hexadecimal digits (either case) and a non-empty rest (which may hold
// further "-"): <milliseconds>-<eight hex digits>-<name>.
bool check_generated_file_id(std::string_view name);

// check_generated_file_id after a leading "file-", or else "prototype-", is
// removed: the stored names of every generated-file writer pass.
bool strip_generated_file_id_prefix(std::string_view file_name);

// 36 characters: "-" at 8, 13, 18 and 23, "4" at 14, one of 8, 9, a, b (lower
// case) at 19, ASCII hexadecimal digits of either case elsewhere.
bool matches_uuid_v4(std::string_view text);

// "artifact-" and six ASCII letters or digits (15 bytes).
bool is_artifact_folder_name(std::string_view name);

// The components below a conversation's Office folder: an artefact folder
// and "<uuid>-<name>" with a non-empty name, or an artefact folder, a folder
// named by a UUID and any name. A bare "<uuid>-" names no file: refused.
bool is_office_artifact_path(const std::vector<std::string>& components);

}  // namespace velmora::conversations
