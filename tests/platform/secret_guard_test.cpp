// The check every reader of a file makes on the file it opened:
// whatever way leads there (a link to the secrets folder, a link to the data
// folder above it, the folder itself, a link to an instance lock, a file in
// an instance folder), a kept secret is told apart from the user's own
// files, also from one in a folder that is merely named like the secrets
// folder. The check reads the record it is handed and no other: a record of
// the test's own, which the process's tree does not hold.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <filesystem>
#include <string>

#include "platform/process_tree.hpp"
#include "platform/secret_guard.hpp"
#include "platform/unique_fd.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

TEST(SecretGuard, AKeptSecretIsKnownByTheFileOpenedWhateverTheWay) {
  test::TempDir root;
  const fs::path data = root / "data";
  const fs::path other = root / "other-data";
  const fs::path instances = root / "run" / "com.velmora.app";
  test::write_file_text(data / "private" / "cloud_session.json", "token");
  test::write_file_text(data / ".velmora-instance.lock", "pid");
  test::write_file_text(other / "private" / "r2.local.json", "key");
  test::write_file_text(instances / "com.velmora.app-1-davore-address", "address");
  test::write_file_text(root / "project" / "private" / "notes.md", "the user's own");
  test::write_file_text(data / "library.json", "not a secret");
  fs::create_symlink(data / "private", root / "project" / "notes");
  fs::create_symlink(data, root / "project" / "data");
  fs::create_symlink(data / ".velmora-instance.lock", root / "project" / "lock");
  // The guard is handed the record, as every reader is handed the tree's.
  KeptFromChildren kept;
  kept.keep_secrets(data, data / "private");
  kept.keep_path(data / ".velmora-instance.lock");
  kept.keep_folder(other / "private");
  kept.keep_folder(instances);

  const struct {
    fs::path path;
    int flags;
    bool kept;
  } cases[] = {
      {data / "private" / "cloud_session.json", O_RDONLY, true},
      {root / "project" / "notes" / "cloud_session.json", O_RDONLY, true},
      {root / "project" / "data" / "private" / "cloud_session.json", O_RDONLY, true},
      {root / "project" / "notes", O_RDONLY | O_DIRECTORY, true},
      {root / "project" / "lock", O_RDONLY, true},
      {other / "private" / "r2.local.json", O_RDONLY, true},
      {instances / "com.velmora.app-1-davore-address", O_PATH, true},
      {root / "project" / "private" / "notes.md", O_RDONLY, false},
      {root / "project" / "data" / "library.json", O_RDONLY, false},
      {root / "project", O_RDONLY | O_DIRECTORY, false},
  };
  for (const auto& item : cases) {
    const UniqueFd opened(::open(item.path.c_str(), item.flags | O_CLOEXEC));
    ASSERT_TRUE(opened) << item.path;
    EXPECT_EQ(is_kept_secret(kept, opened.get()), item.kept) << item.path;
    const auto checked = refuse_kept_secret(kept, opened.get());
    EXPECT_EQ(checked.has_value(), !item.kept) << item.path;
    if (!checked) {
      EXPECT_EQ(checked.error(), kSecretRefusedText);
    }
    // The tree's record, which keeps none of these, refuses none of them.
    EXPECT_FALSE(is_kept_secret(velmora::test::kept(), opened.get())) << item.path;
  }
}

// A writer never replaces a kept entry (an instance lock).
TEST(SecretGuard, AKeptEntryIsRefusedToWriters) {
  test::TempDir root;
  test::write_file_text(root / "data" / ".velmora-instance.lock", "pid");
  test::write_file_text(root / "data" / "library.json", "the store");
  KeptFromChildren kept;
  kept.keep_path(root / "data" / ".velmora-instance.lock");
  const UniqueFd folder(::open((root / "data").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(is_kept_entry(kept, folder.get(), ".velmora-instance.lock"));
  EXPECT_FALSE(is_kept_entry(kept, folder.get(), "library.json"));
  EXPECT_FALSE(is_kept_entry(kept, folder.get(), "missing"));
}

}  // namespace
}  // namespace velmora::platform
