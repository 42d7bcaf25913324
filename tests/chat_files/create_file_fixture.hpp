/*
 * Runs chat_create_file against a temporary app-data folder and inspects what lands on disk. A
 * test shapes its arguments with request(), adds optional keys under "request" itself, and passes
 * them to created(), which returns the single file entry; for zip-based formats the entry's path
 * then goes to check_package(). attach_image() writes to the library database under the same
 * app-data folder, so it has to run before a request that names the picture. The app and the
 * database share one manual clock, which lets tests compute names and timestamps from kNow.
 */
#pragma once
// The chat_create_file fixture: a test app with the chat-file commands bound,
// its app-data folder in a temporary directory, a conversation to attach
// pictures to, and the package check by real readers (unzip, xmllint).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chat_files/commands.hpp"
#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "imaging/picture_support.hpp"
#include "library/library_database.hpp"
#include "support/files.hpp"
#include "support/subprocess.hpp"
#include "support/test_app.hpp"
#include "support/process_tree.hpp"

namespace velmora::chat_files {

// Milliseconds since the Unix epoch: 2025-12-06T05:46:40.123 UTC, the time the XLSX test looks for
// in the document properties.
inline constexpr std::int64_t kNow = 1'765'000'000'123;

class CreateFileTest : public ::testing::Test {
 protected:
  CreateFileTest() : app_(test::registry_of({&bind_chat_file_commands}), options()) {}

  shell::AppOptions options() {
    auto options = test::small_options(clock_);
    options.app_data_dir = app_data_;
    return options;
  }

  core::Json request(std::string format, std::string content, std::string file_name = "a") {
    return core::Json{{"request", {{"conversationId", "chat-42"}, {"fileName", file_name}, {"format", format}, {"content", content}}}};
  }

  std::filesystem::path folder() const { return app_data_ / "generated" / "chat" / "chat-42"; }

  // A folder that does not exist yet counts as 0, so a refusal made before its creation reads the
  // same as one made after. Every direct entry counts, leftover temporary files included.
  std::size_t files_in_folder() const {
    std::error_code ignored;
    if (!std::filesystem::exists(folder(), ignored)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder()), {}));
  }

  // The created file's entry, after checking the answer's shape.
  core::Json created(const core::Json& args) {
    // An answer with warnings fails here, so a test that expects one calls call_ok directly.
    const core::Json answer = app_.call_ok("chat_create_file", args);
    EXPECT_EQ(answer.at("files").size(), 1u);
    EXPECT_FALSE(answer.contains("warnings"));
    return answer.at("files").at(0);
  }

  // A conversation with one image attachment of `width` x `height` pixels.
  void attach_image(const std::string& id, std::uint32_t width, std::uint32_t height) {
    auto db = library::open_library_db(library::LibraryEnv{app_data_, velmora::test::kept(), clock_, {}});
    ASSERT_TRUE(db) << db.error();
    const auto png = imaging::testing::png_bytes(imaging::testing::solid_picture(width, height, {200, 30, 30, 255}));
    const auto path = scratch_ / (id + ".png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // OR IGNORE lets several pictures share one conversation and message within a test. The
    // attachment row below is a plain INSERT, so give each call its own id.
    ASSERT_TRUE(db->run("INSERT OR IGNORE INTO chat_conversations(id, title, model, created_at, updated_at) VALUES ('chat-42', 't', 'm', 1, 1)"));
    ASSERT_TRUE(db->run("INSERT OR IGNORE INTO chat_messages(id, conversation_id, role, status, created_at) VALUES ('m1', 'chat-42', 'user', 'done', 1)"));
    ASSERT_TRUE(db->run("INSERT INTO chat_attachments(id, message_id, type, path, created_at) VALUES (?1, 'm1', 'image', ?2, 1)",
                        id, path.string()));
  }

  // app_ stays last because options() reads app_data_ and clock_ while app_ is being constructed.
  test::TempDir scratch_;
  std::filesystem::path app_data_ = scratch_ / "app-data";
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>(kNow);
  test::TempDir unpacked_;
  test::TestApp app_;
};

// unzip -t, then xmllint on every XML part; the parts' names.
inline std::vector<std::string> check_package(const std::filesystem::path& file, const std::filesystem::path& into) {
  const auto tested = test::run_process({"/usr/bin/unzip", "-t", file.string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
  // -o overwrites without asking; a prompt would leave the test waiting for input.
  const auto extracted = test::run_process({"/usr/bin/unzip", "-o", "-q", file.string(), "-d", into.string()});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
  std::vector<std::string> parts;
  // Everything under `into` is listed, so the folder must start empty or old files would appear as
  // parts.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(into)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = std::filesystem::relative(entry.path(), into).string();
    parts.push_back(name);
    if (name.ends_with(".xml") || name.ends_with(".rels")) {
      const auto linted = test::run_process({"/usr/bin/xmllint", "--noout", entry.path().string()});
      EXPECT_EQ(linted.exit_code, 0) << name << ": " << linted.err;
    }
  }
  // Directory iteration has no fixed order, and callers compare against exact lists. Sorting is by
  // byte, which puts [Content_Types].xml before _rels/.rels.
  std::ranges::sort(parts);
  return parts;
}

}  // namespace velmora::chat_files
