// The data folder's secrets folder: made owner-only, and every secret an
// earlier version (or the user) left in the data folder itself moved in
// where the folder has none of its name, never over the user's own (what
// lies at a former place may be a child's); links and folders of a secret's
// name are left where they are, never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "storage/secret_files.hpp"
#include "support/files.hpp"

namespace velmora::storage {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(SecretFiles, EachHasOnePlaceInTheSecretsFolder) {
  const fs::path data = "/data";
  for (const auto& secret : kSecretFiles) {
    EXPECT_EQ(secret_file_path(data, secret.file), data / "private" / secret.name);
    EXPECT_EQ(secret_file_name(secret.file), secret.name);
  }
}

TEST(SecretFiles, TheStartMovesEachSecretLeftInTheDataFolderIntoItsFolder) {
  test::TempDir root;
  const fs::path data = root / "data";
  fs::create_directories(data / "private");
  fs::permissions(data / "private", fs::perms::all);
  // The cloud session: only at its former place. The proxy: at both (the
  // former one may be a child's). The pairing: a link at the former place. The bucket
  // settings: a folder of that name there.
  test::write_file_text(data / "cloud_session.json", "session");
  test::write_file_text(data / "network_proxy.txt", "former");
  test::write_file_text(data / "private" / "network_proxy.txt", "older");
  test::write_file_text(root / "elsewhere.json", "not ours");
  fs::create_symlink(root / "elsewhere.json", data / "browser-extension.json");
  fs::create_directories(data / "r2.local.json");
  ::chmod((data / "cloud_session.json").c_str(), 0644);

  ASSERT_TRUE(gather_secret_files(data));
  EXPECT_EQ(mode_of(data / "private"), 0700U);
  EXPECT_EQ(test::read_file_text(secret_file_path(data, SecretFile::cloud_session)), "session");
  EXPECT_EQ(mode_of(secret_file_path(data, SecretFile::cloud_session)), 0600U);
  EXPECT_FALSE(fs::exists(data / "cloud_session.json"));
  EXPECT_EQ(test::read_file_text(secret_file_path(data, SecretFile::network_proxy)), "older");
  EXPECT_FALSE(fs::exists(data / "network_proxy.txt"));
  const fs::path set_aside = secret_file_path(data, SecretFile::network_proxy).string() + ".set-aside";
  EXPECT_EQ(test::read_file_text(set_aside), "former") << "out of the children's sight, never read";
  EXPECT_TRUE(fs::is_symlink(data / "browser-extension.json"));
  EXPECT_FALSE(fs::exists(secret_file_path(data, SecretFile::extension_pairing)));
  EXPECT_TRUE(fs::is_directory(data / "r2.local.json"));
  EXPECT_FALSE(fs::exists(secret_file_path(data, SecretFile::bucket_settings)));

  // A web view's data folder moves whole, from the local data folder too,
  // but never over one the secrets folder has.
  fs::create_directories(data / "workspace-browser" / "storage");
  test::write_file_text(data / "workspace-browser" / "cookies.sqlite", "tab cookies");
  fs::create_directories(root / "local" / "recharge-webview");
  test::write_file_text(root / "local" / "recharge-webview" / "cookies.sqlite", "shop cookies");
  fs::create_directories(data / "webview");
  fs::create_directories(data / "private" / "webview");
  test::write_file_text(data / "private" / "webview" / "cookies.sqlite", "kept");
  ASSERT_TRUE(gather_secret_files(data, root / "local"));
  EXPECT_EQ(test::read_file_text(secret_file_path(data, SecretFile::tab_web_data) / "cookies.sqlite"), "tab cookies");
  EXPECT_TRUE(fs::is_directory(secret_file_path(data, SecretFile::tab_web_data) / "storage"));
  EXPECT_FALSE(fs::exists(data / "workspace-browser"));
  EXPECT_EQ(test::read_file_text(secret_file_path(data, SecretFile::shop_web_data) / "cookies.sqlite"), "shop cookies");
  EXPECT_FALSE(fs::exists(root / "local" / "recharge-webview"));
  EXPECT_EQ(test::read_file_text(secret_file_path(data, SecretFile::front_end_web_data) / "cookies.sqlite"), "kept");

  // Once more, with another file at the proxy's former place and its
  // set-aside name taken: nothing is replaced, it is set aside numbered.
  test::write_file_text(data / "network_proxy.txt", "again");
  ASSERT_TRUE(gather_secret_files(data));
  EXPECT_EQ(test::read_file_text(secret_file_path(data, SecretFile::network_proxy)), "older");
  EXPECT_EQ(test::read_file_text(set_aside), "former");
  EXPECT_EQ(test::read_file_text(set_aside.string() + "-2"), "again");
  EXPECT_FALSE(fs::exists(data / "network_proxy.txt"));
}

// During a run a secret's name appearing at its former place is set aside,
// never taken in: also where the secrets folder has none of that name (a
// child's bucket settings would otherwise be used at the next call).
TEST(SecretFiles, DuringARunWhatAppearsAtAFormerPlaceIsSetAsideNeverTakenIn) {
  test::TempDir root;
  const fs::path data = root / "data";
  ASSERT_TRUE(gather_secret_files(data, root / "local"));
  test::write_file_text(data / "r2.local.json", "child's");
  fs::create_directories(root / "local" / "recharge-webview");
  test::write_file_text(data / "library.json", "not a secret");
  for (const char* name : {"r2.local.json", "recharge-webview", "library.json"}) {
    set_aside_former_secret(data, root / "local", name);
  }
  EXPECT_FALSE(fs::exists(secret_file_path(data, SecretFile::bucket_settings)));
  EXPECT_EQ(test::read_file_text(secret_file_path(data, SecretFile::bucket_settings).string() + ".set-aside"), "child's");
  EXPECT_FALSE(fs::exists(data / "r2.local.json"));
  EXPECT_TRUE(fs::is_directory(secret_file_path(data, SecretFile::shop_web_data).string() + ".set-aside"));
  EXPECT_FALSE(fs::exists(secret_file_path(data, SecretFile::shop_web_data)));
  EXPECT_EQ(test::read_file_text(data / "library.json"), "not a secret");
}

TEST(SecretFiles, AFreshDataFolderGetsItsFolderAndAFileInItsPlaceIsAnError) {
  test::TempDir root;
  ASSERT_TRUE(gather_secret_files(root / "fresh"));
  EXPECT_EQ(mode_of(root / "fresh" / "private"), 0700U);

  fs::create_directories(root / "taken");
  test::write_file_text(root / "taken" / "private", "a file");
  const auto refused = gather_secret_files(root / "taken");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("is not a folder"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace velmora::storage
