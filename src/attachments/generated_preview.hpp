#pragma once
// Which files a conversation may preview among the generated ones: a file
// whose name is a generated-file id directly in the conversation's output
// folder, or an Office artefact below the conversation's Office folder (the
// name shapes and folders are the rules of src/conversations).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::attachments {

// The texts of the components of `path` below `base`; empty when outside.
std::vector<std::string> relative_component_texts(const std::filesystem::path& path, const std::filesystem::path& base);

// The normalised requested path when one of the roots (or the harness
// Office folder) holds it as a file of this conversation; nothing otherwise.
std::optional<std::filesystem::path> find_generated_preview_root(const std::vector<std::filesystem::path>& roots,
                                                                 std::string_view requested,
                                                                 std::string_view conversation_id,
                                                                 const std::filesystem::path& harness_office_dir);

}  // namespace velmora::attachments
