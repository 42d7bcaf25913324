// Every writer of a place someone else named, against links a child planted
// on the way into the secrets: a link to the secrets folder (and a folder
// still to be made inside it), a dangling link to a file there, and the
// instance lock, named or through a link. Each is refused with the one text
// and leaves the secrets as they were; the same writers write to an
// ordinary folder, and the program's own secrets are still written into
// their folder. The program's own files of the data folder get the same
// check: a child or a full-access command may have put a link at any of
// their names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/random.hpp"
#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "platform/secret_guard.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "storage/legacy_items.hpp"
#include "storage/logs.hpp"
#include "storage/media_cache.hpp"
#include "storage/result_directories.hpp"
#include "storage/web_cache_dir.hpp"
#include "storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::storage {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

core::SeededRandom place_twin_names(31);

using PlaceWriter = std::function<core::Result<void>(const fs::path& target)>;

std::vector<std::pair<const char*, PlaceWriter>> place_writers(const fs::path& source) {
  return {
      {"write_json_atomically",
       [](const fs::path& t) { return write_json_atomically(t, core::Json::object(), velmora::test::kept()); }},
      {"replace_file_durably",
       [](const fs::path& t) {
         return replace_file_durably(t, testing::bytes_of("child"), "no folder", place_twin_names,
                                     velmora::test::kept());
       }},
      {"write_generated_bytes_atomically",
       [](const fs::path& t) -> core::Result<void> {
         VELMORA_TRY(
             write_generated_bytes_atomically(t, testing::bytes_of("child"), place_twin_names, velmora::test::kept()));
         return {};
       }},
      {"copy_file_over", [source](const fs::path& t) { return copy_file_over(source, t, velmora::test::kept()); }},
      {"open_file_over",
       [](const fs::path& t) -> core::Result<void> {
         VELMORA_TRY(open_file_over(t, 0644, velmora::test::kept()));
         return {};
       }},
      {"create_folders", [](const fs::path& t) { return create_folders(t, velmora::test::kept()); }},
  };
}

TEST(SecretPlaces, NoWriterFollowsAPlantedLinkAmongTheSecrets) {
  ScratchDir root;
  const fs::path data = root / "data";
  const fs::path secrets = data / "private";
  write_file(secrets / "cloud_session.json", "token");
  write_file(data / ".velmora-instance.lock", "pid");
  write_file(root / "source.txt", "child");
  const fs::path project = root / "project";
  fs::create_directories(project / "own");
  fs::create_symlink(secrets, project / "notes");
  fs::create_symlink(data / ".velmora-instance.lock", project / "lock");
  platform::KeptFromChildren& kept = velmora::test::process_tree().kept();
  kept.keep_secrets(data, secrets);
  kept.keep_path(data / ".velmora-instance.lock");

  const fs::path refused_places[] = {
      project / "notes" / "r2.local.json",
      project / "notes" / "cloud_session.json",
      project / "notes" / "made" / "deeper" / "x.json",
      data / ".velmora-instance.lock",
  };
  for (const auto& [name, write] : place_writers(root / "source.txt")) {
    const std::string_view writer(name);
    // Writers over a file in place follow a link at its name and make no
    // folders; a folder writer makes folders and never a file.
    const bool in_place = writer == "copy_file_over" || writer == "open_file_over";
    const bool folder_writer = writer == "create_folders";
    for (const auto& place : refused_places) {
      if (folder_writer && place.filename() != "x.json") continue;
      const auto written = write(folder_writer ? place.parent_path() : place);
      ASSERT_FALSE(written) << name << " " << place;
      if (in_place && place.filename() == "x.json") continue;
      EXPECT_NE(written.error().find(platform::kSecretPlaceRefusedText), std::string::npos) << name << " " << place;
    }
    // A link at the name: a writer over the file in place would follow it
    // (refused), a renaming writer replaces or keeps clear of the link
    // itself; neither makes or changes the file it points at.
    fs::remove(project / "dangling.json");
    fs::create_symlink(secrets / "r2.local.json", project / "dangling.json");
    if (in_place) {
      for (const auto& linked : {project / "dangling.json", project / "lock"}) {
        const auto written = write(linked);
        ASSERT_FALSE(written) << name << " " << linked;
        EXPECT_EQ(written.error(), platform::kSecretPlaceRefusedText) << name << " " << linked;
      }
    } else if (!folder_writer) {
      EXPECT_TRUE(write(project / "dangling.json")) << name;
    }
    EXPECT_EQ(names_in(secrets), std::vector<std::string>{"cloud_session.json"}) << name;
    EXPECT_EQ(read_file(secrets / "cloud_session.json"), "token") << name;
    EXPECT_EQ(read_file(data / ".velmora-instance.lock"), "pid") << name;
    EXPECT_TRUE(fs::is_symlink(project / "lock")) << name;
    // An ordinary folder of the same project.
    const fs::path own = project / "own" / (std::string(name) + ".out");
    EXPECT_TRUE(write(own)) << name;
  }
  // The program's own secret goes into its folder.
  EXPECT_TRUE(replace_own_secret_durably(secrets / "network_proxy.txt", testing::bytes_of("http://p"), "no folder",
                                         place_twin_names));
  EXPECT_EQ(read_file(secrets / "network_proxy.txt"), "http://p");
  kept.keep_secrets({}, {});
}

