/*
 * Tests the destination's shape without touching the disk, then compares its folder with each
 * root's model folder, both made canonical so that links and dot-dot parts cannot disguise a place
 * inside.
 */
#include "storage/save_as_target.hpp"

#include <string>

#include "platform/os_error.hpp"

namespace velmora::storage {

namespace {

// Both paths canonical; a folder counts as lying inside itself.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    // Whole components are compared, not characters: /a/vuzer2 does not lie inside /a/vuzer,
    // because the last components differ.
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

core::Result<std::filesystem::path> validate_save_as_target(const std::vector<std::filesystem::path>& output_roots,
                                                            const std::filesystem::path& destination) {
  if (!destination.is_absolute()) return core::fail(std::string("请选择完整的另存路径。"));
  const auto name = destination.filename();
  if (name.empty() || name == "." || name == "..") return core::fail(std::string("请选择文件名。"));
  const auto parent = destination.parent_path();
  if (parent.empty() || parent == destination) return core::fail(std::string("另存位置无效。"));
  std::error_code error;
  // Only the parent is resolved, since the file itself need not exist yet; a missing folder fails
  // here.
  const auto canonical_parent = std::filesystem::canonical(parent, error);
  if (error) return core::fail("读取另存目录失败：" + platform::os_error_text(error));
  for (const auto& root : output_roots) {
    const auto models = std::filesystem::canonical(root / "vuzer", error);
    // A root without a model folder has nothing to protect; after another error the comparison
    // cannot be made, so the destination is refused.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) continue;
    if (error) return core::fail("读取模型目录失败：" + platform::os_error_text(error));
    if (lies_inside(canonical_parent, models)) return core::fail(std::string("请选择模型版本目录以外的位置另存。"));
  }
  return canonical_parent / name;
}

}  // namespace velmora::storage
