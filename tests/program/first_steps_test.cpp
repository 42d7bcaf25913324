// The README's "First steps" as a new user follows them on a fresh data
// folder: start, open the page, create the library, import a picture, find
// it, and have a chat file made.
#include <gtest/gtest.h>

#include "program/program_fixture.hpp"

namespace velmora::test {
namespace {

using core::Json;

// A 1x1 PNG, as a page hands over a dropped picture.
constexpr const char* kDroppedPicture =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

TEST(FirstSteps, TheReadmesFirstStepsRunAsWritten) {
  ProgramHome home;
  auto run = home.start();
  ASSERT_TRUE(run->running());

  // The printed address opens the davore page.
  const auto target = run->page_address().substr(run->page_address().find('/', std::string("http://").size()));
  HttpRequest open_page;
  open_page.target = target;
  const auto page = send_request(run->port(), open_page);
  EXPECT_EQ(page.status, 200u) << target;
  EXPECT_NE(page.body.find("<html"), std::string::npos);

  // A fresh data folder has no library yet: writes are refused until it is made.
  const Json asset = {{"id", "a1"}, {"name", "Red roof.png"}, {"type", "image"}, {"remarks", {"#roof"}}};
  const auto refused = run->call("upsert_assets", {{"assets", {asset}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "JSON repository is read-only for command upserts; use legacy save_items for rollback mode");
  run->call_ok("ensure_sqlite_asset_library");

  // Import: the dropped picture is stored, then recorded in the library.
  const std::string stored = run->call_ok("save_dropped_file", {{"fileName", "roof.png"}, {"dataUrl", kDroppedPicture}});
  EXPECT_TRUE(std::filesystem::is_regular_file(stored)) << stored;
  Json imported = asset;
  imported["path"] = stored;
  EXPECT_EQ(run->call_ok("upsert_assets", {{"assets", {imported}}}), 1);

  // Search by a word of the name, and by tag.
  const Json found = run->call_ok("list_assets", {{"options", {{"keyword", "roof"}}}});
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["id"], "a1");
  EXPECT_EQ(run->call_ok("list_tags")[0]["name"], "roof");

  // A chat file.
  const Json created = run->call_ok(
      "chat_create_file",
      {{"request", {{"conversationId", "first"}, {"fileName", "notes"}, {"format", "md"}, {"content", "# Roofs"}}}});
  const std::string path = created["files"][0]["path"];
  EXPECT_EQ(read_file_text(path), "# Roofs");

  EXPECT_EQ(run->stop().exit_code, 0);
}

}  // namespace
}  // namespace velmora::test
