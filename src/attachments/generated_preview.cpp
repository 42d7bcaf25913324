/*
 * Decides whether a requested path is a generated file of one conversation by comparing path
 * components, not raw text. The requested path, each root and the harness Office folder are
 * normalised first; then what remains below each candidate folder must have an accepted shape.
 */
#include "attachments/generated_preview.hpp"

#include "attachments/preview_paths.hpp"
#include "conversations/conversation_id.hpp"
#include "conversations/generated_names.hpp"
#include "conversations/output_folders.hpp"
#include "core/text.hpp"

namespace velmora::attachments {

namespace {

// The size test comes first because the list is empty for a path outside the folder, and front()
// needs an element.
bool is_single_generated_file(const std::vector<std::string>& components) {
  return components.size() == 1 && conversations::check_generated_file_id(components.front());
}

}  // namespace

std::vector<std::string> relative_component_texts(const std::filesystem::path& path, const std::filesystem::path& base) {
  std::vector<std::string> texts;
  if (!path_starts_with(path, base)) return texts;
  auto it = path.begin();
  // Steps over the components shared with the base. For "/out/a/f.png" and base "/out" these are
  // "/" and "out", leaving "a" and "f.png".
  for (std::size_t i = 0, n = static_cast<std::size_t>(std::distance(base.begin(), base.end())); i < n; ++i) ++it;
  for (; it != path.end(); ++it) {
    if (core::is_valid_utf8(it->native())) texts.push_back(it->native());
  }
  return texts;
}

std::optional<std::filesystem::path> find_generated_preview_root(const std::vector<std::filesystem::path>& roots,
                                                                 std::string_view requested,
                                                                 std::string_view conversation_id,
                                                                 const std::filesystem::path& harness_office_dir) {
  using conversations::is_office_artifact_path;
  const std::string office_name = conversations::conversation_hash(conversation_id);
  // The id itself serves as a folder name only when the naming rule leaves it unchanged; otherwise
  // only the derived scope folder is tried.
  const bool id_is_folder_name = conversations::conversation_folder_name(conversation_id) == conversation_id;
  for (const auto& root : roots) {
    auto path = normalize_preview_path(requested);
    auto base = normalize_preview_path(root.native());
    auto office = normalize_preview_path(harness_office_dir.native());
    // A path that cannot be normalised skips this root, not the whole search.
    if (!path || !base || !office) continue;
    if (id_is_folder_name &&
        is_single_generated_file(relative_component_texts(*path, *base / std::string(conversation_id)))) {
      return *path;
    }
    const auto scope = *base / conversations::output_scope_dir(conversation_id);
    if (is_single_generated_file(relative_component_texts(*path, scope))) {
      return *path;
    }
    if (is_office_artifact_path(relative_component_texts(*path, *office / office_name)) ||
        is_office_artifact_path(relative_component_texts(*path, *base / "office" / office_name))) {
      return *path;
    }
  }
  return std::nullopt;
}

}  // namespace velmora::attachments
