// A turn's change records applied and reverted by the built velmora: while
// a folder of the project is swapped again and again with a link to a
// folder outside, nothing outside is written, made or removed; a revert
// puts back only the files that still hold what the turn left and names
// the others; a real turn's documents and pictures are put back byte for
// byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/json/write.hpp"
#include "harness_turns/turn_change_files.hpp"
#include "harness_turns/turn_change_routes.hpp"
#include "harness_turns/turn_changes.hpp"
#include "imaging/image_codec.hpp"
#include "program/program_fixture.hpp"
#include "support/fake_cloud.hpp"
#include "support/files.hpp"
#include "support/python_zip.hpp"
#include "support/zip_fixture.hpp"

namespace velmora::test {
namespace {

using core::Json;

constexpr const char* kConversation = "chat-conversation-1";
constexpr const char* kTurn = "turn-0001";

class TurnChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(project_);
    std::filesystem::create_directories(outside_);
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
    run_->call_ok("desktop_harness_choose_project", {{"conversationId", kConversation}, {"directory", project_.string()}});
    run_->call_ok("desktop_harness_permission", {{"conversationId", kConversation}, {"permission", "workspace"}});
    auto review = harness_turns::turn_review_location(home_.data(), kConversation, kTurn);
    ASSERT_TRUE(review) << review.error();
    review_ = *review;
    std::filesystem::create_directories(review_);
  }
  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  // The records as the turn worker leaves them: each change, then the summary.
  void write_records(const std::vector<Json>& records, const Json& skipped = Json::array()) {
    for (std::size_t index = 0; index < records.size(); ++index) {
      write_file_text(review_ / (std::to_string(index) + ".json"), core::write_json(records[index]));
    }
    write_file_text(review_ / "summary.json",
                    core::write_json(Json{{"records", records.size()}, {"skipped", skipped}, {"incomplete", false}}));
  }

  BridgeAnswer change(const char* operation) {
    return run_->call("desktop_harness_capability",
                      {{"conversationId", kConversation}, {"request", {{"operation", operation}, {"requestId", kTurn}}}});
  }

  // Every file of `folder` with its text.
  static std::map<std::string, std::string> files_of(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      const auto name = std::filesystem::relative(entry.path(), folder).string();
      files[name] = entry.is_regular_file() ? read_file_text(entry.path()) : std::string("<not a file>");
    }
    return files;
  }

  ProgramHome home_;
  std::filesystem::path project_ = home_.home() / "project";
  std::filesystem::path outside_ = home_.home() / "outside";
  std::unique_ptr<VelmoraRun> run_;
  std::filesystem::path review_;
};

// A command of the turn may exchange a project folder with a link to a
// folder outside (renameat2's atomic exchange of two names), again and
// again, while the records are applied and reverted. The outside folder is
// baited for each kind of step: files holding what the turn left (a revert
// that followed the link would remove them), files holding other text (an
// apply would overwrite them) and names it lacks (an apply would make them).
TEST_F(TurnChanges, StayInTheProjectWhileAFolderIsSwappedForALink) {
  std::filesystem::create_directories(project_ / "sub");
  std::filesystem::create_directory_symlink(outside_, project_ / "swap");
  std::vector<Json> records;
  for (int i = 0; i < 256; ++i) {
    const std::string kind = i < 100 ? "left" : i < 200 ? "other" : "new";
    const std::string name = kind + std::to_string(i) + ".txt";
    records.push_back({{"path", "sub/" + name}, {"before", nullptr}, {"after", "turn " + std::to_string(i)}});
    if (kind == "left") write_file_text(outside_ / name, "turn " + std::to_string(i));
    if (kind == "other") write_file_text(outside_ / name, "outside " + std::to_string(i));
  }
  write_records(records);
  const auto outside_before = files_of(outside_);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  const auto sub = (project_ / "sub").string();
  const auto swap = (project_ / "swap").string();
  // The file system exchanges the two names (and back).
  ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0) << errno;
  ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0) << errno;
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
    }
  });
  while (swaps.load() == 0) std::this_thread::yield();  // the race is on before the first call
  for (int round = 0; round < 6; ++round) {
    for (const char* operation : {"turn_change_apply", "turn_change_revert_all"}) {
      const auto answer = change(operation);
      if (!answer.ok) {
        ADD_FAILURE() << operation << ": " << answer.error();  // the swapper is still to be joined
        continue;
      }
      // A step may find the link where the folder was: that file is named
      // as left, not followed, and the others are still handled.
      const Json& kept = answer.value[answer.value.contains("notApplied") ? "notApplied" : "notReverted"];
      for (const Json& entry : kept) {
        const std::string reason = entry["reason"];
        EXPECT_TRUE(reason == harness_turns::kChangedSinceTurnText || reason.starts_with("路径中的 sub 现在是") ||
                    reason.starts_with("无法打开这个文件所在的文件夹："))
            << operation << ": " << entry;
      }
    }
  }
  stop.store(true);
  swapper.join();
  EXPECT_EQ(files_of(outside_), outside_before);

  // With the folder back in its place, the same records are applied and
  // reverted in full.
  if (std::filesystem::is_symlink(project_ / "sub")) {
    ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0);
  }
  const auto applied = change("turn_change_apply");
  ASSERT_TRUE(applied.ok) << applied.error();
  EXPECT_EQ(applied.value["applied"].size(), 256u);
  EXPECT_EQ(read_file_text(project_ / "sub" / "new255.txt"), "turn 255");
  const auto reverted = change("turn_change_revert_all");
  ASSERT_TRUE(reverted.ok) << reverted.error();
  EXPECT_EQ(reverted.value["reverted"].size(), 256u);
  EXPECT_EQ(reverted.value["notReverted"], Json::array());
  EXPECT_TRUE(std::filesystem::is_empty(project_ / "sub"));
  EXPECT_EQ(files_of(outside_), outside_before);
}

