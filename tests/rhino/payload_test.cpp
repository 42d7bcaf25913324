// The plug-in payload: the application's own build against a signed
// component, and the content-addressed payload folders.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/parse.hpp"
#include "core/random.hpp"
#include "rhino/payload_folders.hpp"
#include "rhino/plugin_payload.hpp"
#include "rhino/update_store.hpp"
#include "support/files.hpp"
#include "support/results.hpp"
#include "support/process_tree.hpp"

namespace velmora::rhino {
namespace {

using test::error_of;
using test::ok;

// Checks which plug-in payload is chosen for a Rhino major and how the chosen files are laid out
// on disk, reused, repaired and later moved aside. The helpers build payloads whose bytes spell
// out their source or marker, so a test can tell from the text which build or folder it got.
// Selection tests feed a cached component through a callback and collect warnings in the fixture.
// Folder tests stage payloads below a temporary root with a seeded random source, which makes
// generated names repeatable. The cleanup test builds on staging, because it needs real staged
// folders to judge.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const PayloadFile& file) { return {file.bytes.begin(), file.bytes.end()}; }

// Puts a foreign library before the plug-in's own entry, so a reader that simply took the first
// library would report 9.9.9 instead of the given version.
std::string deps_naming(std::string_view version) {
  return R"({"libraries":{"Other/9.9.9":{},"Velmora.Rhino/)" + std::string(version) + R"(":{"type":"project"}}})";
}

// The id is given separately from the major a test asks for, which lets plugin9's files be offered
// for Rhino 8.
CachedPluginComponent component(std::string id, std::string_view version) {
  CachedPluginComponent cached{std::move(id), {}};
  for (const auto name : kPayloadFileNames) cached.files[std::string(name)] = bytes("signed " + std::string(name));
  // Replaces the text the loop has just stored, so it has to come after the loop. This file must
  // be real JSON because the selection reads the version out of it.
  cached.files["Velmora.Rhino.deps.json"] = bytes(deps_naming(version));
  return cached;
}

class PayloadSelectionTest : public ::testing::Test {
 protected:
  // Gives majors 8 and 9 an assembly that names its major. The other four payload files are not
  // put here, so the selection has to produce them without finding them in this folder.
  void SetUp() override {
    for (const int major : {8, 9}) {
      const auto folder = dir_ / "rhino-plugin" / std::to_string(major);
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "Velmora.Rhino.rhp") << "MZ embedded " << major;
    }
  }
  // The callback returns the captured payload whatever major it is asked about, so a component can
  // be paired with the wrong major. Warnings pile up in the fixture over several calls of one
  // test.
  core::Result<Payload> select(int major, CachedPayload cached) {
    return select_rhino_plugin_payload(major, PayloadSources{dir_.path(), [cached](int) { return cached; },
                                                             [this](std::string_view line) { warnings_.emplace_back(line); }});
  }
  test::TempDir dir_;
  std::vector<std::string> warnings_;
};

TEST_F(PayloadSelectionTest, EmbeddedBuildWithoutAnUpdate) {
  // std::monostate means that no component is cached, which is silent, unlike UnusableCache, which
  // leads to a warning.
  const auto nine = ok(select(9, std::monostate{}));
  ASSERT_EQ(nine.size(), 5u);
  // Pins the order as well as the names, because checks here and further down address files by
  // index: 0 is the assembly, 1 the dependency file, 2 the runtime configuration, 3 the toolbar
  // and 4 the SVG.
  for (std::size_t i = 0; i < nine.size(); ++i) EXPECT_EQ(nine[i].name, kPayloadFileNames[i]);
  EXPECT_EQ(text_of(nine[0]), "MZ embedded 9");
  const auto deps = core::parse_json(text_of(nine[1])).value();
  EXPECT_EQ(deps["runtimeTarget"]["name"], ".NETCoreApp,Version=v8.0");
  EXPECT_TRUE(deps["targets"][".NETCoreApp,Version=v8.0"]["Velmora.Rhino/0.1.0-beta.36.17"]["runtime"].contains("Velmora.Rhino.rhp"));
  // Parsing would hide the layout, so the raw text is searched: CRLF line ends, two-space
  // indentation and runtimeTarget as the first key.
  EXPECT_NE(text_of(nine[1]).find("{\r\n  \"runtimeTarget\": {\r\n"), std::string::npos);
  const auto config = core::parse_json(text_of(nine[2])).value();
  EXPECT_EQ(config["runtimeOptions"]["tfm"], "net8.0");
  EXPECT_EQ(config["runtimeOptions"]["frameworks"][1]["version"], "8.0.0");
  // Chinese texts of the toolbar as decimal character references.
  EXPECT_NE(text_of(nine[3]).find("<locale_2052>&#25171;&#24320;Velmora</locale_2052>"), std::string::npos);
  // The characters must not appear raw as well; 25171 and 24320 above are the decimal code points
  // of these two.
  EXPECT_EQ(text_of(nine[3]).find("打开"), std::string::npos);
  EXPECT_EQ(text_of(ok(select(8, std::monostate{}))[2]).find("net7.0") != std::string::npos, true);
  EXPECT_TRUE(warnings_.empty());

  // Rhino 8's assembly is still in place, so the error also shows that one major never borrows the
  // other's build.
  std::filesystem::remove(dir_ / "rhino-plugin" / "9" / "Velmora.Rhino.rhp");
  EXPECT_TRUE(error_of(select(9, std::monostate{})).starts_with("The Rhino 9 plug-in assembly is not part of this build"));
  // No folder exists for 7 either, yet the message is about the version, so the major is judged
  // before the assembly is looked for.
  EXPECT_EQ(error_of(select(7, std::monostate{})), "Only Rhino 8 and Rhino 9 are supported.");
}

TEST_F(PayloadSelectionTest, SignedComponentWinsWhenNotOlder) {
  // The embedded build is 0.1.0-beta.36.17 and version precedence decides: 36.16 loses, an equal
  // version goes to the signed files, and 0.1.0 ranks above its own betas. With beta.36.9 a plain
  // text comparison would go wrong, since it puts 9 after 17. A version that does not parse loses
  // as well and is not an error.
  for (const auto& [version, signed_wins] : std::vector<std::pair<std::string, bool>>{
           {"0.1.0-beta.36.16", false}, {"0.1.0-beta.36.17", true}, {"0.1.0", true}, {"0.1.0-beta.36.9", false},
           {"not a version", false}}) {
    const auto payload = ok(select(9, component("plugin9", version)));
    EXPECT_EQ(text_of(payload[0]), signed_wins ? "signed Velmora.Rhino.rhp" : "MZ embedded 9") << version;
  }
  EXPECT_TRUE(warnings_.empty());

  // Another component's files recorded under this major: refused with a warning.
  EXPECT_EQ(text_of(ok(select(8, component("plugin9", "1.0.0")))[0]), "MZ embedded 8");
  EXPECT_EQ(text_of(ok(select(8, UnusableCache{}))[0]), "MZ embedded 8");
  // Two equal lines, one for the wrong id and one for the unusable cache: both end in the same
  // warning and the embedded build.
  EXPECT_EQ(warnings_, std::vector<std::string>(2, "[rhino-installer] Invalid cached Rhino 8 package; using the embedded package."));

  // Here the id matches and the version wins, so a missing file is an error. There is no fallback,
  // although the embedded Rhino 9 build is available.
  auto incomplete = component("plugin9", "1.0.0");
  incomplete.files.erase("Velmora.Rhino.svg");
  EXPECT_EQ(error_of(select(9, incomplete)), "Signed Rhino payload is missing Velmora.Rhino.svg");
}

TEST(PayloadVersion, FirstPluginLibraryDecides) {
  EXPECT_EQ(ok(read_payload_plugin_version(deps_naming("2.0.0"))).to_string(), "2.0.0");
  // An array in place of the object counts as missing metadata, while a proper object without a
  // plug-in entry gets the message about the version.
  EXPECT_EQ(error_of(read_payload_plugin_version(R"({"libraries":[]})")), "Rhino plugin dependency metadata is missing");
  EXPECT_EQ(error_of(read_payload_plugin_version(R"({"libraries":{"Other/1.0.0":{}}})")), "Rhino plugin version is missing");
}

// Contents are the file name plus the marker, so payloads with different markers differ in all
// files and the same marker reproduces the same payload. The assembly made here carries no
// identifier attribute.
Payload marked_payload(std::string_view marker) {
  Payload payload;
  for (const auto name : kPayloadFileNames) payload.push_back({std::string(name), bytes(std::string(name) + std::string(marker))});
  return payload;
}

TEST(PayloadFolders, NamesAndIdentifier) {
  const std::string id(20, 'a');
  // The identifier is 20 hexadecimal digits in either case, optionally followed by "-repair-" and
  // 16 more digits. A suffix of 15 digits or none, an identifier of 19 digits and the letter g are
  // refused.
  for (const auto& [name, accepted] : std::vector<std::pair<std::string, bool>>{
           {id, true}, {std::string(20, 'F'), true}, {id + "-repair-" + std::string(16, '0'), true},
           {id + "-repair-" + std::string(15, '0'), false}, {std::string(19, 'a'), false}, {id + "-repair-", false},
           {std::string(20, 'g'), false}}) {
    EXPECT_EQ(payload_folder_identifier(name).has_value(), accepted) << name;
  }
  // Any change of a name or of bytes, the runtime configuration included, changes it.
  const auto base = marked_payload("x");
  auto config = base;
  config[2].bytes.push_back('!');
  auto renamed = base;
  // Only the case of the name changes, and the identifier must still differ, so names count
  // exactly as written.
  renamed[4].name = "Velmora.Rhino.SVG";
  EXPECT_EQ(payload_identifier(base).size(), 20u);
  EXPECT_NE(payload_identifier(base), payload_identifier(config));
  EXPECT_NE(payload_identifier(base), payload_identifier(renamed));
}

TEST(PayloadFolders, StagesOnceReusesAndRepairsWithoutTouchingAnEditedFolder) {
  test::TempDir dir;
  core::SeededRandom random(7);
  const auto root = dir / "RhinoPlugin";
  const auto payload = marked_payload("9");
  const auto first = ok(stage_rhino_plugin_payload(9, payload, root, random));
  // Folders are addressed by major and content identifier, and staging answers with the path of
  // the assembly inside that folder.
  const auto folder = root / "9" / payload_identifier(payload);
  EXPECT_EQ(first, folder / "Velmora.Rhino.rhp");
  // The write time is the evidence for reuse: a second call that wrote the assembly again would
  // normally change it.
  const auto written = std::filesystem::last_write_time(first);
  EXPECT_EQ(ok(stage_rhino_plugin_payload(9, payload, root, random)), first);
  EXPECT_EQ(std::filesystem::last_write_time(first), written);

  // An edited toolbar: the folder stays as it is, a repair folder is made
  // once and then reused.
  std::ofstream(folder / "Velmora.Rhino.rui") << "edited";
  // The identifier still leads to the edited folder, but its files no longer match the payload, so
  // staging makes a full copy under a repair name and returns that path.
  const auto repaired = ok(stage_rhino_plugin_payload(9, payload, root, random));
  const auto repair_name = repaired.parent_path().filename().string();
  // A second generator with the same seed replays the draws: one for the first staging folder,
  // none for the reuse, then the repair name. Another draw added before that point in the staging
  // code would break the comparison below.
  core::SeededRandom same(7);
  (void)same.next_u64();  // the first payload's staging folder
  EXPECT_EQ(repair_name, random_store_name(payload_identifier(payload) + "-repair-", same));
  // A repair name leads back to the plain identifier, so both folders belong to the same payload.
  EXPECT_EQ(payload_folder_identifier(repair_name), payload_identifier(payload));
  EXPECT_TRUE(payload_directory_matches(repaired.parent_path(), payload));
  EXPECT_EQ(test::read_file_text(folder / "Velmora.Rhino.rui"), "edited");
  EXPECT_EQ(ok(stage_rhino_plugin_payload(9, payload, root, random)), repaired);
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root / "9")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".staging-"));
    ++entries;
  }
  // Four staging calls for Rhino 9 leave the edited folder and a single repair folder.
  EXPECT_EQ(entries, 2u);

  // A version folder that is a link: refused, nothing written.
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", root / "8");
  EXPECT_EQ(error_of(stage_rhino_plugin_payload(8, marked_payload("8"), root, random)),
            "Rhino 8 payload directory is linked or unsafe: " + (root / "8").string());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

