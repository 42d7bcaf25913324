// The file-system plug-in's handles and line readers, through the access
// check, on the application as the program assembles it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "plugins/plugin_resources.hpp"
#include "app_fixture.hpp"
#include "shell/desktop.hpp"
#include "shell/window.hpp"

namespace velmora::app::testing {
namespace {

using namespace velmora::plugins;

namespace fs = std::filesystem;

// Opening for output truncates, so a second call on the same path replaces the old content. The
// stream closes on return, and the bytes are then there for the next open to see.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Directory iteration has no fixed order, so the names are sorted before tests compare them with a
// literal list. Comparing the whole list also catches a stray temporary file, which a check for
// one name would miss.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Gives each test its own folder and its own running application. Tests reach the plug-ins through
// `call`, so every request names the window it comes from, as a page's would.
class PluginFileHandlesTest : public ::testing::Test {
 protected:
  // The local data folder lies inside the data folder, so one file has a name under each:
  // `local/x` from the data folder is `x` from the local one.
  static shell::AppOptions options_with_data(const fs::path& dir) {
    shell::AppOptions options = test_options();
    options.app_data_dir = dir;
    options.local_data_dir = dir / "local";
    return options;
  }

  // `app_` reads `data_` while it is being built, which works because `data_` is declared first.
  // The `notes` folder is made here because opening with `create` makes a file but not its parent
  // folders.
  PluginFileHandlesTest() : app_(std::make_unique<TestApp>(real_registry(), options_with_data(data_.path()))) {
    fs::create_directories(data_ / "notes");
  }

  // Returns the answer whether the command succeeded or not, so tests that expect a refusal use
  // this directly instead of `open`.
  Answer call(const std::string& command, core::Json args, const std::string& window = "main") {
    return app_->call(command, std::move(args), window);
  }

  // Opens `path` with `options` from `window`; the test stops when it fails.
  std::uint64_t open(const fs::path& path, core::Json options, const std::string& window = "main") {
    // A refusal is recorded as a test failure with its text, and the caller carries on with id 0.
    // Use this helper only where opening is meant to succeed.
    const Answer answer = call("plugin:fs|open", {{"path", path.string()}, {"options", std::move(options)}}, window);
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.ok ? answer.value.get<std::uint64_t>() : 0;
  }