// The program's own files in the data folder, each replaced by a link into
// the secrets folder (a file there, or the folder itself for one the
// program makes): every reader and writer of them refuses, as for a path
// the user picked; none reads the secret or writes beside it.
TEST(SecretPlaces, TheProgramsOwnFilesAreCheckedAsPickedOnes) {
  ScratchDir root;
  const fs::path data = root / "data";
  const fs::path secrets = data / "private";
  write_file(secrets / "cloud_session.json", "token");
  platform::KeptFromChildren kept;
  kept.keep_secrets(data, secrets);
  core::SeededRandom random(7);
  const core::ManualClock clock(1'700'000'000'000);
  using Use = std::function<std::string()>;  // the error text, "" when it succeeded
  const auto error_of = [](const auto& result) { return result ? std::string() : std::string(result.error()); };
  const struct {
    const char* use;
    fs::path planted;  // the link, to the secret file or to the secrets folder
    bool to_folder;
    std::string_view refused;
    Use run;
  } cases[] = {
      {"load_items", data / kLegacyItemsFile, false, platform::kSecretRefusedText,
       [&] { return error_of(load_items(data, kept)); }},
      {"read_result_directories", data / kResultDirectoriesFile, false, platform::kSecretRefusedText,
       [&] { return error_of(read_result_directories(data, kept, random)); }},
      {"read_file_bytes", data / "library.json", false, platform::kSecretRefusedText,
       [&]() -> std::string {
         const auto read = read_file_bytes(data / "library.json", kept);
         return read ? std::string() : platform::os_error_text(read.error());
       }},
      {"append_debug_log_line", data / kLogsFolder, true, platform::kSecretPlaceRefusedText,
       [&] { return error_of(append_debug_log_line(data, kept, "debug", "line")); }},
      {"write_data_url_to_uploads", data / kUploadsFolder, true, platform::kSecretPlaceRefusedText,
       [&] {
         return error_of(write_data_url_to_uploads(data, kept, "a.png", "data:image/png;base64,QUJD", clock, random));
       }},
  };
  for (const auto& c : cases) {
    fs::create_symlink(c.to_folder ? secrets : secrets / "cloud_session.json", c.planted);
    const std::string error = c.run();
    EXPECT_NE(error.find(c.refused), std::string::npos) << c.use << ": " << error;
    EXPECT_EQ(names_in(secrets), std::vector<std::string>{"cloud_session.json"}) << c.use;
    fs::remove(c.planted);
  }
  // A setting that is a link to a secret is no setting: the default folder,
  // never one named by the secret's bytes.
  fs::create_symlink(secrets / "cloud_session.json", data / kWebImageCacheDirSettingFile);
  EXPECT_EQ(web_image_cache_dir(data, kept), data / kDefaultWebImageCacheFolder);
  EXPECT_EQ(read_file(secrets / "cloud_session.json"), "token");
}

}  // namespace
}  // namespace velmora::storage
