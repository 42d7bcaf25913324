// The user's global shortcuts: names, defaults, collisions, the system probe
// and shortcuts.json.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/global_shortcut.hpp"
#include "windows/global_shortcuts.hpp"
#include "windows_fixture.hpp"

namespace velmora::windows::testing {
namespace {

// A system on which another program holds Alt+F4 and releasing fails for Alt+F5.
class GrudgingRegistrar final : public platform::GlobalShortcutRegistrar {
 public:
  // The answer depends on held_by_us alone, so a successful register_shortcut does not make a
  // combination count as held.
  bool is_registered(const platform::Accelerator& accelerator) override { return accelerator == held_by_us; }
  core::Result<void> register_shortcut(const platform::Accelerator& accelerator) override {
    // The comparison uses the canonical text, so the spelling the user typed does not matter here.
    // The failure text comes back to the caller behind "Shortcut unavailable: ".
    if (accelerator.text() == "Alt+F4") return core::fail("taken by another program");
    return {};
  }
  core::Result<void> unregister_shortcut(const platform::Accelerator& accelerator) override {
    // Registering Alt+F5 succeeds above, so a probe with it gets as far as the release and fails
    // there.
    if (accelerator.text() == "Alt+F5") return core::fail("the system keeps it");
    return {};
  }
  platform::Accelerator held_by_us{platform::kModifierAlt, "KeyG"};
};

class GlobalShortcutsTest : public WindowsTest {
 protected:
  // The options pass through to WindowsTest so that derived fixtures can put in another registrar.
  explicit GlobalShortcutsTest(WindowsTestOptions options = {}) : WindowsTest(std::move(options)) {}
  std::filesystem::path file() const { return app_data() / "shortcuts.json"; }
  void write_file(std::string_view text) {
    // An ofstream does not create missing parent folders, so without this step the write would
    // fail silently. The temporary stream closes at the end of its statement, so the next command
    // reads the complete text.
    std::filesystem::create_directories(app_data());
    std::ofstream(file()) << text;
  }
  Answer update(std::string name, std::string shortcut) {
    return call("update_shortcut", {{"name", std::move(name)}, {"shortcut", std::move(shortcut)}});
  }
};

TEST(Accelerators, ParseToModifiersAndOneKey) {
  // Modifiers come out in a fixed order whatever the input order: "CmdOrCtrl+Shift+1" becomes
  // "Shift+Control+Digit1". Case and blanks around the parts are ignored.
  const struct {
    std::string text;
    std::string canonical;
  } accepted[] = {
      {"Alt+G", "Alt+KeyG"},
      {" alt + g ", "Alt+KeyG"},
      {"F1", "F1"},
      {"Alt+`", "Alt+Backquote"},
      {"CmdOrCtrl+Shift+1", "Shift+Control+Digit1"},
      {"super+SPACE", "Super+Space"},
      {"Option+f24", "Alt+F24"},
      {"Ctrl+Numpad7", "Control+Numpad7"},
  };
  for (const auto& a : accepted) {
    const auto parsed = platform::parse_accelerator(a.text);
    // This has to be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << a.text << ": " << parsed.error();
    EXPECT_EQ(parsed->text(), a.canonical) << a.text;
  }
  // Errors quote the part as it was typed. Function keys end at F24, which is accepted above,
  // while F25 and the zero-padded F01 count as unknown keys.
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {"", "the shortcut is empty"},
      {"Alt+", "a key is missing around \"+\""},
      {"Alt+Shift", "the shortcut has no main key"},
      {"Alt+Wibble", "unknown key \"Wibble\""},
      {"A+B", "more than one main key: \"A\" and \"B\""},
      {"G+Alt", "the modifier \"Alt\" comes after the main key"},
      {"F25", "unknown key \"F25\""},
      {"F01", "unknown key \"F01\""},
  };
  for (const auto& r : refused) {
    const auto parsed = platform::parse_accelerator(r.text);
    ASSERT_FALSE(parsed) << r.text;
    EXPECT_EQ(parsed.error(), r.error) << r.text;
  }
}

TEST_F(GlobalShortcutsTest, DefaultsAndStoredValues) {
  // Lookup trims the name and takes hyphens for underscores, but keeps its case. "Update_Shortcut"
  // is therefore unknown, and reading it gives an empty text instead of an error.
  EXPECT_EQ(call("get_shortcut", {{"name", "update-snip-shortcut"}}).value, "F1");
  EXPECT_EQ(call("get_shortcut", {{"name", " update_canvas_shortcut "}}).value, "Alt+`");
  EXPECT_EQ(call("get_shortcut", {{"name", "Update_Shortcut"}}).value, "");
  // Each key falls back by itself: the blank text and the number give the defaults Alt+E and
  // Alt+T, while the good value beside them still counts. It is returned trimmed but not made
  // canonical, so "Ctrl+K" does not become "Control+KeyK".
  write_file(R"({"update_shortcut": "  Ctrl+K  ", "update_note_shortcut": "   ", "update_text_shortcut": 5})");
  EXPECT_EQ(call("get_shortcut", {{"name", "update_shortcut"}}).value, "Ctrl+K");
  EXPECT_EQ(call("get_shortcut", {{"name", "update_note_shortcut"}}).value, "Alt+E");
  EXPECT_EQ(call("get_shortcut", {{"name", "update_text_shortcut"}}).value, "Alt+T");
  // These make the file unusable as a whole. With a repeated key neither value wins, so the answer
  // is the default and not "A" or "B".
  for (const char* broken : {"not json", "[1, 2]", R"({"update_shortcut": "A", "update_shortcut": "B"})"}) {
    write_file(broken);
    EXPECT_EQ(call("get_shortcut", {{"name", "update_shortcut"}}).value, "Alt+G") << broken;
  }
}

TEST_F(GlobalShortcutsTest, AnUpdateIsProbedAndStoredAtomicallyWithOtherKeysKept) {
  write_file(R"({"zeta": {"b": 1, "a": 2}, "update_shortcut": "Alt+G"})");
  const Answer answer = update("update-search-shortcut", "  Ctrl+Shift+F  ");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, nullptr);
  // The whole text is compared: keys sorted at both levels, two blanks of indent, no final
  // newline. The unrelated "zeta" survives, and the shortcut keeps the user's spelling, just
  // trimmed.
  EXPECT_EQ(read_file_text(file()),
            "{\n  \"update_search_shortcut\": \"Ctrl+Shift+F\",\n  \"update_shortcut\": \"Alt+G\",\n"
            "  \"zeta\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}");
  // The probe takes the combination and gives it back at once. The system sees the canonical form,
  // unlike the file.
  EXPECT_EQ(shortcuts().requests(),
            (std::vector<std::string>{"register Shift+Control+KeyF", "unregister Shift+Control+KeyF"}));
  EXPECT_EQ(call("get_shortcut", {{"name", "update_search_shortcut"}}).value, "Ctrl+Shift+F");
  // No temporary twin is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_data()), std::filesystem::directory_iterator()), 1);
}

