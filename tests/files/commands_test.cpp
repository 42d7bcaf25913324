// The local file commands through the real dispatcher, and the velmora program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "support/app_data_commands_test.hpp"
#include "support/recording_opener.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "files/commands.hpp"
#include "core/base64.hpp"
#include "core/json/write.hpp"
#include "imaging/picture_support.hpp"
#include "platform/system_services.hpp"
#include "storage/storage_test_support.hpp"

namespace velmora::files {
namespace {

using test::RecordingOpener;
using imaging::testing::png_bytes;
using imaging::testing::solid_picture;
using storage::testing::read_file;
using storage::testing::write_file;

class FileCommandsTest : public test::AppDataCommandsTest {
 protected:
  // The base class binds the commands first; the body then swaps the services. `dialogs_` and
  // `opener_` have been created by then, since default member initialisers run before the
  // constructor body.
  FileCommandsTest() : AppDataCommandsTest({&bind_file_commands}) {
    auto handle = app_.handle();
    services_ = &handle.services();
    services_->set_dialogs(dialogs_);
    services_->set_opener(opener_);
  }

  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  platform::SystemServices* services_ = nullptr;
};

TEST_F(FileCommandsTest, EveryFileCommandIsAvailable) {
  expect_available({"get_result_directory", "choose_result_directory", "reset_result_directory", "open_file",
                    "path_kind", "collect_drop_media_paths", "delete_local_file", "show_in_folder", "copy_local_file",
                    "ensure_image_thumbnail_file", "read_local_image_data_url", "get_local_media_metadata",
                    "cache_local_file_to_dir", "save_dropped_file", "append_ai_debug_log"});
}

TEST_F(FileCommandsTest, AFreshResultDirectoryAnswerCreatesNothing) {
  // Compared as written text, so the order of the keys is checked along with the values.
  EXPECT_EQ(core::write_json(ok("get_result_directory")),
            R"({"directory":")" + (app_data_ / "generated").string() + R"(","customized":false})");
  // Asking for the directory must not create it, nor even the data directory above it.
  EXPECT_FALSE(std::filesystem::exists(app_data_));
}

TEST_F(FileCommandsTest, ChoosingAResultDirectoryGoesThroughThePicker) {
  const auto chosen = root_ / "chosen";
  std::filesystem::create_directories(chosen);

  // An answer has to be queued before each call that opens the picker. A cancelled picker is no
  // error: the command returns the current setting and stores nothing.
  dialogs_->push_folder_answer(platform::DialogAnswer());  // cancelled
  EXPECT_EQ(ok("choose_result_directory")["customized"], false);
  EXPECT_FALSE(std::filesystem::exists(app_data_));

  dialogs_->push_folder_answer(platform::DialogAnswer(chosen.string()));
  auto picked = ok("choose_result_directory");
  // The stored path is the canonical one, so the expectation has to resolve links in the temporary
  // directory as well.
  EXPECT_EQ(picked["directory"], std::filesystem::canonical(chosen).string());
  EXPECT_EQ(picked["customized"], true);

  // The picker now starts at the chosen folder; a file URL answer works too.
  const auto other = root_ / "other dir";
  std::filesystem::create_directories(other);
  // The URL's `%20` has to be decoded, or the folder "other dir" would not be found.
  dialogs_->push_folder_answer(platform::DialogAnswer("file://" + root_.path().string() + "/other%20dir"));
  EXPECT_EQ(ok("choose_result_directory")["directory"], std::filesystem::canonical(other).string());
  const auto requests = dialogs_->folder_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].title, "选择生成结果保存目录");
  // With no folder chosen yet the picker gets no start folder. The third request, after a choice,
  // carries the chosen one.
  EXPECT_EQ(requests[0].start_folder, std::nullopt);
  EXPECT_EQ(requests[2].start_folder, std::filesystem::canonical(chosen));

  dialogs_->push_folder_answer(platform::DialogAnswer("https://example.test/folder"));
  EXPECT_EQ(error("choose_result_directory"), "the selected location is not a local file URL");
  dialogs_->push_folder_answer(platform::DialogAnswer((root_ / "missing").string()));
  // The folder has to exist already; choosing a missing one fails and does not create it.
  EXPECT_EQ(error("choose_result_directory"), "请选择已有的本地文件夹。");

  auto reset = ok("reset_result_directory");
  EXPECT_EQ(reset["directory"], (app_data_ / "generated").string());
  EXPECT_EQ(reset["customized"], false);
}

