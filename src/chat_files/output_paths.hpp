#pragma once
// Where generated chat files live and how they are named: the root of the
// generated files, the folder of one conversation below it, the cleaning of a
// wished file name and the shape of a stored generated name. Only paths are
// computed here; the writers create the folders.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "conversations/output_folders.hpp"

namespace velmora::chat_files {

inline constexpr std::string_view kHashedScopeFolder = "session-files";

// The folder of generated chat files and a conversation's folder below it:
// one rule, storage's, for every writer of generated files (an id is never
// trusted as a path).
using storage::conversation_output_dir;
using storage::output_scope_dir;

// Lower-case hexadecimal SHA-256 of the id's UTF-8 bytes (64 digits).
std::string conversation_hash(std::string_view conversation_id);

// A single cleaned file name from a wished one: its last path component (when
// that is valid UTF-8), control characters dropped, characters that file
// systems refuse turned into "_", at most `max_chars` scalar values, white
// space and full stops trimmed from both ends; `fallback` when nothing is left.
std::string join_output_path(std::string_view name, std::string_view fallback, std::size_t max_chars);

// The longest prefix, cut at a character boundary, of at most `max_units`
// UTF-16 code units.
std::string_view truncate_to_utf16_units(std::string_view text, std::size_t max_units);

// UTF-16 code units of a UTF-8 text.
std::size_t utf16_length(std::string_view text);

// True for a generated file name: an optional "file-" or "prototype-", then
// 1 to 20 ASCII digits, "-", eight hexadecimal digits, "-" and at least one
// more character.
bool strip_generated_file_id_prefix(std::string_view file_name);

}  // namespace velmora::chat_files