TEST(PayloadFolders, StagingRemovalTouchesOnlyThePayloadsOwnNames) {
  test::TempDir dir;
  const auto payload = marked_payload("x");
  const auto staging = dir / ".staging-1-00";
  std::filesystem::create_directories(staging);
  for (const auto& file : payload) std::ofstream(staging / file.name) << "x";
  std::ofstream(staging / "foreign.txt") << "kept";
  remove_staging_directory(staging, dir / "other-parent" / "aaaa", payload);  // not a sibling: nothing happens
  EXPECT_TRUE(std::filesystem::exists(staging / "Velmora.Rhino.rhp"));
  // The target now shares the staging folder's parent, so the payload's files are deleted by name.
  // A recursive removal would take foreign.txt along.
  remove_staging_directory(staging, dir / std::string(20, 'a'), payload);
  EXPECT_FALSE(std::filesystem::exists(staging / "Velmora.Rhino.rhp"));
  EXPECT_EQ(test::read_file_text(staging / "foreign.txt"), "kept");  // the folder is not empty: it stays
}

// A payload whose assembly carries the plug-in's identifier attribute.
Payload assembly_payload(std::string_view marker) {
  auto payload = marked_payload(marker);
  // The explicit length 3 keeps the zero byte in the middle; without it the literal would end
  // after its first byte. The trailing zero bytes below are added by count for the same reason.
  std::string assembly = "MZ" + std::string(marker) + std::string("\x01\x00\x24", 3) + "b55c8d32-2c2f-4da2-84ca-b7c88c1a8de5";
  assembly += std::string(2, '\0');
  payload[0].bytes = bytes(assembly);
  return payload;
}

