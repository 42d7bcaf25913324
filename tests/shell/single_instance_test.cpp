/*
 * Builds real app instances inside the test process and checks that a later build over the same
 * lock passes its arguments and working directory to the running one through a Unix socket instead
 * of starting. The fixture points XDG_RUNTIME_DIR at a temporary folder, starts the first instance
 * on a background loop and records what its callback receives. The later launch gets an exit
 * function that notes the code and returns, so one process can play both sides. The callback runs
 * on the loop thread, so tests wait on a promise and then read the launches under a mutex. Further
 * tests cover the message text, lock and socket placement and folder permissions.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "shell/app_builder.hpp"
#include "shell/instance_folder.hpp"
#include "shell/single_instance.hpp"
#include "shell/unix_socket.hpp"
#include "support/files.hpp"
#include "support/shell_fixture.hpp"

namespace velmora::shell {
namespace {

using test::app_context;
using test::small_options;

// One call of the running instance's callback. The thread id is kept so that a test can compare it
// with the loop's thread.
struct Launch {
  std::thread::id thread;
  std::string identifier;
  std::vector<std::string> args;
  std::string cwd;
};

// Each test gets its own XDG_RUNTIME_DIR, so the lock and socket of the real
// identifier are private to it.
class SingleInstanceTest : public ::testing::Test {
 protected:
  // The variable must be set before the paths are worked out, since they are derived from it.
  // Computed earlier, they would name the real session's folder.
  void SetUp() override {
    runtime_dir = runtime_.path();
    // Stays empty when the variable was not set, so that TearDown can tell "unset" from "set to an
    // empty string".
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved = old;
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    paths = *single_instance_paths(app_context().config.identity.identifier);
  }
  void TearDown() override {
    if (saved) {
      ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // The running instance, with its loop on a thread of its own.
  static AppOptions options_with_root(const std::filesystem::path& root) {
    AppOptions options = small_options();
    // An empty root leaves the instance without a data folder of its own choosing, and its lock
    // then lies in the runtime folder. With a root, the lock lies in that root.
    options.app_data_dir = root;
    return options;
  }

  // Returns null after a recorded failure, so callers assert on the result before using it. The
  // callback captures the fixture, which outlives the app because tests hold the app in a local
  // variable.
  std::unique_ptr<App> start_first(const std::filesystem::path& root = {}) {
    SingleInstanceOptions options;
    options.on_second_instance = [this](AppHandle app, std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex);
      launches.push_back({std::this_thread::get_id(), app.identifier(), std::move(args), std::move(cwd)});
      // A promise can be set once and a second set_value throws, so later launches in the same
      // test are recorded without signalling.
      if (launches.size() == 1) first_launch.set_value();
      return core::Result<void>{};
    };
    AppBuilder builder;
    builder.plugin(std::make_unique<SingleInstancePlugin>(std::move(options), kept));
    auto app = std::move(builder).build(app_context(), options_with_root(root));
    EXPECT_TRUE(app) << app.error();
    if (!app) return nullptr;
    EXPECT_TRUE((*app)->start_background());
    return std::move(*app);
  }

  // A later launch; returns the build's error.
  std::string launch_second(std::vector<std::string> args, std::string cwd, const std::filesystem::path& root = {}) {
    SingleInstanceOptions options;
    options.args = std::move(args);
    options.cwd = std::move(cwd);
    // Recording the code instead of ending the process lets build() go on to return its error,
    // which the tests then compare.
    options.exit = [this](int code) { exit_codes.push_back(code); };
    AppBuilder builder;
    builder.plugin(std::make_unique<SingleInstancePlugin>(std::move(options), kept));
    auto app = std::move(builder).build(app_context(), options_with_root(root));
    return app ? "built" : app.error();
  }

  test::TempDir runtime_;
  std::filesystem::path runtime_dir;
  std::optional<std::string> saved;
  // What the instances keep from children (the process tree's, in the program).
  platform::KeptFromChildren kept;
  SingleInstancePaths paths;
  std::mutex mutex;
  std::vector<Launch> launches;
  std::promise<void> first_launch;
  std::vector<int> exit_codes;
};

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type: a socket with st_mode 0140600 gives 0600. If lstat fails, the zeroed struct yields 0,
// which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsArgumentsToTheRunningInstanceAndExitsWithZero) {
  auto first = start_first();
  ASSERT_TRUE(first);
  EXPECT_EQ(paths.lock, runtime_dir / "com.velmora.app" / "com.velmora.app-si.lock");
  EXPECT_EQ(mode_of(runtime_dir / "com.velmora.app"), 0700u);
  EXPECT_EQ(mode_of(paths.lock), 0600u);
  EXPECT_EQ(mode_of(paths.socket), 0600u);
  // No child may hand the running instance anything.
  const auto hidden = kept.privacy().hidden_paths;
  EXPECT_NE(std::ranges::find(hidden, paths.socket), hidden.end());

  // The non-ASCII letter and the quotes have to survive the encoding to JSON and back unchanged.
  const std::vector<std::string> args{"/opt/velmora/velmora", "--notification-open-canvas",
                                      "com.velmora.app.canvas-notification://open/c-1", "naïve \"quoted\""};
  const std::string error = launch_second(args, "/home/someone/Documents");
  // The hand-over surfaces as a failed build even though the exit code is 0: the launch did its
  // job, but there is no app to return.
  EXPECT_EQ(error,
            "plugin single-instance failed to initialise: another instance of the application is running; "
            "the launch was handed over to it");
  EXPECT_EQ(exit_codes, std::vector<int>{0});

  // Wait before taking the mutex: the callback needs it to record the launch, so waiting with it
  // held would deadlock.
  first_launch.get_future().wait();
  // Asks the loop for its own thread id, which proves below that the callback ran there and not on
  // a listener's thread.
  const auto loop_thread = first->runtime().run_on_loop_and_wait([] { return std::this_thread::get_id(); });
  std::lock_guard lock(mutex);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].args, args);
  EXPECT_EQ(launches[0].cwd, "/home/someone/Documents");
  EXPECT_EQ(launches[0].identifier, "com.velmora.app");
  EXPECT_EQ(launches[0].thread, *loop_thread);
}

// The later launch prints the running one's answer, given once the callback
// is done: what it did, or that it is still under way when it takes longer
// than the running one waits.
TEST_F(SingleInstanceTest, TheAnswerComesOnceTheCallbackIsDoneAndSaysWhatItDid) {
  using namespace std::chrono_literals;
  // The slow case sleeps 400 ms against an answer wait of 100 ms, so its successful outcome comes
  // too late to be printed. The other two do not sleep and are answered with their outcome.
  const struct {
    const char* name;
    std::chrono::milliseconds takes;
    core::Result<void> outcome;
    std::string printed;
  } cases[] = {
      {"done", 0ms, core::Result<void>{}, "done\n"},
      {"failed", 0ms, core::fail("stuck"), "failed: stuck\n"},
      {"too slow", 400ms, core::Result<void>{}, "still under way\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SingleInstanceOptions options;
    // Capturing the case by reference holds because the array outlives the app built in this pass.
    options.on_second_instance = [&c](AppHandle, std::vector<std::string>, std::string) {
      std::this_thread::sleep_for(c.takes);
      return c.outcome;
    };
    options.reply_line = [](AppHandle, const HandOverOutcome& outcome) -> std::string {
      // Two levels: an empty outcome means the wait ran out, while a present one holds the
      // callback's result, either success or an error text.
      if (!outcome) return "still under way";
      return *outcome ? "done" : "failed: " + outcome->error();
    };
    options.answer_wait = 100ms;
    AppBuilder builder;
    builder.plugin(std::make_unique<SingleInstancePlugin>(std::move(options), kept));
    // Scoped to the pass, so this instance is destroyed and its lock is free before the next case
    // builds its own.
    auto first = std::move(builder).build(app_context(), options_with_root({}));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE((*first)->start_background());

    ::testing::internal::CaptureStdout();
    (void)launch_second({"velmora"}, "/");
    // reply_line returns its text without a line end, yet the expected output has one: it is added
    // on the way to stdout.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  }
  // The exit code reports the hand-over and not the callback's result, so the failed and the slow
  // case also end with 0.
  EXPECT_EQ(exit_codes, (std::vector<int>{0, 0, 0}));
}

TEST_F(SingleInstanceTest, AStaleSocketFromACrashedRunIsReplaced) {
  {
    // A socket file whose listener is gone, as a crash leaves it (in the
    // instance folder that run made).
    ASSERT_TRUE(make_instance_folder(paths.socket.parent_path()));
    // Closing a listening Unix socket does not remove its name from the file system, so leaving
    // this block keeps the file but nobody accepts on it.
    auto stale = listen_unix(paths.socket);
    ASSERT_TRUE(stale) << stale.error();
  }
  // Guards the setup: without a leftover file, the rest would pass without replacing anything.
  ASSERT_TRUE(std::filesystem::exists(paths.socket));
  auto first = start_first();
  ASSERT_TRUE(first);
  launch_second({"velmora"}, "/");
  first_launch.get_future().wait();
  EXPECT_EQ(exit_codes, std::vector<int>{0});
}

TEST_F(SingleInstanceTest, ShutdownReleasesTheLockForTheNextRun) {
  auto first = start_first();
  ASSERT_TRUE(first);
  // The app object stays alive to the end of the test, so it is the shutdown and not the
  // destructor that must free the lock and remove the socket.
  first->shutdown();
  EXPECT_FALSE(std::filesystem::exists(paths.socket));

  auto plugin = std::make_unique<SingleInstancePlugin>(SingleInstanceOptions{}, kept);
  // Taken before the plugin is moved away. It stays valid while the app built below owns the
  // plugin.
  SingleInstancePlugin* next = plugin.get();
  AppBuilder builder;
  builder.plugin(std::move(plugin));
  auto again = std::move(builder).build(app_context(), small_options());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(next->is_primary());
}

TEST_F(SingleInstanceTest, MalformedAndOversizedMessagesAreDroppedAndTheListenerCarriesOn) {
  auto first = start_first();
  ASSERT_TRUE(first);
  // In order: no JSON, args of the wrong type, a non-string element, no cwd, a repeated cwd, and a
  // message one byte over the cap.
  const std::string garbage[] = {
      "not json",
      R"({"args": "one string", "cwd": "/"})",
      R"({"args": ["a", 1], "cwd": "/"})",
      R"({"args": []})",
      R"({"args": ["a"], "cwd": "/", "cwd": "/"})",
      std::string(single_instance_message_cap + 1, ' '),
  };
  for (const std::string& message : garbage) {
    // Each message gets its own connection. Closing just the writing half marks the end of the
    // message while leaving the reading half open for a possible reply.
    auto connection = connect_unix(paths.socket);
    ASSERT_TRUE(connection) << connection.error();
    (void)write_all(connection->get(), message);  // the oversized one may be cut off
    ::shutdown(connection->get(), SHUT_WR);
    // No confirmation comes for a dropped message: the connection just ends.
    const auto reply = read_to_end(connection->get(), 16);
    // A failed read counts too, because a peer that closes with unread bytes pending can reset the
    // connection instead of ending it cleanly.
    EXPECT_TRUE(!reply || reply->empty());
  }
  // A proper launch afterwards shows that the listener still accepts. Finding exactly one recorded
  // launch shows that none of the bad messages reached the callback.
  launch_second({"velmora", "--after-garbage"}, "/tmp");
  first_launch.get_future().wait();
  std::lock_guard lock(mutex);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"velmora", "--after-garbage"}));
}

TEST_F(SingleInstanceTest, TheCommandLineToolNeitherLocksNorHandsOver) {
  auto first = start_first();
  ASSERT_TRUE(first);
  SingleInstanceOptions tool_options;
  tool_options.exit = [this](int code) { exit_codes.push_back(code); };
  auto plugin = std::make_unique<SingleInstancePlugin>(std::move(tool_options), kept);
  // Kept to ask the plugin for its role after ownership has moved to the builder.
  SingleInstancePlugin* tool_plugin = plugin.get();
  AppBuilder builder;
  builder.plugin(std::move(plugin));
  AppOptions options = small_options();
  // With this flag the build succeeds although another instance holds the lock. The plugin does
  // not become primary and the exit function is not called.
  options.headless_tool = true;
  auto tool = std::move(builder).build(app_context(), std::move(options));
  ASSERT_TRUE(tool) << tool.error();
  EXPECT_FALSE(tool_plugin->is_primary());
  EXPECT_TRUE(exit_codes.empty());
}

TEST(SingleInstanceMessageText, RoundTripsWithBytesJsonCannotCarryReplaced) {
  // Covers quotes, a newline, an empty argument and backslashes. The empty one must keep its place
  // in the list and not be dropped.
  const SingleInstanceMessage message{{"/opt/velmora/velmora", "naïve \"quoted\"\n", "", "\\server\\share"},
                                      "/home/someone/Documents"};
  const std::string text = encode_single_instance_message(message);
  EXPECT_EQ(text, R"({"args":["/opt/velmora/velmora","naïve \"quoted\"\n","","\\server\\share"],)"
                  R"("cwd":"/home/someone/Documents"})");
  EXPECT_EQ(decode_single_instance_message(text), core::Result<SingleInstanceMessage>(message));

  // Invalid UTF-8 in an argument or the directory: each bad run becomes U+FFFD.
  const auto repaired = decode_single_instance_message(encode_single_instance_message({{"a\xff\xfe" "b"}, "/x\xc3"}));
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->args, std::vector<std::string>{"a\uFFFD\uFFFDb"});
  EXPECT_EQ(repaired->cwd, "/x\uFFFD");
}

TEST(SingleInstanceMessageText, MalformedMessagesAreRefused) {
  // Columns count from 1 and point at the last byte read when the error was noticed. In the second
  // case the repeated "cwd" fills columns 25 to 29, so its closing quote is reported. In "not
  // json" the "n" could begin null, and the "o" at column 2 rules that out.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "expected ident at line 1 column 2"},
      {R"({"args":["a"],"cwd":"/","cwd":"/b"})", "duplicate field `cwd` at line 1 column 29"},
      {R"({"args":["a"]})", "missing field `cwd` at line 1 column 14"},
      {R"({"args":"a","cwd":"/"})", "invalid type: string \"a\", expected a sequence at line 1 column 11"},
      {R"({"args":["a",1],"cwd":"/"})", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"({"args":[],"cwd":null})", "invalid type: null, expected a string at line 1 column 21"},
  };
  for (const auto& [text, error] : cases) {
    const auto decoded = decode_single_instance_message(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
}

TEST_F(SingleInstanceTest, OneInstanceRunsPerDataFolderAndAHandOverSaysSo) {
  test::TempDir data;
  const auto root_a = data.path() / "a";
  const auto root_b = data.path() / "b";
  auto first = start_first(root_a);
  ASSERT_TRUE(first);

  // Another data folder is another instance: it starts instead of handing over.
  EXPECT_EQ(launch_second({"velmora"}, "/", root_b), "built");
  EXPECT_TRUE(exit_codes.empty());

  // The same folder, however reached (spelled otherwise, through a link to
  // it or through a link to its parent), hands over and tells the user.
  std::filesystem::create_directory_symlink(root_a, data.path() / "link");
  std::filesystem::create_directory_symlink(data.path(), data.path() / "parent-link");
  // The last spelling enters through the linked parent, steps into b and back out, and ends at a.
  // Comparing the paths as text would take all three for other folders.
  const std::filesystem::path spellings[] = {root_a / "." / "", data.path() / "link",
                                             data.path() / "parent-link" / "b" / ".." / "a"};
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(spelling);
    // Cleared so that each spelling has to produce its own single exit with 0.
    exit_codes.clear();
    testing::internal::CaptureStderr();
    const std::string error = launch_second({"velmora"}, "/", spelling);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(error, "built");
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    EXPECT_NE(said.find(kHandedOverText), std::string::npos) << said;
  }
  first_launch.get_future().wait();
}

// The lock is in the data folder, with where its holder listens: a launch
// of another session (another runtime folder) finds the running instance
// through it, and one that cannot reach it learns who holds the folder.
TEST_F(SingleInstanceTest, TheDataFolderNamesItsInstanceToEverySession) {
  test::TempDir data;
  const auto root = data.path() / "library";
  auto first = start_first(root);
  ASSERT_TRUE(first);
  const auto lock = root / kInstanceLockName;
  EXPECT_EQ(mode_of(lock), 0600u);
  // Worked out before the runtime folder changes below, since the socket stays in the session of
  // the instance that listens even though the lock moves to the data folder.
  const auto socket = single_instance_paths(app_context().config.identity.identifier, root)->socket;
  EXPECT_EQ(socket.parent_path(), runtime_dir / "com.velmora.app");
  // The format is the process id on the first line and the socket path on the second. The id is
  // this test's own, because the instance runs in the same process.
  EXPECT_EQ(test::read_file_text(lock), std::to_string(::getpid()) + "\n" + socket.native() + "\n");

  test::TempDir other_session;
  ::setenv("XDG_RUNTIME_DIR", other_session.path().c_str(), 1);
  EXPECT_NE(launch_second({"velmora", "--from-cron"}, "/", root), "built");
  EXPECT_EQ(exit_codes, std::vector<int>{0});
  first_launch.get_future().wait();
  {
    std::lock_guard hold(mutex);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"velmora", "--from-cron"}));
  }
  // The launch from the other session used the socket named in the lock and left nothing behind in
  // its own runtime folder.
  EXPECT_TRUE(std::filesystem::is_empty(other_session.path()));

  // Its socket out of this launch's reach: nothing is handed over or built.
  std::filesystem::remove(socket);
  exit_codes.clear();
  const std::string error = launch_second({"velmora"}, "/", root);
  // An exit with 0 would claim a hand-over that did not happen, so this launch reports its failure
  // through the build error alone.
  EXPECT_TRUE(exit_codes.empty());
  EXPECT_TRUE(error.find("the data folder " + root.native() + " is in use by process " +
                         std::to_string(::getpid()) + ", which this launch cannot reach: ") != std::string::npos)
      << error;
}

// Without a runtime folder the socket lies in a folder of the user's own in
// the temporary folder, never in the shared folder itself: made owner-only
// by the instance that listens, and refused when another user (or a link)
// holds the name.
TEST(SingleInstancePaths, WithoutARuntimeFolderTheyLieInAnOwnerOnlyFolderOfTheUsersOwn) {
  test::TempDir temporary;
  // Copies the value, because the pointer from getenv may not survive the setenv and unsetenv
  // calls that follow.
  const auto saved = [](const char* name) {
    const char* old = std::getenv(name);
    return old ? std::optional<std::string>(old) : std::nullopt;
  };
  const auto runtime = saved("XDG_RUNTIME_DIR");
  const auto tmpdir = saved("TMPDIR");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  // All three lookups happen while the changed environment is in place. The checks come after it
  // is restored, so a failing assertion cannot leave it altered for later tests.
  const auto paths = single_instance_paths("com.velmora.app");
  const auto folder = instance_folder("com.velmora.app");
  const auto all = instance_folders_of_user("com.velmora.app");
  // Needs no else branch: if the variable was unset before, it is still unset here.
  if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  if (tmpdir) {
    ::setenv("TMPDIR", tmpdir->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(paths);
  const std::string uid = std::to_string(::getuid());
  EXPECT_EQ(folder, temporary.path() / ("com.velmora.app-" + uid));
  EXPECT_EQ(paths->lock, folder / "com.velmora.app-si.lock");
  EXPECT_EQ(paths->socket, folder / "com.velmora.app-si.sock");
  EXPECT_NE(std::find(all.begin(), all.end(), folder), all.end());
  // The /tmp candidate is listed even though TMPDIR points elsewhere, so the user's folders cover
  // instances started with a different temporary folder.
  EXPECT_NE(std::find(all.begin(), all.end(), std::filesystem::path("/tmp") / ("com.velmora.app-" + uid)), all.end());
  EXPECT_FALSE(std::filesystem::exists(folder)) << "nothing is made by looking";
  // The identifier becomes part of a path, so one that would climb out of the folder is refused.
  EXPECT_FALSE(single_instance_paths("../escape/x"));

  ASSERT_TRUE(make_instance_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  // Opens the existing folder to everybody, so the second call has to tighten it and not merely
  // accept that it exists.
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  ASSERT_TRUE(make_instance_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u) << "made owner-only again";
  const auto linked = temporary.path() / "linked";
  // The target is a valid folder of the user's own, so the refusal can rest on the link alone.
  std::filesystem::create_symlink(folder, linked);
  const auto refused_link = make_instance_folder(linked);
  ASSERT_FALSE(refused_link);
  EXPECT_EQ(refused_link.error(), "the instance folder " + linked.string() + " cannot be used: it is a link");
  // Giving a folder to another user takes root's rights, so this case is passed over when the
  // tests run as an ordinary user.
  if (::geteuid() == 0) {
    const auto foreign = temporary.path() / "foreign";
    std::filesystem::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const auto refused = make_instance_folder(foreign);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the instance folder " + foreign.string() + " cannot be used: it is another user's");
  }
}

}  // namespace
}  // namespace velmora::shell