// After the turn the user went on working: a line added, a file the turn
// made edited, a file the turn removed made again, a file the turn changed
// deleted. A revert keeps each as the user left it and names it; the file
// still as the turn left it is put back.
TEST_F(TurnChanges, RevertKeepsWhatTheUserChangedSinceTheTurnAndNamesIt) {
  write_records({
      {{"path", "plan.md"}, {"before", "# Plan\n"}, {"after", "# Plan\nroof\n"}},
      {{"path", "notes/made.txt"}, {"before", nullptr}, {"after", "made"}},
      {{"path", "gone.txt"}, {"before", "old"}, {"after", nullptr}},
      {{"path", "deleted.txt"}, {"before", "first"}, {"after", "second"}},
      {{"path", "untouched.txt"}, {"before", "a"}, {"after", "b"}},
  });
  const std::map<std::string, std::string> user = {
      {"plan.md", "# Plan\nroof\nthe user's line\n"},
      {"notes/made.txt", "made, then edited"},
      {"gone.txt", "made again"},
  };
  for (const auto& [path, text] : user) write_file_text(project_ / path, text);
  write_file_text(project_ / "untouched.txt", "b");

  const auto reverted = change("turn_change_revert_all");
  ASSERT_TRUE(reverted.ok) << reverted.error();
  EXPECT_EQ(reverted.value["reverted"], Json::array({"untouched.txt"}));
  Json kept = Json::array();
  for (const char* path : {"plan.md", "notes/made.txt", "gone.txt", "deleted.txt"}) {
    kept.push_back({{"path", path}, {"reason", harness_turns::kChangedSinceTurnText}});
  }
  EXPECT_EQ(reverted.value["notReverted"], kept);
  for (const auto& [path, text] : user) EXPECT_EQ(read_file_text(project_ / path), text) << path;
  EXPECT_FALSE(std::filesystem::exists(project_ / "deleted.txt"));
  EXPECT_EQ(read_file_text(project_ / "untouched.txt"), "a");

  // Applying the turn again likewise keeps what no longer holds what the
  // turn started from: only the reverted file takes the turn's text.
  const auto applied = change("turn_change_apply");
  ASSERT_TRUE(applied.ok) << applied.error();
  EXPECT_EQ(applied.value["applied"], Json::array({"untouched.txt"}));
  EXPECT_EQ(applied.value["notApplied"].size(), 4u) << applied.value;
  EXPECT_EQ(read_file_text(project_ / "plan.md"), user.at("plan.md"));
  EXPECT_EQ(read_file_text(project_ / "untouched.txt"), "b");
}