TEST_F(GlobalShortcutsTest, ACombinationInUseIsRefusedNamingItsHolder) {
  // No file exists yet, so the collision is with the default Alt+G of update_shortcut: defaults
  // hold their combinations too.
  EXPECT_EQ(update("update_snip_shortcut", "Alt+G").error(), "Shortcut is already assigned to update_shortcut");
  // Written differently, the same combination all the same.
  write_file(R"({"update_text_shortcut": "ctrl + j"})");
  EXPECT_EQ(update("update_shortcut", "Control+J").error(), "Shortcut is already assigned to update_text_shortcut");
  // A stored value that does not parse takes nothing.
  write_file(R"({"update_text_shortcut": "nonsense+"})");
  // Alt+T is the default of update_text_shortcut, yet it is free here, because the unparsable
  // stored value stands in place of that default.
  EXPECT_TRUE(update("update_shortcut", "Alt+T").ok);
  // One register and one unregister, both from the update that succeeded. The two refused ones
  // left no request, so collisions are decided before the system is asked.
  EXPECT_EQ(shortcuts().requests().size(), 2u);
  // A shortcut may keep its own combination.
  EXPECT_TRUE(update("update_shortcut", "alt+t").ok);
}

TEST_F(GlobalShortcutsTest, NamesAndTextsAreChecked) {
  EXPECT_EQ(update("Update_Shortcut", "Alt+Q").error(), "unknown shortcut name: Update_Shortcut");
  // The message shows the name after trimming and after the hyphen became an underscore.
  EXPECT_EQ(update(" update-foo ", "Alt+Q").error(), "unknown shortcut name: update_foo");
  EXPECT_EQ(update("update_shortcut", "Alt+Wibble").error(), "Invalid shortcut: unknown key \"Wibble\"");
  // The refusals above came before anything was written.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

class GrudgingSystemTest : public GlobalShortcutsTest {
 protected:
  // Delegating lets one registrar be created and then shared by the base class options and the
  // member that the test changes.
  GrudgingSystemTest() : GrudgingSystemTest(std::make_shared<GrudgingRegistrar>()) {}
  // The base is initialised before the member, so the pointer is copied for the options first and
  // moved from only afterwards.
  explicit GrudgingSystemTest(std::shared_ptr<GrudgingRegistrar> system)
      : GlobalShortcutsTest(with_registrar(system)), registrar(std::move(system)) {}
  static WindowsTestOptions with_registrar(std::shared_ptr<platform::GlobalShortcutRegistrar> system) {
    WindowsTestOptions options;
    options.shortcut_registrar = std::move(system);
    return options;
  }
  std::shared_ptr<GrudgingRegistrar> registrar;
};

TEST_F(GrudgingSystemTest, TheSystemProbeDecides) {
  EXPECT_EQ(update("update_shortcut", "Alt+F4").error(), "Shortcut unavailable: taken by another program");
  // Alt+F5 could be registered, but a failed release refuses the update as well, and the file
  // stays absent.
  EXPECT_EQ(update("update_shortcut", "Alt+F5").error(), "Cannot release shortcut test: the system keeps it");
  EXPECT_FALSE(std::filesystem::exists(file()));
  // One the application holds already needs no probe.
  registrar->held_by_us = *platform::parse_accelerator("Alt+F4");
  // register_shortcut would still refuse Alt+F4, so success shows that is_registered is asked
  // first and the probe is skipped.
  EXPECT_TRUE(update("update_shortcut", "Alt+F4").ok);
}

// Where nothing registers shortcuts the setting is only recorded: stored,
// while every registration says it is not registered.
class NoShortcutServiceTest : public GlobalShortcutsTest {
 protected:
  NoShortcutServiceTest() : NoShortcutServiceTest(std::make_shared<platform::NoShortcutService>()) {}
  explicit NoShortcutServiceTest(std::shared_ptr<platform::NoShortcutService> none)
      : GlobalShortcutsTest(WindowsTestOptions{.shortcut_registrar = none}), system(std::move(none)) {}
  std::shared_ptr<platform::NoShortcutService> system;
};

TEST_F(NoShortcutServiceTest, TheSettingIsRecordedButNothingIsRegistered) {
  EXPECT_TRUE(update("update_shortcut", "Alt+Q").ok);
  EXPECT_TRUE(std::filesystem::exists(file()));
  const auto accelerator = *platform::parse_accelerator("Alt+Q");
  EXPECT_EQ(system->register_shortcut(accelerator), core::fail(std::string(platform::kShortcutsNotRegisteredText)));
  EXPECT_FALSE(system->is_registered(accelerator));
}

TEST_F(GlobalShortcutsTest, AnUnwritableFileFailsWithTheSystemsText) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  const Answer answer = update("update_shortcut", "Alt+Q");
  ASSERT_FALSE(answer.ok);
  // Just the marker is matched, since the number and the wording before it come from the system.
  EXPECT_NE(answer.error().find("(os error"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace velmora::windows::testing
