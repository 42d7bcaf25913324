#pragma once
// Where files generated for a chat conversation go, and how their names are
// cleaned: the root of generated chat files, the folder of one conversation
// below it, and the character walk that every generated-file name takes.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::storage {

// The folder of generated chat files: "chat" in the result directory in use
// (generated_result_dir). Not created; a settings failure passes its text.
core::Result<std::filesystem::path> conversation_output_dir(const std::filesystem::path& app_data_dir);

// The folder of one conversation, relative to conversation_output_dir: the id
// itself when it is 1 to 80 bytes of a-z, 0-9, "_" and "-", none of "vuzer",
// "session-files" and "office", and no reserved device name (con, nul, com1,
// ...: the folder must stay usable where those names are special); otherwise
// "session-files" joined with the lower-case hex SHA-256 of the id.
std::filesystem::path output_scope_dir(std::string_view conversation_id);

// A wished file name made safe: its last path component ("/" or "\"; the
// whole name when there is none or it is not UTF-8), the character walk,
// then white space, dots and white space again trimmed at both ends; the
// fallback when nothing is left.
std::string sanitize_output_file_name(std::string_view name, std::string_view fallback, std::size_t max_chars);

}  // namespace velmora::storage