// One odd name among the records (a link, a second name of a file outside,
// a folder, a FIFO, a link or a file where a folder should be) is named with
// what it is now, by apply and revert alike, and every other record is
// still handled; nothing outside is read through it or changed.
TEST_F(TurnChanges, AnOddNameIsNamedWithWhatItIsAndTheOtherRecordsAreHandled) {
  write_file_text(outside_ / "link.txt", "turn");
  write_file_text(outside_ / "second.txt", "turn");
  write_file_text(outside_ / "x.txt", "turn");
  const struct {
    const char* path;
    std::string reason;  // empty: a plain file, changed
  } cases[] = {
      {"a.txt", ""},
      {"dir.txt", "这个路径现在是文件夹，不是普通文件，已保持现状"},
      {"fifo.txt", "这个路径现在是命名管道（FIFO），不是普通文件，已保持现状"},
      {"file/x.txt", "路径中的 file 现在是普通文件，不是文件夹，已保持现状"},
      {"link.txt", std::string(harness_turns::kPathIsLinkText)},
      {"second.txt", std::string(harness_turns::kPathHasOtherNamesText)},
      {"via/x.txt", "路径中的 via 现在是符号链接，不会跟随链接修改，已保持现状"},
      {"z.txt", ""},
  };
  std::vector<Json> records;
  for (const auto& c : cases) records.push_back({{"path", c.path}, {"before", "old"}, {"after", "turn"}});
  write_records(records);
  write_file_text(project_ / "a.txt", "turn");
  write_file_text(project_ / "z.txt", "turn");
  std::filesystem::create_directory(project_ / "dir.txt");
  ASSERT_EQ(::mkfifo((project_ / "fifo.txt").c_str(), 0600), 0) << errno;
  write_file_text(project_ / "file", "a file");
  std::filesystem::create_symlink(outside_ / "link.txt", project_ / "link.txt");
  std::filesystem::create_hard_link(outside_ / "second.txt", project_ / "second.txt");
  std::filesystem::create_directory_symlink(outside_, project_ / "via");
  const auto outside_before = files_of(outside_);

  Json kept = Json::array();
  for (const auto& c : cases) {
    if (!c.reason.empty()) kept.push_back({{"path", c.path}, {"reason", c.reason}});
  }
  const auto reverted = change("turn_change_revert_all");
  ASSERT_TRUE(reverted.ok) << reverted.error();
  EXPECT_EQ(reverted.value["reverted"], Json::array({"a.txt", "z.txt"}));
  EXPECT_EQ(reverted.value["notReverted"], kept);
  EXPECT_EQ(read_file_text(project_ / "z.txt"), "old");
  // Again, and the other way: the same names, the same reasons.
  const auto again = change("turn_change_revert_all");
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["notReverted"], kept);
  const auto applied = change("turn_change_apply");
  ASSERT_TRUE(applied.ok) << applied.error();
  EXPECT_EQ(applied.value["applied"], Json::array({"a.txt", "z.txt"}));
  EXPECT_EQ(applied.value["notApplied"], kept);
  EXPECT_EQ(read_file_text(project_ / "a.txt"), "turn");
  EXPECT_EQ(files_of(outside_), outside_before);
  EXPECT_TRUE(std::filesystem::is_directory(project_ / "dir.txt"));
  EXPECT_TRUE(std::filesystem::is_fifo(project_ / "fifo.txt"));
}

// A stop between writing a replacement and renaming it leaves the
// temporary file beside the file; the next revert or apply of the turn
// removes every such file of ours in the records' folders, and nothing else.
TEST_F(TurnChanges, TemporaryFilesLeftByAStopAreRemovedByTheNextChange) {
  std::filesystem::create_directories(project_ / "sub");
  write_records({
      {{"path", "plan.md"}, {"before", "old"}, {"after", "turn"}},
      {{"path", "sub/notes.md"}, {"before", "old"}, {"after", "turn"}},
  });
  write_file_text(project_ / "plan.md", "turn");
  write_file_text(project_ / "sub/notes.md", "turn");
  const std::string ours = std::string(harness_turns::kChangeTempPrefix) + "AbCdEf012345";
  write_file_text(project_ / ours, "turn");
  write_file_text(project_ / "sub" / ours, "turn");
  // The user's own files, however alike, stay.
  const std::vector<std::string> users = {".tmpAbCdEf", std::string(harness_turns::kChangeTempPrefix) + "notes",
                                          "x" + ours};
  for (const auto& name : users) write_file_text(project_ / name, "mine");

  const auto reverted = change("turn_change_revert_all");
  ASSERT_TRUE(reverted.ok) << reverted.error();
  EXPECT_EQ(reverted.value["reverted"], Json::array({"plan.md", "sub/notes.md"}));
  EXPECT_FALSE(std::filesystem::exists(project_ / ours));
  EXPECT_FALSE(std::filesystem::exists(project_ / "sub" / ours));
  for (const auto& name : users) EXPECT_EQ(read_file_text(project_ / name), "mine") << name;
  // What a replacement leaves is only the file itself.
  std::map<std::string, std::string> expected = {{"plan.md", "old"}, {"sub", "<not a file>"}, {"sub/notes.md", "old"}};
  for (const auto& name : users) expected[name] = "mine";
  EXPECT_EQ(files_of(project_), expected);
}

