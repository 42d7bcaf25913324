/*
 * Works out one folder by precedence and reports on it. The search fills a ResourceFolder with the
 * result and the places tried, and the warning later turns those places into the text for standard
 * error. Nothing is created or cached here: the disk is asked again when the warning is built, so
 * a folder removed in between is noticed.
 */
#include "app/resource_folder.hpp"

#include "conversations/harness_runtime.hpp"

namespace velmora::app {
namespace {

// The error_code overload does not throw on a filesystem error; an unreadable path simply counts
// as no folder.
bool folder_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::string joined(const std::vector<std::filesystem::path>& paths) {
  std::string text;
  for (const auto& path : paths) {
    if (!text.empty()) text += ", ";
    text += path.string();
  }
  return text;
}

}  // namespace

ResourceFolder find_resource_folder(const std::optional<std::filesystem::path>& chosen,
                                    const platform::EnvLookup& env,
                                    const std::optional<std::filesystem::path>& executable) {
  // A chosen folder is made absolute now: child programs start in other
  // working folders and are handed paths inside it.
  if (chosen && !chosen->empty()) {
    const std::filesystem::path dir = platform::absolute_from_start(*chosen);
    return {dir, {dir}};
  }
  if (auto variable = env(kResourceDirVariable); variable && !variable->empty()) {
    const std::filesystem::path dir = platform::absolute_from_start(*variable);
    return {dir, {dir}};
  }
  ResourceFolder folder;
  if (!executable || !executable->has_parent_path()) return folder;
  const std::filesystem::path bin = executable->parent_path();
  // For /opt/v/bin/velmora this tries /opt/v/bin/resources, then /opt/v/share/velmora. The loop
  // stops at the first hit, so looked_at ends with the folder found.
  for (const auto& candidate : {bin / "resources", (bin.parent_path() / "share" / "velmora")}) {
    folder.looked_at.push_back(candidate.lexically_normal());
    if (folder_exists(candidate)) {
      folder.dir = candidate.lexically_normal();
      break;
    }
  }
  return folder;
}

std::optional<std::string> resource_folder_warning(const ResourceFolder& folder) {
  // found() alone is not enough: a chosen folder is kept without a check, so it can be set and
  // still be missing on disk.
  if (!folder.found() || !folder_exists(folder.dir)) {
    return "velmora: no resource folder (looked at " + joined(folder.looked_at) + "; choose one with --resources or " +
           std::string(kResourceDirVariable) + "): the harness, agent turns and office previews are unavailable";
  }
  if (!conversations::locate_harness_runtime(folder.dir)) {
    return "velmora: the resource folder " + folder.dir.string() +
           " holds no harness runtime (h/node and h/worker.mjs): the harness, agent turns and office previews are "
           "unavailable";
  }
  return std::nullopt;
}

}  // namespace velmora::app