  // Every answer of read_text_file_lines_next until the end or an error;
  // an error is recorded as "error: " + its text.
  std::vector<std::string> all_lines(std::uint64_t rid) {
    std::vector<std::string> lines;
    // The limit turns a reader that never reports its end into a failure instead of a hang. It
    // also caps the helper at 100 answers, so a case with more lines needs a higher limit.
    for (int guard = 0; guard < 100; ++guard) {
      const Answer next = call("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
      if (!next.ok) {
        lines.push_back("error: " + next.error());
        return lines;
      }
      // The end is checked before `line` is read, so the closing answer is not taken for one more
      // line of text.
      if (next.value["done"] == true) return lines;
      lines.push_back(next.value["line"].get<std::string>());
    }
    ADD_FAILURE() << "the reader never ended";
    return lines;
  }

  // Members are destroyed in reverse order, so the application goes first and can still save open
  // handles into this folder.
  TempDir data_;
  // Held by pointer so that a test can end the application early with `reset()` and then look at
  // what it left on disk.
  std::unique_ptr<TestApp> app_;
};

// Each way of opening a file that exists, written once: the file keeps its
// old bytes until the handle is closed, then holds the new ones, with no
// temporary file left beside it.
TEST_F(PluginFileHandlesTest, WritesReachTheFileWhenTheHandleCloses) {
  // Each row writes the two bytes "ab" to a file holding "0123456789". Without truncation they
  // replace the first two characters and "23456789" stays; with it only "ab" is left; appending
  // puts them after the 9. `create` on a file that exists changes nothing.
  const struct {
    const char* name;
    core::Json options;
    std::string expected;
  } cases[] = {
      {"write over the start", {{"write", true}}, "ab23456789"},
      {"truncate", {{"write", true}, {"truncate", true}}, "ab"},
      {"append", {{"append", true}}, "0123456789ab"},
      {"create an existing file", {{"write", true}, {"create", true}}, "ab23456789"},
  };
  const fs::path file = data_ / "notes" / "digits.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts again from the same ten digits, since the case before it changed the file.
    write_text(file, "0123456789");
    ::chmod(file.c_str(), 0600);
    // The permissions are set just before this, so the check after closing shows that saving kept
    // them.
    const std::uint64_t rid = open(file, c.options);
    // 97 and 98 are the bytes of "ab"; the answer is the number of bytes taken, 2.
    const Answer written = call("plugin:fs|write", {{"rid", rid}, {"data", {97, 98}}});
    ASSERT_TRUE(written.ok) << written.value;
    EXPECT_EQ(written.value, 2);
    EXPECT_EQ(test::read_file_text(file), "0123456789");
    ASSERT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
    EXPECT_EQ(test::read_file_text(file), c.expected);
    // The word `struct` is needed because the function `stat` hides the type of the same name.
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // `st_mode` also holds the file type, so the mask keeps the nine permission bits alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(folder_names(data_ / "notes"), std::vector<std::string>{"digits.txt"});
  }
}

TEST_F(PluginFileHandlesTest, NewFilesAppearOnlyWhenClosed) {
  const fs::path file = data_ / "notes" / "new.txt";
  // 0640 is an octal literal, so the JSON carries the number 416, which is the same set of bits.
  const std::uint64_t rid = open(file, {{"write", true}, {"createNew", true}, {"mode", 0640}});
  // Text is counted in UTF-8 bytes: two characters of three bytes each and a space make 7.
  EXPECT_EQ(call("plugin:fs|write", {{"rid", rid}, {"data", "文字 "}}).value, 7);
  // Raw bytes carry the id in a header.
  const std::string raw = "raw";
  // Here the body is the data itself, with no JSON object to hold `rid`, so the id travels as
  // header text. Using the same handle shows that both forms of the call add to one file, the
  // second after the first.
  const Answer by_header = test::route_test_call(app_->app(), "plugin:fs|write", shell::Payload(shell::RawBody(raw.begin(), raw.end())),
                                                 {{"rid", std::to_string(rid)}}, "main", context::CallOrigin::local(), true);
  ASSERT_TRUE(by_header.ok) << by_header.value;
  EXPECT_EQ(by_header.value, 3);
  // Two writes have been answered by now, yet the path must still be free until the close below.
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
  EXPECT_EQ(test::read_file_text(file), "文字 raw");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A file made meanwhile by someone else wins over a handle that asked
  // for a new file; the handle's bytes are dropped, not written over it.
  const std::uint64_t late = open(data_ / "notes" / "race.txt", {{"write", true}, {"createNew", true}});
  // The order matters: the handle is opened while the name is free, and the other file is made
  // before the close. Made any earlier, it would have caused the open itself to be refused.
  ASSERT_TRUE(call("plugin:fs|write", {{"rid", late}, {"data", "mine"}}).ok);
  write_text(data_ / "notes" / "race.txt", "theirs");
  EXPECT_EQ(call("plugin:resources|close", {{"rid", late}}).error(),
            "File exists (os error 17): " + (data_ / "notes" / "race.txt").string());
  EXPECT_EQ(test::read_file_text(data_ / "notes" / "race.txt"), "theirs");
  // The refused close must also clean up after itself, so only the two real files are listed.
  EXPECT_EQ(folder_names(data_ / "notes"), (std::vector<std::string>{"new.txt", "race.txt"}));
}

TEST_F(PluginFileHandlesTest, OpenRefusesWhatItCannotDo) {
  const fs::path existing = data_ / "notes" / "a.txt";
  write_text(existing, "a");
  const fs::path missing = data_ / "notes" / "missing.txt";
  const std::string bad_options = "invalid args `options` for command `plugin:fs|open`: ";
  // Rows fall into three groups: errors of the file system, options that contradict each other or
  // have the wrong type, and paths out of scope. 4095 is octal 7777, which has bits above the nine
  // of 0777. With a `baseDir`, `../x` still may not climb out, and an absolute path is not moved
  // under the folder.
  const struct {
    std::string path;
    core::Json options;
    std::string error;
  } cases[] = {
      {existing.string(), {{"write", true}, {"createNew", true}}, "File exists (os error 17): " + existing.string()},
      {missing.string(), {{"write", true}}, "No such file or directory (os error 2): " + missing.string()},
      {missing.string(), core::Json::object(), "No such file or directory (os error 2): " + missing.string()},
      {(data_ / "notes").string(), {{"write", true}}, "Is a directory (os error 21): " + (data_ / "notes").string()},
      {(data_ / "nowhere" / "x.txt").string(), {{"write", true}, {"create", true}},
       "No such file or directory (os error 2): " + (data_ / "nowhere" / "x.txt").string()},
      {existing.string(), {{"create", true}}, bad_options + "creating a file needs `write` or `append`"},
      {existing.string(), {{"append", true}, {"truncate", true}}, bad_options + "`truncate` needs `write` without `append`"},
      {existing.string(), {{"write", "yes"}}, bad_options + "`write` expects a boolean"},
      {existing.string(), {{"write", true}, {"mode", 4095}}, bad_options + "`mode` expects permission bits"},
      // Outside the scope, whatever the options.
      {"/etc/passwd", core::Json::object(), "forbidden path: /etc/passwd"},
      {"/etc/velmora-test", {{"write", true}, {"create", true}}, "forbidden path: /etc/velmora-test"},
      {(data_.path() / ".." / "x").string(), {{"write", true}, {"create", true}}, "forbidden path: " + (data_.path() / ".." / "x").string()},
      {"notes/a.txt", core::Json::object(), "forbidden path: notes/a.txt"},
      {"../x", {{"baseDir", 14}}, "forbidden path: ../x"},
      {"/etc/passwd", {{"baseDir", 14}}, "forbidden path: /etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.options.dump());
    EXPECT_EQ(call("plugin:fs|open", {{"path", c.path}, {"options", c.options}}).error(), c.error);
  }
  // A refused open must leave no trace on disk: `missing.txt` was named twice and is still absent.
  EXPECT_EQ(folder_names(data_ / "notes"), std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(fs::exists(data_ / "nowhere"));
  // Nor may it leave a resource behind, which the page could not close because it never received
  // an id.
  EXPECT_EQ(app_->handle().try_state<PluginResources>()->open_count("main"), 0u);
}

// A path relative to a numbered folder of the app: the data folder (14) and
// the local data folder (15) are both in scope.
TEST_F(PluginFileHandlesTest, BaseFoldersResolveRelativePaths) {
  // Made by hand because opening with `create` does not make the folder.
  fs::create_directories(data_ / "local");
  const std::uint64_t rid = open("local-note.txt", {{"write", true}, {"create", true}, {"baseDir", 15}});
  ASSERT_TRUE(call("plugin:fs|write", {{"rid", rid}, {"data", "x\ny"}}).ok);
  ASSERT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
  EXPECT_EQ(test::read_file_text(data_ / "local" / "local-note.txt"), "x\ny");

  // The same file is now named from the outer folder, 14, so this also shows that the two numbers
  // resolve to different places.
  const Answer lines = call("plugin:fs|read_text_file_lines", {{"path", "local/local-note.txt"}, {"options", {{"baseDir", 14}}}});
  ASSERT_TRUE(lines.ok) << lines.value;
  // "y" has no line feed after it and still counts as a line.
  EXPECT_EQ(all_lines(lines.value.get<std::uint64_t>()), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", "local-note.txt"}, {"options", {{"baseDir", 15}}}}).value, "x\ny");
}

TEST_F(PluginFileHandlesTest, LinesComeOneByOne) {
  const std::string long_line(200000, 'q');
  // The row with invalid UTF-8 must stay last, because the whole-file read after the loop uses the
  // file it leaves. Its third line, "never", must not appear: the reader stops at the bad byte and
  // does not skip past it. A line feed ends a line and does not start another, so "a\nb\n" gives
  // two lines, not three.
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"line feeds", "a\nb\n", {"a", "b"}},
      {"carriage returns before line feeds", "a\r\nb", {"a", "b"}},
      {"a lone carriage return at the end stays", "x\r", {"x\r"}},
      {"empty file", "", {}},
      {"empty lines", "\n\n", {"", ""}},
      {"UTF-8", "文字\nz", {"文字", "z"}},
      {"a line longer than one read", long_line + "\nend", {long_line, "end"}},
      {"invalid UTF-8 stops the reader", "ok\n\xff\nnever", {"ok", "error: stream did not contain valid UTF-8"}},
  };
  const fs::path file = data_ / "notes" / "lines.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file, c.content);
    // `options` is left out altogether here, which the command accepts.
    const Answer opened = call("plugin:fs|read_text_file_lines", {{"path", file.string()}});
    ASSERT_TRUE(opened.ok) << opened.value;
    const auto rid = opened.value.get<std::uint64_t>();
    EXPECT_EQ(all_lines(rid), c.lines);
    // The end, or the failure, is answered again until the page closes it.
    std::vector<std::string> again = all_lines(rid);
    // `back()` on an empty list is undefined, so emptiness is tested first; the empty file's case
    // relies on it. After a failure the second pass holds the error alone, since `all_lines` stops
    // at the first error; after a normal end it holds nothing.
    if (!c.lines.empty() && c.lines.back().starts_with("error: ")) {
      EXPECT_EQ(again, std::vector<std::string>{c.lines.back()});
    } else {
      EXPECT_TRUE(again.empty());
    }
    ASSERT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
  }
  // The whole-file read refuses the same bytes (the last case's file).
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", file.string()}}).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(call("plugin:fs|read_text_file_lines", {{"path", (data_ / "notes").string()}}).error(),
            "Is a directory (os error 21): " + (data_ / "notes").string());
  EXPECT_EQ(call("plugin:fs|read_text_file_lines", {{"path", "/etc/passwd"}}).error(), "forbidden path: /etc/passwd");
}

// A page reaches only its own window's resources, and only as what they are.
TEST_F(PluginFileHandlesTest, ResourcesBelongToTheirWindow) {
  const fs::path file = data_ / "notes" / "a.txt";
  write_text(file, "a\n");
  // Three resources on one file: a handle for writing, one for reading and a line reader. Each has
  // its own id, and the table below uses each where it does not belong.
  const std::uint64_t writer = open(file, {{"write", true}});
  const std::uint64_t reader = open(file, core::Json::object());
  const auto lines = call("plugin:fs|read_text_file_lines", {{"path", file.string()}}).value.get<std::uint64_t>();
  const auto not_open = [](std::uint64_t rid) { return PluginResources::invalid_id_text(rid); };
  // The table takes its expected text from the program's own function, so the wording is pinned
  // here once as a literal.
  EXPECT_EQ(not_open(7), "resource id 7 is not open in this window");

  // An id from another window gets the same answer as an id that was never given out, so a page
  // cannot tell the two apart. Inside the right window the answer names the wrong kind of resource
  // instead. An id sent as text and a byte of 256, one above the largest, are refused as
  // arguments.
  const struct {
    std::string command;
    core::Json args;
    std::string window;
    std::string error;
  } cases[] = {
      {"plugin:fs|write", {{"rid", writer}, {"data", "x"}}, "note_1", not_open(writer)},
      {"plugin:resources|close", {{"rid", writer}}, "note_1", not_open(writer)},
      {"plugin:fs|read_text_file_lines_next", {{"rid", lines}}, "note_1", not_open(lines)},
      {"plugin:fs|write", {{"rid", lines}, {"data", "x"}}, "main",
       "resource id " + std::to_string(lines) + " is not a file handle"},
      {"plugin:fs|read_text_file_lines_next", {{"rid", writer}}, "main",
       "resource id " + std::to_string(writer) + " is not a line reader"},
      {"plugin:fs|write", {{"rid", reader}, {"data", "x"}}, "main",
       "resource id " + std::to_string(reader) + " was opened for reading only"},
      {"plugin:fs|write", {{"rid", 999999}, {"data", "x"}}, "main", not_open(999999)},
      {"plugin:fs|write", {{"rid", "1"}, {"data", "x"}}, "main",
       "invalid args `rid` for command `plugin:fs|write`: expected a resource id"},
      {"plugin:fs|write", {{"rid", writer}, {"data", {256}}}, "main",
       "invalid args `data` for command `plugin:fs|write`: expected bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump() + " from " + c.window);
    EXPECT_EQ(call(c.command, c.args, c.window).error(), c.error);
  }
  // Nothing above touched the writer: it still writes, once closed it is gone.
  ASSERT_TRUE(call("plugin:fs|write", {{"rid", writer}, {"data", "b"}}).ok);
  ASSERT_TRUE(call("plugin:resources|close", {{"rid", writer}}).ok);
  // The writer did not truncate, so "b" replaces only the "a" and the line feed stays.
  EXPECT_EQ(test::read_file_text(file), "b\n");
  // Closing is not repeatable: the id is gone after the first close, for a second close as well as
  // for a write.
  EXPECT_EQ(call("plugin:resources|close", {{"rid", writer}}).error(), not_open(writer));
  EXPECT_EQ(call("plugin:fs|write", {{"rid", writer}, {"data", "x"}}).error(), not_open(writer));
}

// What a page leaves open is closed with its window, or with the application:
// written files are saved, nothing is left behind.
TEST_F(PluginFileHandlesTest, WindowsAndTheApplicationCloseWhatIsLeftOpen) {
  shell::WindowOptions note;
  note.label = "note_9";
  note.url = "note.html";
  // The window has to exist before it can open a file; the same command after its destruction is
  // answered with "window not found".
  ASSERT_TRUE(app_->handle().desktop().create_window(note));
  const fs::path from_note = data_ / "notes" / "from-note.txt";
  const std::uint64_t rid = open(from_note, {{"write", true}, {"create", true}}, "note_9");
  ASSERT_TRUE(call("plugin:fs|write", {{"rid", rid}, {"data", "kept"}}, "note_9").ok);
  // This reference belongs to the application, so it must not be used after `app_.reset()` below.
  auto& resources = *app_->handle().try_state<PluginResources>();
  EXPECT_EQ(resources.open_count("note_9"), 1u);

  // Destroying the window does not wait for its files to be saved, so the loop after it polls for
  // up to 500 times 10 ms, about five seconds. The file's appearance is a usable signal because a
  // new file shows up only when its handle closes.
  ASSERT_TRUE(app_->handle().desktop().window("note_9")->destroy());
  // The destroyed window's resources close on the blocking pool.
  for (int i = 0; i < 500 && !fs::exists(from_note); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::read_file_text(from_note), "kept");
  EXPECT_EQ(resources.open_count("note_9"), 0u);
  EXPECT_EQ(call("plugin:fs|open", {{"path", from_note.string()}}, "note_9").error(), "window not found");

  const fs::path from_main = data_ / "notes" / "from-main.txt";
  const std::uint64_t left_open = open(from_main, {{"write", true}, {"create", true}});
  ASSERT_TRUE(call("plugin:fs|write", {{"rid", left_open}, {"data", "saved at exit"}}).ok);
  // Unlike the window's case there is no polling: the handle must be closed and the file saved by
  // the time the destructor returns.
  app_.reset();
  EXPECT_EQ(test::read_file_text(from_main), "saved at exit");
  EXPECT_EQ(folder_names(data_ / "notes"), (std::vector<std::string>{"from-main.txt", "from-note.txt"}));
}

}  // namespace
}  // namespace velmora::app::testing