// The program killed in the middle of a revert (it may be between writing
// a replacement and renaming it): after a new start, the next revert puts
// every file back and the project holds nothing but its files.
TEST_F(TurnChanges, AKillInTheMiddleOfARevertLeavesNothingAfterTheNextOne) {
  constexpr int kFiles = 48;
  const std::string before(256 * 1024, 'o');
  const std::string after(256 * 1024, 't');
  std::vector<Json> records;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "part" + std::to_string(100 + i) + ".txt";
    records.push_back({{"path", name}, {"before", before}, {"after", after}});
    write_file_text(project_ / name, after);
  }
  write_records(records);
  auto call = std::async(std::launch::async, [&] { return change("turn_change_revert_all"); });
  // Killed once the first file is back, while the others are being written.
  const auto first = project_ / "part100.txt";
  while (read_file_text(first) != before && call.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  ::kill(run_->pid(), SIGKILL);
  (void)call.get();
  (void)run_->stop();

  run_ = home_.start();
  ASSERT_TRUE(run_->running());
  run_->call_ok("desktop_harness_choose_project", {{"conversationId", kConversation}, {"directory", project_.string()}});
  run_->call_ok("desktop_harness_permission", {{"conversationId", kConversation}, {"permission", "workspace"}});
  const auto again = change("turn_change_revert_all");
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["notReverted"], Json::array());
  std::vector<std::string> names;
  for (const auto& [name, text] : files_of(project_)) {
    names.push_back(name);
    EXPECT_TRUE(text == before) << name << " holds " << text.size() << " bytes, not what it held";
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kFiles)) << testing::PrintToString(names);
}

// A turn of the model on a designer's folder: it deletes a document,
// changes a spreadsheet, saves a photo, renders a file larger than any copy
// a turn keeps and changes a film of that size. A revert puts the three
// back byte for byte (Python's zipfile reads the document and the
// spreadsheet as before), removes the render and names the film, which it
// has no content for; an apply then makes the turn's three again and names
// the render.
class TurnOnAProject : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.serve_accounts();
    home_.extra["VELMORA_CLOUD_API_BASE"] = cloud_.base();
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
    sign_in(*run_);
    std::filesystem::create_directories(root_);
    run_->call_ok("desktop_harness_choose_project", {{"conversationId", kConversation}, {"directory", root_.string()}});
    run_->call_ok("desktop_harness_permission", {{"conversationId", kConversation}, {"permission", "full"}});
  }
  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  // One turn whose model call runs `work` on the project, as the turn's
  // commands would, before it answers.
  void run_turn(std::function<void()> work) {
    cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200,
                      {{"taskId", "t1"}, {"status", "succeeded"}, {"stage", "model"}, {"progress", 100},
                       {"result", {{"choices", Json::array({{{"message", {{"content", "Done"}}}, {"finish_reason", "stop"}}})}}}});
    cloud_.reply("POST", "/v1/ai/tasks", [work](const RecordedRequest&) {
      work();
      return ScriptedResponse{202, {{"Content-Type", "application/json"}}, R"({"taskId":"t1","status":"queued"})"};
    });
    const auto page = run_->open_events();
    const Json opened = open_page_channel(*page, 7);
    ASSERT_EQ(opened.value("type", ""), "channel_opened") << opened;
    const Json tool = {{"type", "function"}, {"function", {{"name", "local_project"}, {"parameters", {{"type", "object"}}}}}};
    const Json answer = run_->call_ok(
        "desktop_zandel_turn",
        {{"conversationId", kConversation},
         {"request", {{"requestId", kTurn},
                      {"messages", Json::array({{{"role", "user"}, {"content", "edit"}}})},
                      {"tools", Json::array({tool})},
                      {"stream", false},
                      {"usageContext", "chat"}}},
         {"events", "__CHANNEL__:" + std::to_string(opened["id"].get<std::uint64_t>())}});
    EXPECT_EQ(answer["content"], "Done");
  }

  BridgeAnswer change(const char* operation) {
    return run_->call("desktop_harness_capability",
                      {{"conversationId", kConversation}, {"request", {{"operation", operation}, {"requestId", kTurn}}}});
  }

  // An office file as its programs write one: a ZIP of XML parts.
  static std::string office_file(const char* main_part, const std::string& body) {
    return build_raw_zip({deflated_entry("[Content_Types].xml", R"(<?xml version="1.0"?><Types/>)"),
                          deflated_entry(main_part, "<?xml version=\"1.0\"?>" + body)});
  }

  FakeCloud cloud_;
  ProgramHome home_;
  std::filesystem::path root_ = home_.home() / "project";
  std::unique_ptr<VelmoraRun> run_;
};

