// Starting with the session: the XDG autostart entry and the commands over it.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/autostart_entry.hpp"
#include "windows/autostart.hpp"
#include "windows_fixture.hpp"

namespace velmora::windows::testing {
namespace {

// Drives the autostart commands through the dispatcher while looking at the entry file directly,
// so both the reported state and the bytes on disk are checked.
class AutostartTest : public WindowsTest {
 protected:
  std::filesystem::path entry() const { return autostart_dir() / "Velmora.desktop"; }
  // The argument may hold several lines, which is how the cases below add keys after Exec. The
  // temporary stream closes at the end of its statement, so the text is on disk before a command
  // reads it.
  void write_entry(std::string_view exec_line) {
    std::filesystem::create_directories(autostart_dir());
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Velmora\n" << exec_line << "\n";
  }
  core::Json enabled() { return call("get_auto_start").value; }
};

TEST_F(AutostartTest, EnablingWritesOneEntryThatStartsThisProgram) {
  EXPECT_EQ(enabled(), false);
  // Enabling twice has to leave the same single file, so the second round must overwrite and not
  // append.
  for (int round = 0; round < 2; ++round) {
    const Answer answer = call("set_auto_start", {{"autoStart", true}});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, nullptr);
  }
  EXPECT_EQ(read_file_text(entry()), "[Desktop Entry]\nType=Application\nName=Velmora\nExec=\"" + executable().string() +
                                   "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Counts everything in the folder, so a leftover temporary file would fail here as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(autostart_dir()), std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(enabled(), true);
  ASSERT_TRUE(call("set_auto_start", {{"autoStart", false}}).ok);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_TRUE(call("set_auto_start", {{"autoStart", false}}).ok);  // nothing to remove is fine
}

TEST_F(AutostartTest, EntriesWrittenByHandCountWhenTheyStartThisProgram) {
  const std::string exe = executable().string();
  const std::string dir = executable().parent_path().string();
  // Paths are compared after tidying: surrounding blanks, a trailing slash and ".." do not matter.
  // The ".." case relies on the fixture's executable path ending in bin/velmora. Arguments after
  // the program are ignored, and either Hidden=true or a false enabled key switches the entry off.
  const struct {
    std::string exec;
    bool enabled;
  } cases[] = {
      {"Exec=" + exe, true},
      {"Exec=\"" + exe + "\" --minimized", true},
      {"Exec=" + exe + "/", true},
      {"Exec=" + dir + "/../bin/velmora", true},
      {"Exec=  " + exe + "   ", true},
      {"Exec=/usr/bin/other", false},
      {"Exec=", false},
      {"Exec=\"" + exe, false},  // an unclosed quote stays part of the program
      {"Exec=" + exe + "\nHidden=true", false},
      {"Exec=" + exe + "\nX-GNOME-Autostart-enabled=false", false},
      {"NotExec=" + exe, false},
  };
  for (const auto& c : cases) {
    write_entry(c.exec);
    EXPECT_EQ(enabled(), c.enabled) << c.exec;
  }
  // Whatever the entry starts, disabling removes it.
  write_entry("Exec=/usr/bin/other");
  ASSERT_TRUE(call("set_auto_start", {{"autoStart", false}}).ok);
  EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST(DesktopExec, QuotingSurvivesTheRoundTrip) {
  for (const std::string path : {"/opt/Velmora App/velmora", R"(/opt/a"b/c)", R"(/opt/back\slash/x)", "/opt/$HOME/`x`",
                                 "/opt/100%/velmora"}) {
    // The added flag shows that parsing stops at the closing quote, even for a path with a space
    // in it.
    const std::string value = platform::desktop_exec_argument(path);
    EXPECT_EQ(platform::desktop_exec_program(value + " --flag"), path) << value;
  }
  // One backslash becomes four: the quoting of Exec arguments doubles it, and the escaping of
  // desktop file strings doubles it again. A percent sign is doubled because a single one starts a
  // field code.
  EXPECT_EQ(platform::desktop_exec_argument(R"(/a\b)"), R"("/a\\\\b")");
  EXPECT_EQ(platform::desktop_exec_argument("/a%b"), "\"/a%%b\"");
  // Codes are padded to eight upper-case hex digits.
  EXPECT_EQ(platform::hex_error_code(2), "0x00000002");
  EXPECT_EQ(platform::hex_error_code(0xABCDEF12u), "0xABCDEF12");
}

TEST_F(AutostartTest, FailuresKeepTheirWindowsForms) {
  // A file where the autostart folder should be: ENOTDIR, 20.
  std::filesystem::create_directories(autostart_dir().parent_path());
  std::ofstream(autostart_dir()) << "in the way";
  // Decimal 20 is 0x14. Writing reports the failure, whereas reading the same broken folder just
  // answers false.
  EXPECT_EQ(call("set_auto_start", {{"autoStart", true}}).error(), "open autostart registry key failed: 0x00000014");
  EXPECT_EQ(enabled(), false);
}

TEST_F(AutostartTest, AReadBackThatDisagreesIsAnError) {
  // An entry that the system keeps naming this program whatever is asked.
  class StubbornEntry final : public platform::AutostartEntry {
   public:
    explicit StubbornEntry(std::string program) : program_(std::move(program)) {}
    // Both writes claim success and change nothing, so only reading the program back can reveal
    // that the request had no effect.
    core::Result<void> enable(const std::filesystem::path&) override { return {}; }
    core::Result<void> disable() override { return {}; }
    std::optional<std::string> program() const override { return program_; }

   private:
    std::optional<std::string> program_;
  };
  // A copy, so replacing executable_path further down leaves the fixture's own integration as it
  // was.
  DesktopIntegration process = shell_state().integration;
  StubbornEntry ours(executable().string());
  // Disabling fails because the entry still names this program; enabling fails below because it
  // names another.
  EXPECT_EQ(write_autostart_entry(ours, process, false).error(), "autostart registry value still exists after delete");
  StubbornEntry other("/usr/bin/other");
  EXPECT_EQ(write_autostart_entry(other, process, true).error(),
            "autostart registry value did not match current executable after write");
  process.executable_path = []() -> core::Result<std::filesystem::path> {
    return core::fail("No such file or directory (os error 2)");
  };
  EXPECT_EQ(read_autostart_entry(other, process).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora::windows::testing