TEST(PayloadCleanup, MovesOnlySupersededManagedFoldersAsideWithAJournal) {
  test::TempDir dir;
  core::SeededRandom random(7);
  const auto root = dir / "RhinoPlugin";
  const auto backups = dir / "RhinoPluginBackups" / "9" / "managed-versions";
  const auto old_plugin = ok(stage_rhino_plugin_payload(9, assembly_payload("old"), root, random));
  const auto current = ok(stage_rhino_plugin_payload(9, assembly_payload("new"), root, random));
  const auto plain = ok(stage_rhino_plugin_payload(9, marked_payload("no attribute"), root, random));  // not one we can verify
  std::filesystem::create_directories(root / "9" / "foreign");
  EXPECT_TRUE(is_managed_payload_folder(old_plugin.parent_path()));
  EXPECT_FALSE(is_managed_payload_folder(plain.parent_path()));
  // A registration record lying beside the payload's own files must not stop the folder from
  // counting as managed.
  std::ofstream(old_plugin.parent_path() / "previous-registration-12.json") << "{}";
  EXPECT_TRUE(is_managed_payload_folder(old_plugin.parent_path()));

  // Only the old plug-in's folder qualifies: current is the registered one, plain has no
  // identifier attribute, and foreign is not a payload folder name.
  const auto moved = ok(clean_managed_rhino_payloads(root / "9", current, backups, velmora::test::kept(), random));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].original_path, old_plugin.parent_path().string());
  const std::filesystem::path backup(moved[0].backup_path);
  EXPECT_TRUE(backup.parent_path().filename().string().starts_with("obsolete-"));
  EXPECT_EQ(test::read_file_text(backup / "Velmora.Rhino.svg"), "Velmora.Rhino.svgold");
  // The journal lies in the obsolete- folder beside the moved payload folder, not inside it.
  const auto journal_text = test::read_file_text(backup.parent_path() / "RESTORE.json");
  const auto journal = core::parse_json(journal_text).value();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["originalPath"], moved[0].original_path);
  EXPECT_EQ(journal[0]["backupPath"], moved[0].backup_path);
  EXPECT_TRUE(journal_text.starts_with("[\n  {")) << journal_text;
  EXPECT_FALSE(std::filesystem::exists(old_plugin));
  EXPECT_TRUE(std::filesystem::exists(current));
  EXPECT_TRUE(std::filesystem::exists(plain));
  EXPECT_TRUE(std::filesystem::exists(root / "9" / "foreign"));
  // A second run has nothing left to move and answers with an empty list, not an error.
  EXPECT_TRUE(ok(clean_managed_rhino_payloads(root / "9", current, backups, velmora::test::kept(), random)).empty());

  // This assembly exists and lies below the root, but its folder cannot be verified, so it is
  // refused as the current registration.
  EXPECT_EQ(error_of(clean_managed_rhino_payloads(root / "9", plain, backups, velmora::test::kept(), random)),
            "Current registration is outside the verified managed payload root; cleanup skipped.");
  EXPECT_EQ(error_of(clean_managed_rhino_payloads(root / "9", root / "9" / "missing.rhp", backups,
                                                  velmora::test::kept(), random)),
            "The current registered plugin is missing; no cleanup was attempted.");
  // Gives the next call something it could move, so that the final existence check proves the
  // refusal came first.
  const auto older = ok(stage_rhino_plugin_payload(9, assembly_payload("older"), root, random));
  EXPECT_EQ(
      error_of(clean_managed_rhino_payloads(root / "9", current, root / "9" / "inside", velmora::test::kept(), random)),
      "Backup directory must be outside the managed version root.");
  EXPECT_TRUE(std::filesystem::exists(older));
}

}  // namespace
}  // namespace velmora::rhino