TEST_F(TurnOnAProject, RevertPutsBackDocumentsAndPicturesByteForByte) {
  const std::string report = office_file("word/document.xml", "<w:document>roof study</w:document>");
  const std::string budget = office_file("xl/worksheets/sheet1.xml", "<worksheet>12000</worksheet>");
  const std::string budget_after = office_file("xl/worksheets/sheet1.xml", "<worksheet>15500</worksheet>");
  imaging::Picture rgb{16, 8, 3, std::vector<std::uint8_t>(16 * 8 * 3, 90)};
  const auto encoded = imaging::encode_jpeg(rgb, 90);
  ASSERT_TRUE(encoded) << encoded.error();
  const std::string photo(encoded->begin(), encoded->end());
  const std::string render(33 * 1024 * 1024, 'r');  // past the 32 MiB a turn keeps of one file
  const std::string film(33 * 1024 * 1024, 'f');
  write_file_text(root_ / "report.docx", report);
  write_file_text(root_ / "film.mov", film);
  write_file_text(root_ / "cover.jpg", photo);  // written again by the turn, unchanged: no record
  write_file_text(root_ / "sheets" / "budget.xlsx", budget);
  const auto listing_before = [&](const char* file) { return read_zip_with_python(root_ / file); };
  const Json report_listing = listing_before("report.docx");
  const Json budget_listing = listing_before("sheets/budget.xlsx");

  const auto root = root_;
  run_turn([=] {
    std::filesystem::remove(root / "report.docx");
    write_file_text(root / "sheets" / "budget.xlsx", budget_after);
    write_file_text(root / "photo.jpg", photo);
    write_file_text(root / "render.bin", render);
    write_file_text(root / "film.mov", "cut");
    write_file_text(root / "cover.jpg", photo);
  });
  const Json summary = run_->call_ok("desktop_turn_changes", {{"conversationId", kConversation}, {"requestId", kTurn}});
  EXPECT_EQ(summary, Json({{"records", 4}, {"skipped", {"film.mov"}}, {"incomplete", false}}));

  const auto reverted = change("turn_change_revert_all");
  ASSERT_TRUE(reverted.ok) << reverted.error();
  EXPECT_EQ(reverted.value, Json({{"reverted", {"photo.jpg", "render.bin", "report.docx", "sheets/budget.xlsx"}},
                                  {"notReverted", {{{"path", "film.mov"}, {"reason", harness_turns::kNotRecordedText}}}},
                                  {"incomplete", false}}));
  EXPECT_EQ(read_file_text(root_ / "film.mov"), "cut");
  EXPECT_EQ(read_file_text(root_ / "report.docx"), report);
  EXPECT_EQ(read_file_text(root_ / "sheets" / "budget.xlsx"), budget);
  EXPECT_EQ(read_zip_with_python(root_ / "report.docx"), report_listing);
  EXPECT_EQ(read_zip_with_python(root_ / "sheets" / "budget.xlsx"), budget_listing);
  EXPECT_FALSE(std::filesystem::exists(root_ / "photo.jpg"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "render.bin"));

  const auto applied = change("turn_change_apply");
  ASSERT_TRUE(applied.ok) << applied.error();
  EXPECT_EQ(applied.value,
            Json({{"applied", {"photo.jpg", "report.docx", "sheets/budget.xlsx"}},
                  {"notApplied", {{{"path", "render.bin"}, {"reason", harness_turns::kTooLargeToMakeAgainText}}}}}));
  EXPECT_FALSE(std::filesystem::exists(root_ / "report.docx"));
  EXPECT_EQ(read_file_text(root_ / "sheets" / "budget.xlsx"), budget_after);
  EXPECT_EQ(read_file_text(root_ / "photo.jpg"), photo);
  // The review folder holds the records and their copies, and nothing the
  // turn started with that it did not change.
  auto review = harness_turns::turn_review_location(home_.data(), kConversation, kTurn);
  ASSERT_TRUE(review) << review.error();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(*review)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"0.after", "0.json", "1.json", "2.before", "2.json", "3.after",
                                             "3.before", "3.json", "summary.json"}));
}

}  // namespace
}  // namespace velmora::test