TEST_F(FileCommandsTest, ThumbnailsAreMadeThenFound) {
  write_file(root_ / "wide.png", png_bytes(solid_picture(4000, 1000, {200, 10, 10, 255})));
  auto made = ok("ensure_image_thumbnail_file", {{"path", (root_ / "wide.png").string()}, {"size", 512}});
  // The longer side is brought to the wanted size and the other follows: 4000 x 1000 at 512 gives
  // 1000 * 512 / 4000 = 128.
  EXPECT_EQ(made["width"], 512);
  EXPECT_EQ(made["height"], 128);
  EXPECT_EQ(made["size"], 512);
  EXPECT_EQ(made["cacheHit"], false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : made.items()) keys.push_back(key);
  // The list also fixes the order in which the keys are written.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "size", "width", "height", "fingerprint", "fileSize", "modifiedAt",
                                            "cacheHit"}));
  EXPECT_TRUE(std::string(made["path"]).starts_with((app_data_ / "web_image_cache/thumbs/512/").string()));

  // Leaving out the size finds the thumbnail made for 512, so that is what a call without one
  // uses.
  auto again = ok("ensure_image_thumbnail_file", {{"path", (root_ / "wide.png").string()}});
  EXPECT_EQ(again["cacheHit"], true);
  EXPECT_EQ(again["height"], 128);
  // A negative size is turned down while the arguments are read, before the path "x" matters.
  EXPECT_TRUE(error("ensure_image_thumbnail_file", {{"path", "x"}, {"size", -1}}).starts_with("invalid args"));
}

TEST_F(FileCommandsTest, LocalMediaCommands) {
  const std::string data_url = "data:image/png;base64," + core::base64_encode(png_bytes(solid_picture(2, 2, {1, 1, 1, 255})));
  const std::string stored = ok("save_dropped_file", {{"fileName", "drop.png"}, {"dataUrl", data_url}});
  EXPECT_EQ(std::filesystem::path(stored).parent_path(), app_data_ / "uploads");
  // The same bytes under another name, and marked as a generated result, give back the first
  // file's path; no second copy is reported.
  EXPECT_EQ(ok("save_dropped_file", {{"fileName", "again.png"}, {"dataUrl", data_url}, {"generatedResult", true}}),
            stored);

  auto metadata = ok("get_local_media_metadata", {{"path", stored}});
  EXPECT_EQ(metadata["size"], std::filesystem::file_size(stored));
  EXPECT_EQ(std::string(metadata["fingerprint"]).size(), 64u);
  EXPECT_EQ(metadata["path"], std::filesystem::canonical(stored).string());
  EXPECT_GT(metadata["modifiedAt"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(metadata.size(), 4u);  // path, size, modifiedAt, fingerprint and nothing else
  // The stored bytes are unchanged, so encoding them again gives exactly the URL that was sent.
  EXPECT_EQ(ok("read_local_image_data_url", {{"path", stored}}), data_url);
  EXPECT_EQ(error("read_local_image_data_url", {{"path", "https://example.test/a.png"}}),
            "local image could not be converted to a data URL");

  // A null directory stands for the default cache folder in the app's data.
  const std::string cached = ok("cache_local_file_to_dir", {{"path", stored}, {"dir", nullptr}});
  EXPECT_EQ(std::filesystem::path(cached).parent_path(), std::filesystem::canonical(app_data_ / "web_image_cache"));
}

TEST_F(FileCommandsTest, LocalFileCommands) {
  write_file(root_ / "media/a.png", "x");
  write_file(root_ / "media/b.txt", "x");
  // The folder is searched for media by the collecting command below: a.png is returned and b.txt
  // left out.
  EXPECT_EQ(ok("path_kind", {{"path", (root_ / "media").string()}}), "directory");
  EXPECT_EQ(ok("collect_drop_media_paths", {{"paths", {(root_ / "media").string()}}}),
            core::Json::array({(root_ / "media/a.png").string()}));
  ok("copy_local_file", {{"src", (root_ / "media/a.png").string()}, {"dest", (root_ / "copy.png").string()}});
  EXPECT_EQ(ok("delete_local_file", {{"path", (root_ / "copy.png").string()}}), true);
  // Deleting a file that is already gone answers false and is not an error.
  EXPECT_EQ(ok("delete_local_file", {{"path", (root_ / "copy.png").string()}}), false);
  ok("open_file", {{"path", "/some path/with spaces.pdf"}});
  ok("show_in_folder", {{"path", (root_ / "media/a.png").string()}});
  // `open_file` passes its path on unchanged, spaces included, while `show_in_folder` opens the
  // canonical folder that holds the file.
  EXPECT_EQ(opener_->opened(),
            (std::vector<std::string>{"/some path/with spaces.pdf", std::filesystem::canonical(root_ / "media").string()}));

  ok("append_ai_debug_log", {{"name", "chat/run:1"}, {"line", "hello"}});
  ok("append_ai_debug_log", {{"name", "chat/run:1"}, {"line", "again"}});
  // "/" and ":" in the name become "_", so the name cannot lead into another folder. Each call
  // adds its line and a line break to the end of the same file.
  EXPECT_EQ(read_file(app_data_ / "logs/chat_run_1.log"), "hello\nagain\n");
}

}  // namespace
}  // namespace velmora::files

