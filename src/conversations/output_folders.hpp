#pragma once
// Where files generated for a chat conversation go, and how a wished output
// name is cleaned: the root of generated chat files, the folder of one
// conversation below it, and the output-name cleaner every writer uses.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::conversations {

inline constexpr std::string_view kHashedScopeFolder = "session-files";

// The folder of generated chat files: "chat" in the result directory in use
// (generated_result_dir, which may repair the settings through twins named
// by `random`). Not created; a settings failure passes its text.
core::Result<std::filesystem::path> conversation_output_dir(const std::filesystem::path& app_data_dir,
                                                            const platform::KeptFromChildren& kept,
                                                            core::Random& random);

// The folder of one conversation, relative to conversation_output_dir: the id
// itself when it is 1 to 80 bytes of a-z, 0-9, "_" and "-", none of "vuzer",
// "session-files" and "office", and no reserved device name (con, nul, com1,
// ...: the folder must stay usable where those names are special); otherwise
// "session-files" joined with conversation_hash of the id. An id is never
// trusted as a path.
std::filesystem::path output_scope_dir(std::string_view conversation_id);

// A wished file name made safe: its last path component as a path reader
// sees it (trailing "/" or "\" are no component, so "report/" names
// "report"; the whole name when there is none, it is "." or "..", or it is
// not UTF-8), the character walk of storage::clean_file_name_characters,
// then white space, dots and white space again trimmed at both ends; the
// fallback when nothing is left. Never fails.
std::string sanitize_output_file_name(std::string_view name, std::string_view fallback, std::size_t max_chars);

// The conversation's folder name as the output-name cleaner makes it from
// the id (fallback "conversation", at most 80 characters). Where it equals
// the id, older writers used the id itself as the folder.
std::string conversation_folder_name(std::string_view conversation_id);

}  // namespace velmora::conversations
