// The resource folder as the built program finds it on its own: beside the
// executable in the build tree, in <prefix>/share/velmora of an installed
// tree, or where the user points; and one clear line when it is missing.
// The PDF reader module is found the same way.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/json/parse.hpp"
#include "knowledge/pdf_fixture.hpp"
#include "program/program_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/time_factor.hpp"

namespace velmora::test {
namespace {

TEST(ResourceFolder, TheHarnessIsFoundInTheBuildTreeAndInAnInstalledTree) {
  ProgramHome home;
  const auto built = home.invoke("desktop_harness_project_available");
  EXPECT_EQ(built.exit_code, 0) << built.err;
  EXPECT_EQ(built.out, "true\n") << built.err;

  TempDir prefixes;
  const auto prefix = prefixes.path() / "installed";
  const auto installed = run_process({VELMORA_CMAKE, "--install", VELMORA_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const auto program = prefix / "bin" / "velmora";
  const auto share = prefix / "share" / "velmora";
  const auto answer = run_process({program.string(), "invoke", "desktop_harness_project_available", "{}"},
                                  home.environment());
  EXPECT_EQ(answer.exit_code, 0) << answer.err;
  EXPECT_EQ(answer.out, "true\n") << answer.err;

  // The installed tree carries the updater's installer, which applies a
  // package to that tree.
  TempDir stage;
  write_file_text(stage.path() / "share" / "velmora" / "update-note.txt", "applied");
  const auto tarball = stage.path() / "package.tar.gz";
  ASSERT_EQ(run_process({"/usr/bin/tar", "-czf", tarball.string(), "-C", stage.path().string(), "share"}).exit_code, 0);
  const auto applied = run_process({(share / "updater" / "install-update").string(), tarball.string(), "10.2.0"});
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(read_file_text(share / "update-note.txt"), "applied");

  // An update the program's exit interrupted left its unpacking folder
  // beside share/velmora: the next start of the installed program tidies it
  // away. (The launcher runs the installed program in place of the built one.)
  const auto interrupted = prefix / "share" / ".velmora-update-Ab12Cd";
  write_file_text(interrupted / "velmora" / "index.html", "half unpacked");
  {
    const auto run = home.start({}, {"/bin/sh", "-c", "shift; exec \"$0\" \"$@\"", program.string()});
    ASSERT_TRUE(run->running());
    const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
    while (std::filesystem::exists(interrupted) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(std::filesystem::exists(interrupted));
    EXPECT_TRUE(std::filesystem::is_regular_file(share / "update-note.txt"));
    EXPECT_EQ(run->stop().exit_code, 0);
  }

  // A chosen folder wins over the one found: the option, then the variable.
  const std::string missing = (prefix / "nowhere").string();
  const struct {
    std::vector<std::string> options;
    std::optional<std::string> variable;
    const char* out;
  } cases[] = {
      {{"--resources", missing}, std::nullopt, "false\n"},
      {{}, missing, "false\n"},
      {{"--resources", share.string()}, missing, "true\n"},
  };
  for (const auto& c : cases) {
    ProgramHome chosen;
    chosen.extra["VELMORA_RESOURCE_DIR"] = c.variable;
    const auto result = chosen.invoke("desktop_harness_project_available", "{}", c.options);
    EXPECT_EQ(result.out, c.out) << c.variable.value_or("") << result.err;
  }
}

// The PDF reader module is found from where the program is, in the build
// tree and in an installed tree moved to another prefix after installing.
// The unpacking folders beside an installed tree's share/velmora.
std::vector<std::filesystem::path> staging_folders(const std::filesystem::path& share_dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(share_dir)) {
    if (entry.path().filename().string().starts_with(".velmora-update-")) found.push_back(entry.path());
  }
  return found;
}

// Whether the process has ended (a zombie counts: nobody reaped it yet).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto state = line.find(") ");
  return state == std::string::npos || line[state + 2] == 'Z' || line[state + 2] == 'X';
}

// An update installing into an installed tree, ended by SIGKILL at several
// moments: its folder just made, the tree being copied, the package being
// unpacked, and the old tree being removed after the switch. After each,
// the installed program's next start leaves no unpacking folder and the
// tree whole. An installer that still runs (stopped, holding its folder)
// keeps its folder through a start; killed, the next start removes it.
TEST(ResourceFolder, AnUpdateKilledAtAnyMomentLeavesNothingAfterTheNextStart) {
  ProgramHome home;
  TempDir work;
  const auto prefix = work.path() / "installed";
  const auto installed = run_process({VELMORA_CMAKE, "--install", VELMORA_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const auto program = prefix / "bin" / "velmora";
  const auto share_dir = prefix / "share";
  const auto tree = share_dir / "velmora";
  const auto installer = tree / "updater" / "install-update";

  // Enough members that unpacking them takes a while: random bytes do not compress.
  TempDir stage;
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string bytes(1 << 20, '\0');
  for (int i = 0; i < 48; ++i) {
    random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    write_file_text(stage.path() / "share" / "velmora" / "update" / ("part-" + std::to_string(100 + i) + ".bin"), bytes);
  }
  const auto package = work.path() / "package.tar.gz";
  ASSERT_EQ(run_process({"/usr/bin/tar", "-czf", package.string(), "-C", stage.path().string(), "share"}).exit_code, 0);

  const auto start_installed = [&] {
    // The launcher runs the installed program in place of the built one.
    return home.start({}, {"/bin/sh", "-c", "shift; exec \"$0\" \"$@\"", program.string()});
  };
  const auto staging_has = [&](const std::string& relative) {
    const auto folders = staging_folders(share_dir);
    return std::ranges::any_of(folders, [&](const auto& folder) { return std::filesystem::exists(folder / relative); });
  };
  const struct {
    const char* moment;
    std::function<bool()> reached;
  } moments[] = {
      {"folder made", [&] { return !staging_folders(share_dir).empty(); }},
      {"tree being copied", [&] { return staging_has("share/velmora"); }},
      {"package being unpacked", [&] { return staging_has("share/velmora/update/part-100.bin"); }},
      {"old tree being removed", [&] {
         return std::filesystem::exists(tree / "update" / "part-147.bin") && !staging_folders(share_dir).empty();
       }},
  };
  for (const auto& m : moments) {
    std::filesystem::remove_all(tree / "update");
    bool caught = false;
    {
      BackgroundProcess install({installer.string(), package.string(), "10.2.0"});
      const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(120));
      while (!ended(install.pid()) && std::chrono::steady_clock::now() < deadline) {
        if (m.reached()) {
          ::kill(install.pid(), SIGKILL);
          caught = true;
          break;
        }
      }
    }
    if (!caught) std::cout << "the install ended before the moment \"" << m.moment << "\" was seen\n";
    const auto run = start_installed();
    ASSERT_TRUE(run->running()) << m.moment;
    const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
    while (!staging_folders(share_dir).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(staging_folders(share_dir), std::vector<std::filesystem::path>{}) << m.moment;
    EXPECT_TRUE(std::filesystem::is_regular_file(installer)) << m.moment << ": the tree is whole";
    EXPECT_EQ(run->stop().exit_code, 0) << m.moment;
  }

  // Stopped while copying, the installer still holds its folder: a start
  // leaves it; once the installer is killed, the next start removes it.
  {
    BackgroundProcess install({installer.string(), package.string(), "10.2.0"});
    const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(120));
    bool stopped = false;
    while (!ended(install.pid()) && std::chrono::steady_clock::now() < deadline) {
      if (staging_has("share/velmora")) {
        ::kill(install.pid(), SIGSTOP);
        stopped = true;
        break;
      }
    }
    ASSERT_TRUE(stopped) << "the install ended before its copy was seen";
    {
      const auto run = start_installed();
      ASSERT_TRUE(run->running());
      const auto said_by = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
      while (run->err().find("in use, left") == std::string::npos && std::chrono::steady_clock::now() < said_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_NE(run->err().find("in use, left"), std::string::npos) << run->err();
      EXPECT_EQ(staging_folders(share_dir).size(), 1U) << "a folder in use stays";
      EXPECT_EQ(run->stop().exit_code, 0);
    }
    ::kill(install.pid(), SIGKILL);
  }
  const auto run = start_installed();
  ASSERT_TRUE(run->running());
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
  while (!staging_folders(share_dir).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(staging_folders(share_dir), std::vector<std::filesystem::path>{});
  EXPECT_EQ(run->stop().exit_code, 0);
}

TEST(ResourceFolder, ThePdfReaderIsFoundBesideTheProgramWhereverTheTreeMoves) {
  ProgramHome home;
  const auto pdf = home.home() / "notes.pdf";
  write_file_text(pdf, knowledge::testing::make_pdf({"moved trees read"}));
  const auto import_args = core::Json{{"path", pdf.string()}}.dump();
  const auto built = home.invoke("chat_agent_knowledge_import", import_args);
  EXPECT_EQ(built.exit_code, 0) << built.err;

  TempDir prefixes;
  const auto installed = run_process(
      {VELMORA_CMAKE, "--install", VELMORA_BUILD_DIR, "--prefix", (prefixes.path() / "first").string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  std::filesystem::rename(prefixes.path() / "first", prefixes.path() / "second");
  const auto program = prefixes.path() / "second" / "bin" / "velmora";
  // The browser extension travels with the resources.
  EXPECT_TRUE(std::filesystem::is_regular_file(prefixes.path() / "second" / "share" / "velmora" / "browser-extension" /
                                               "manifest.json"));
  const auto answer = run_process({program.string(), "invoke", "chat_agent_knowledge_import", import_args},
                                  home.environment());
  ASSERT_EQ(answer.exit_code, 0) << answer.err;
  const auto file = core::parse_json(answer.out);
  ASSERT_TRUE(file) << answer.out;
  EXPECT_EQ((*file)["name"], "notes.pdf");
  EXPECT_GT((*file)["textBytes"].get<std::int64_t>(), 0);
  const auto found = run_process(
      {program.string(), "invoke", "chat_agent_knowledge_search",
       core::Json{{"fileIds", {(*file)["id"]}}, {"query", "moved"}}.dump()},
      home.environment());
  EXPECT_NE(found.out.find("moved trees read"), std::string::npos) << found.out << found.err;
}

TEST(ResourceFolder, AMissingFolderIsOneLineAtStartAndTheAppStillRuns) {
  ProgramHome home;
  TempDir empty;
  home.extra["VELMORA_RESOURCE_DIR"] = (empty.path() / "absent").string();
  auto run = home.start();
  ASSERT_TRUE(run->running());
  EXPECT_FALSE(run->call_ok("desktop_harness_project_available").get<bool>());
  const auto stopped = run->stop();
  EXPECT_EQ(stopped.exit_code, 0);
  const auto line = stopped.err.find("velmora: no resource folder (looked at " + (empty.path() / "absent").string());
  EXPECT_NE(line, std::string::npos) << stopped.err;
  EXPECT_EQ(stopped.err.find("velmora: no resource folder", line + 1), std::string::npos) << "one line only";

  // invoke gives the same one line beside the command's own answer.
  const auto invoked = home.invoke("desktop_harness_project_available");
  EXPECT_EQ(invoked.out, "false\n");
  const auto hint = stopped.err.substr(line, stopped.err.find('\n', line) - line + 1);
  EXPECT_EQ(invoked.err, hint);
}


// ./run builds one target; every file `cmake --install` takes from the build
// tree must be built by it, or an install after ./run fails and the started
// program misses its harness scripts, pontis.node or its installer.
TEST(ResourceFolder, TheRunTargetBuildsEveryFileTheInstallTakesFromTheBuild) {
  std::smatch match;
  const std::string run_script = read_file_text(std::filesystem::path(VELMORA_SOURCE_DIR) / "run");
  ASSERT_TRUE(std::regex_search(run_script, match, std::regex(R"(velmora_build_target=(\S+))"))) << run_script;
  const std::string target = match[1];
  const auto query = run_process({VELMORA_NINJA, "-C", VELMORA_BUILD_DIR, "-t", "query", target});
  ASSERT_EQ(query.exit_code, 0) << query.out << query.err;
  std::set<std::string> built;
  std::istringstream lines(query.out);
  for (std::string line; std::getline(lines, line);) built.insert(line.substr(line.find_first_not_of(' ')));

  const std::filesystem::path build = VELMORA_BUILD_DIR;
  const std::regex installed(R"re(file\(INSTALL DESTINATION "[^"]*" TYPE (\w+) FILES "([^"]+)")re");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(build)) {
    if (entry.path().filename() != "cmake_install.cmake") continue;
    const std::string script = read_file_text(entry.path());
    for (std::sregex_iterator it(script.begin(), script.end(), installed), end; it != end; ++it) {
      const std::filesystem::path file = (*it)[2].str();
      const auto relative = file.lexically_relative(build).generic_string();
      if (relative.empty() || relative.starts_with("..")) continue;  // taken from the sources
      ++files;
      // A folder of the build is laid out by a target of the same folder's
      // sources; the harness runtime is the only one.
      const std::string wanted = (*it)[1] == "DIRECTORY" ? "src/harness/velmora_harness_runtime" : relative;
      EXPECT_TRUE(built.contains(wanted)) << relative << " is installed but " << target << " does not build it:\n"
                                          << query.out;
    }
  }
  EXPECT_GE(files, 7u) << "the install scripts were not found under " << build;
}
}  // namespace
}  // namespace velmora::test
