// The "save as" destination check shared by model copies and generated-file copies.
#include <gtest/gtest.h>

#include "storage/save_as_target.hpp"
#include "storage_test_support.hpp"

namespace velmora::storage {
namespace {

using testing::ScratchDir;
using testing::write_file;

TEST(SaveAsTarget, RefusesIncompleteOrModelFolderDestinations) {
  const ScratchDir dir;
  const auto root = dir.path() / "results";
  const auto models = root / "vuzer";
  std::filesystem::create_directories(models / "v1");
  std::filesystem::create_directories(dir.path() / "out");
  // A root whose "vuzer" is a plain file holds no model folder to protect.
  const auto odd_root = dir.path() / "odd";
  write_file(odd_root / "vuzer", "not a folder");

  const std::pair<std::filesystem::path, std::string> refused[] = {
      {"relative/a.glb", "请选择完整的另存路径。"},
      {dir.path() / "out" / "..", "请选择文件名。"},
      {dir.path() / "out" / ".", "请选择文件名。"},
      {dir.path() / "out/", "请选择文件名。"},
      {models / "a.glb", "请选择模型版本目录以外的位置另存。"},
      {models / "v1" / "a.glb", "请选择模型版本目录以外的位置另存。"},
  };
  for (const auto& [destination, text] : refused) {
    const auto result = validate_save_as_target({root, odd_root}, destination);
    ASSERT_FALSE(result) << destination;
    EXPECT_EQ(result.error(), text) << destination;
  }

  const auto missing = validate_save_as_target({root}, dir.path() / "nowhere" / "a.glb");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读取另存目录失败：")) << missing.error();

  // The folder is resolved through links, so a link into the model folder is caught too.
  std::filesystem::create_directory_symlink(models / "v1", dir.path() / "link");
  EXPECT_FALSE(validate_save_as_target({root}, dir.path() / "link" / "a.glb"));

  const auto accepted = validate_save_as_target({root, odd_root}, dir.path() / "out" / ".." / "out" / "a.glb");
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(*accepted, std::filesystem::canonical(dir.path() / "out") / "a.glb");
}

}  // namespace
}  // namespace velmora::storage