namespace velmora::files {
namespace {

// Pipes and devices are no files to read or delete: a read of one could block
// for ever (a pipe without a writer) or never end (/dev/zero).
TEST_F(FileCommandsTest, SpecialFilesAreRefusedNotReadOrDeleted) {
  const std::filesystem::path fifo = root_ / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero"), std::string("/dev/null")}) {
    EXPECT_FALSE(app_.call("read_local_image_data_url", {{"path", path}}).ok) << path;
    // The same file spelled as a URL must meet the same refusal as the plain path.
    EXPECT_FALSE(app_.call("read_local_image_data_url", {{"path", "file://" + path}}).ok) << path;
    EXPECT_FALSE(app_.call("get_local_media_metadata", {{"path", path}}).ok) << path;
  }
  // Deletion is tried on the pipe alone, as the devices belong to the system running the test.
  EXPECT_EQ(error("delete_local_file", {{"path", fifo.string()}}), "不是可删除的文件：" + fifo.string());
  // Reads the type without opening the pipe and shows that it is still there.
  EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo);
}

TEST_F(FileCommandsTest, DeletingADanglingLinkRemovesTheLink) {
  const std::filesystem::path link = root_ / "dangling.png";
  std::filesystem::create_symlink(root_ / "gone.png", link);
  EXPECT_EQ(ok("delete_local_file", {{"path", link.string()}}), true);
  // `exists` would follow the link and answer false even with the link still in place, because its
  // target is missing. `symlink_status` looks at the link itself.
  EXPECT_EQ(std::filesystem::symlink_status(link).type(), std::filesystem::file_type::not_found);
}

// A NUL would cut the path short for the system: "keep.txt\0.png" names keep.txt.
TEST_F(FileCommandsTest, PathArgumentsHoldingANulAreRefused) {
  write_file(root_ / "keep.txt", "keep");
  // The NUL is added as a string of length one; in a plain literal it would end the text and
  // ".png" would be lost.
  const std::string cut = (root_ / "keep.txt").string() + std::string(1, '\0') + ".png";
  const std::string reason = "a path must not contain the character U+0000";
  const std::string other = (root_ / "other.txt").string();
  // `key` is the argument that the error has to name. The two copy cases put the bad path in one
  // argument at a time, so each is shown to be checked.
  struct Case {
    std::string command;
    core::Json args;
    std::string key;
  } cases[] = {
      {"delete_local_file", {{"path", cut}}, "path"},
      {"copy_local_file", {{"src", cut}, {"dest", other}}, "src"},
      {"copy_local_file", {{"src", other}, {"dest", cut}}, "dest"},
      {"read_local_image_data_url", {{"path", cut}}, "path"},
      {"get_local_media_metadata", {{"path", cut}}, "path"},
      {"cache_local_file_to_dir", {{"path", other}, {"dir", cut}}, "dir"},
  };
  for (const auto& [command, args, key] : cases) {
    // `other` does not exist, yet the error is about the NUL: the arguments are checked before any
    // file is looked up.
    EXPECT_EQ(error(command, args), "invalid args `" + key + "` for command `" + command + "`: " + reason) << command;
  }
  EXPECT_EQ(read_file(root_ / "keep.txt"), "keep");
  EXPECT_FALSE(std::filesystem::exists(other));
}

// Names are cut to what the file system takes (255 bytes), on a character
// boundary and keeping the extension, whatever prefix or suffix the store adds.
TEST_F(FileCommandsTest, LongNamesFitTheFileSystem) {
  std::string wide;
  // Each of these characters takes 3 bytes in UTF-8, so 82 make 246, and 250 with ".png". That
  // fits by itself, but leaves only 5 bytes for whatever the store adds.
  for (int i = 0; i < 82; ++i) wide += "中";
  const std::string data_url = "data:image/png;base64," + core::base64_encode(png_bytes(solid_picture(1, 1, {9, 9, 9, 255})));
  const std::filesystem::path stored = ok("save_dropped_file", {{"fileName", wide + ".png"}, {"dataUrl", data_url}}).get<std::string>();
  EXPECT_LE(stored.filename().native().size(), 255u);
  EXPECT_EQ(stored.extension(), ".png");
  // The returned path has to be the shortened one that is really on disk, or this read would fail.
  EXPECT_EQ(ok("read_local_image_data_url", {{"path", stored.string()}}), data_url);

  // Twice the text is 492 bytes, too long even before ".log" is added. The name must be cut so
  // that the extension survives.
  ok("append_ai_debug_log", {{"name", wide + wide}, {"line", "long"}});
  const auto logs = storage::testing::names_in(app_data_ / "logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_LE(logs[0].size(), 255u);
  EXPECT_TRUE(logs[0].ends_with(".log"));
  EXPECT_EQ(read_file(app_data_ / "logs" / logs[0]), "long\n");
}

}  // namespace
}  // namespace velmora::files
