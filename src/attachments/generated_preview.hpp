#pragma once
// Which files a conversation may preview among the generated ones: a file
// whose name is a generated-file id directly in the conversation's output
// folder, or an Office artefact below the conversation's Office folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::attachments {

// digits(1-20) "-" hex(8) "-" rest(non-empty)
bool check_generated_file_id(std::string_view name);
bool matches_uuid_v4(std::string_view text);
bool is_artifact_folder_name(std::string_view name);
bool is_office_artifact_path(const std::vector<std::string>& components);

// The texts of the components of `path` below `base`; empty when outside.
std::vector<std::string> relative_component_texts(const std::filesystem::path& path, const std::filesystem::path& base);

// The conversation's folder names below an output root: its safe folder
// name (when that is the id itself) and its output scope folder.
std::string conversation_folder_name(std::string_view conversation_id);
std::filesystem::path conversation_scope_dir(std::string_view conversation_id);

// The normalised requested path when one of the roots (or the harness
// Office folder) holds it as a file of this conversation; nothing otherwise.
std::optional<std::filesystem::path> find_generated_preview_root(const std::vector<std::filesystem::path>& roots,
                                                                 std::string_view requested,
                                                                 std::string_view conversation_id,
                                                                 const std::filesystem::path& harness_office_dir);

}  // namespace velmora::attachments
