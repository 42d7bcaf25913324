// The signed component updater against loopback mirrors signed with a key
// made for the test: catalog checks, the update run, the store's re-checks,
// the rollback and the runtime lookup.
#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "rhino/fake_mirror.hpp"
#include "rhino/update_run.hpp"
#include "rhino/update_store.hpp"
#include "support/files.hpp"
#include "support/results.hpp"

namespace velmora::rhino {
namespace {

using test::error_of;
using test::FakeMirror;
using test::ok;

// Runs the component updater against a loopback mirror with signed catalogs, then checks the rules
// for addresses, catalogs, bundles, state and stored files one at a time. A run test publishes
// bundles, serves a catalog listing them and calls the updater on the fixture's root, so the
// state, the cached catalogs and the extracted components carry over from one call to the next.
// The probe counts the plug-in syncs: one is expected when a plug-in component becomes active,
// none in prepare-only runs or when just the runtime changes. The UpdateRecords tests need no
// store on disk.
struct SyncProbe {
  int calls = 0;
  // The returned callable keeps a pointer to this probe, so the probe must outlive the run it is
  // passed to.
  PluginSync sync() {
    return [this]() -> core::Result<bool> {
      ++calls;
      return true;
    };
  }
};

// Flips the lowest bit of one byte. The file size stays the same, so only a check of the contents
// can notice the change.
void overwrite_byte(const std::filesystem::path& file, std::size_t at) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekg(static_cast<std::streamoff>(at));
  const char c = static_cast<char>(stream.get());
  // Reading has moved the position past the byte, and a file stream also needs a seek between
  // reading and writing.
  stream.seekp(static_cast<std::streamoff>(at));
  stream.put(static_cast<char>(c ^ 0x01));
}

class UpdateRunTest : public ::testing::Test {
 protected:
  // Does not exist when a test starts; the first successful update creates it.
  std::filesystem::path root() const { return dir_ / "Velmora" / "RhinoUpdates"; }
  test::TempDir dir_;
  FakeMirror mirror_;
  SyncProbe probe_;
  core::SeededRandom random_{37};
};

TEST_F(UpdateRunTest, InstallsComponentsThenRollsBackOneStep) {
  // The result is the component's catalog entry. Publishing alone offers nothing to the updater
  // until the entry is listed in a served catalog.
  const auto runtime1 = mirror_.publish_bundle("acct", "runtime", "1.0.0", 1, {{"runtime.js", "export const v = 1;"}});
  const auto plugin = mirror_.publish_bundle("acct", "plugin9", "0.1.0-beta.37", 12, test::plugin_files("plugin9", "a"));
  mirror_.serve_catalog("acct", mirror_.envelope(core::Json::array({runtime1, plugin})));
  const auto channel = mirror_.channel();

  // The third argument is the prepare-only switch; false allows the plug-in sync to run.
  auto first = ok(run_rhino_component_update(root(), channel, false, probe_.sync(), random_));
  EXPECT_EQ(first.updated, (std::vector<std::string>{"runtime", "plugin9"}));
  EXPECT_TRUE(first.published);
  EXPECT_TRUE(first.desktop_restart_required);
  EXPECT_TRUE(first.plugin_restart_required);  // the sync ran for the active plug-in component
  EXPECT_EQ(probe_.calls, 1);
  // The status lists components by id, plugin9 before runtime, while updated above has the order
  // of the catalog. canRollback is true after the very first run already.
  EXPECT_EQ(core::write_json(status_json(first.status)),
            R"({"channel":"rhino-v1","components":[{"id":"plugin9","version":"0.1.0-beta.37","revision":12,"error":null},)"
            R"({"id":"runtime","version":"1.0.0","revision":1,"error":null}],"canRollback":true})");
  auto location = ok(locate_rhino_runtime(root(), channel));
  ASSERT_TRUE(location);
  EXPECT_EQ(test::read_file_text(location->path), "export const v = 1;");
  EXPECT_EQ(location->sha256, runtime1["sha256"].get<std::string>());

  // The same catalog again: nothing above `highest`, nothing downloaded.
  const auto requests_before = mirror_.server().request_count();
  auto again = ok(run_rhino_component_update(root(), channel, true, probe_.sync(), random_));
  EXPECT_TRUE(again.updated.empty());
  EXPECT_EQ(mirror_.server().request_count(), requests_before + 1);  // only latest.json

  const auto runtime2 = mirror_.publish_bundle("acct", "runtime", "1.1.0", 2, {{"runtime.js", "export const v = 2;"}});
  // Only the runtime moves, from revision 1 to 2. plugin9 is listed again at 12 and must not be
  // reported as updated.
  mirror_.serve_catalog("acct", mirror_.envelope(core::Json::array({runtime2, plugin})));
  auto second = ok(run_rhino_component_update(root(), channel, true, probe_.sync(), random_));
  EXPECT_EQ(second.updated, std::vector<std::string>{"runtime"});
  EXPECT_FALSE(second.plugin_restart_required);  // prepareOnly: no sync
  EXPECT_EQ(probe_.calls, 1);

  // Brings back the set from before the second update: runtime goes from 1.1.0 to 1.0.0 and
  // plugin9 keeps its version.
  auto back = ok(rollback_rhino_components(root(), channel, probe_.sync(), random_));
  EXPECT_EQ(back.updated, std::vector<std::string>{"runtime"});
  EXPECT_TRUE(back.desktop_restart_required);
  EXPECT_EQ(probe_.calls, 1);  // only "runtime" changed: no plug-in sync
  EXPECT_FALSE(back.status.can_rollback);
  // Index 1 is the runtime, because the list is sorted by id.
  EXPECT_EQ(back.status.components[1].version, "1.0.0");
  // The rollback uses up the previous set, so a second one is an error and does not swap forward
  // to 1.1.0.
  EXPECT_EQ(error_of(rollback_rhino_components(root(), channel, probe_.sync(), random_)),
            "No previous Rhino component update is available");
  // A rolled-back revision is not installed again: highest still holds 2.
  EXPECT_TRUE(ok(run_rhino_component_update(root(), channel, true, probe_.sync(), random_)).updated.empty());
}

// The rollback is committed when state.json is written; a status that
// cannot be read afterwards is reported inside the successful answer.
TEST_F(UpdateRunTest, RollbackCommittedThenStatusFailureIsReportedInsideTheResult) {
  const auto first = mirror_.publish_bundle("acct", "plugin9", "0.1.0", 1, test::plugin_files("plugin9", "a"));
  mirror_.serve_catalog("acct", mirror_.envelope(core::Json::array({first})));
  const auto channel = mirror_.channel();
  // Both installs are prepare-only and never call the probe, so the damaging callback below is the
  // only sync in this test.
  ok(run_rhino_component_update(root(), channel, true, probe_.sync(), random_));
  const auto second = mirror_.publish_bundle("acct", "plugin9", "0.2.0", 2, test::plugin_files("plugin9", "b"));
  mirror_.serve_catalog("acct", mirror_.envelope(core::Json::array({second})));
  ok(run_rhino_component_update(root(), channel, true, probe_.sync(), random_));

  // The plug-in sync runs between the state write and the status; here it
  // leaves a state file that no longer reads.
  const std::string before = test::read_file_text(root() / "state.json");
  std::string committed;
  const PluginSync damaging_sync = [&]() -> core::Result<bool> {
    committed = test::read_file_text(root() / "state.json");
    // A lone brace is not complete JSON, so reading the state for the status must fail from here
    // on.
    std::ofstream(root() / "state.json", std::ios::binary | std::ios::trunc) << "{";
    return false;
  };
  auto back = ok(rollback_rhino_components(root(), channel, damaging_sync, random_));
  EXPECT_EQ(back.updated, std::vector<std::string>{"plugin9"});
  EXPECT_TRUE(back.published);
  ASSERT_TRUE(back.status_error);
  EXPECT_FALSE(back.status_error->empty());
  // With an unreadable state the list is left empty; no versions are reported from memory.
  EXPECT_TRUE(back.status.components.empty());
  // The sync saw the rolled-back set already written: the first plug-in, no step back.
  EXPECT_NE(committed, before);
  // Puts back the text the sync saw, so the committed state can be examined through the normal
  // status call.
  std::ofstream(root() / "state.json", std::ios::binary | std::ios::trunc) << committed;
  const auto restored = ok(rhino_component_status(root(), channel));
  EXPECT_FALSE(restored.can_rollback);
  ASSERT_EQ(restored.components.size(), 1u);
  EXPECT_EQ(restored.components[0].version, "0.1.0");
  const auto json = outcome_json(back);
  EXPECT_EQ(json["statusError"], *back.status_error);
  // The empty status still names the channel, so the answer keeps its usual shape next to
  // statusError.
  EXPECT_EQ(core::write_json(json["status"]), R"({"channel":"rhino-v1","components":[],"canRollback":false})");
}

TEST_F(UpdateRunTest, TamperedStoreFilesShowInStatusAndBlockRollback) {
  const auto runtime = mirror_.publish_bundle("acct", "runtime", "1.0.0", 1, {{"runtime.js", "one"}});
  const auto plugin = mirror_.publish_bundle("acct", "plugin8", "2.0.0", 3, test::plugin_files("plugin8", "b"));
  mirror_.serve_catalog("acct", mirror_.envelope(core::Json::array({runtime, plugin})));
  const auto channel = mirror_.channel();
  ok(run_rhino_component_update(root(), channel, true, probe_.sync(), random_));
  auto state = ok(read_rhino_update_state(root()));

  // A rollback to a previous set whose files were altered changes nothing.
  overwrite_byte(root() / "components" / plugin["sha256"].get<std::string>() / "Velmora.Rhino.svg", 1);
  State tampered = state;
  // Naming the current set as the previous one makes the altered files the target of the rollback,
  // without publishing a second version.
  tampered.previous = state.current;
  ok(write_rhino_update_state(root(), tampered, random_));
  EXPECT_EQ(error_of(rollback_rhino_components(root(), channel, probe_.sync(), random_)),
            "Extracted Rhino update was modified; refusing to load it");
  auto status = ok(rhino_component_status(root(), channel));
  ASSERT_EQ(status.components.size(), 2u);
  // plugin8 sorts before runtime. The damage is reported on its own entry, and the untouched
  // runtime stays free of errors.
  EXPECT_EQ(status.components[0].error, "Extracted Rhino update was modified; refusing to load it");
  EXPECT_EQ(status.components[1].error, std::nullopt);

  // Both came from one catalog: altering it makes both unavailable.
  overwrite_byte(root() / "catalogs" / (state.current["runtime"].catalog + ".json"), 3);
  status = ok(rhino_component_status(root(), channel));
  EXPECT_EQ(status.components[1].error, "Cached catalog was modified");
  // The state records just a catalog and an id, so version and revision cannot be known without
  // the catalog; "unavailable" and 0 are reported instead.
  EXPECT_EQ(status.components[1].version, "unavailable");
  EXPECT_EQ(status.components[1].revision, 0u);
  // The runtime's own files were not altered, but they are not handed out once the catalog that
  // vouches for them fails its check.
  EXPECT_EQ(error_of(locate_rhino_runtime(root(), channel)), "Cached catalog was modified");
  // Neither the refused rollback nor the status calls rewrote the state: it is byte for byte what
  // the test stored.
  EXPECT_EQ(test::read_file_text(root() / "state.json"), write_state(tampered));
}

TEST_F(UpdateRunTest, FlippedCatalogByteFailsTheSignatureAndChangesNothing) {
  const auto runtime = mirror_.publish_bundle("acct", "runtime", "1.0.0", 1, {{"runtime.js", "x"}});
  // The document is kept as text because the signature covers its exact bytes, one of which is
  // changed after signing.
  auto document = core::write_json(
      core::Json{{"schema", 1}, {"channel", "rhino-v1"}, {"hostApi", 1}, {"components", core::Json::array({runtime})}});
  auto envelope = ok(core::parse_json(mirror_.envelope_of_document(document)));
  // The altered document goes back into the envelope, whose signature still belongs to the
  // original text.
  document[10] ^= 0x01;
  envelope["signed"] = core::base64_encode(core::byte_span(document));
  mirror_.serve_catalog("acct", core::write_json(envelope));
  // A 404 from the second endpoint neither turns the failure into "not published" nor adds
  // anything to the message.
  mirror_.serve_catalog("other", "", 404);
  EXPECT_EQ(error_of(run_rhino_component_update(root(), mirror_.channel({"acct", "other"}), true, probe_.sync(), random_)),
            "Rhino update signature verification failed");
  EXPECT_FALSE(std::filesystem::exists(root() / "state.json"));
}

TEST_F(UpdateRunTest, MirrorOutcomes) {
  // Every endpoint 404: not published, nothing written.
  mirror_.serve_catalog("a", "", 404);
  mirror_.serve_catalog("b", "", 404);
  auto unpublished = ok(run_rhino_component_update(root(), mirror_.channel({"a", "b"}), false, probe_.sync(), random_));
  // Finding nothing published is a successful answer, so a caller has to look at the flag to tell
  // it from a run with no news.
  EXPECT_FALSE(unpublished.published);
  EXPECT_TRUE(unpublished.updated.empty());
  EXPECT_FALSE(std::filesystem::exists(root() / "state.json"));

  // Both failing: both texts, first endpoint first.
  mirror_.serve_catalog("a", "", 500);
  // One byte over the limit. The body is refused for its size and not for its contents, which
  // would not parse as JSON either.
  mirror_.serve_catalog("b", std::string(kMaxEnvelopeBytes + 1, ' '));
  EXPECT_EQ(error_of(run_rhino_component_update(root(), mirror_.channel({"a", "b"}), false, probe_.sync(), random_)),
            "Incomplete Rhino update redirect; Rhino download exceeds size limit");

  // A lagging mirror does not hold the update back; a bad bundle on the first
  // URL is passed over for a good one on the next.
  const auto old = mirror_.publish_bundle("a", "runtime", "1.0.0", 1, {{"runtime.js", "old"}});
  auto fresh = mirror_.publish_bundle("b", "runtime", "1.0.1", 2, {{"runtime.js", "new"}});
  // The address is right, but the bytes served there do not match the size and hash in the catalog
  // entry.
  mirror_.server().route("GET", "/a/velmora/releases/download/rhino-updates/rhino-runtime-1.0.1-2.bundle.json",
                         test::ScriptedResponse{200, {}, "not the bundle"});
  // The added address leads to the bad copy on account a, while url still names the good one on b,
  // so the run has to get past a bundle that fails its check.
  fresh["urls"] = core::Json::array({mirror_.release_url("a", "rhino-runtime-1.0.1-2.bundle.json")});
  mirror_.serve_catalog("a", mirror_.envelope(core::Json::array({old})));
  mirror_.serve_catalog("b", mirror_.envelope(core::Json::array({fresh})));
  // Endpoint a still offers revision 1 and b offers 2, and the higher one is installed whatever
  // the order of the endpoints.
  auto merged = ok(run_rhino_component_update(root(), mirror_.channel({"a", "b"}), true, probe_.sync(), random_));
  EXPECT_EQ(merged.status.components.at(0).version, "1.0.1");
}

TEST(UpdateRecords, ReleaseUrlsOfTheChannelOnly) {
  RhinoUpdateChannel channel;
  // The configured endpoint sets what is allowed: another address must agree with it in scheme,
  // host, port, account and release tag.
  channel.endpoints = {"https://mirror.example/acct/velmora/releases/download/rhino-updates/latest.json"};
  struct Case {
    std::string url;
    bool trusted;
  };
  const std::string base = "https://mirror.example/acct/velmora/releases/download/rhino-updates/";
  // Port 443 is the default for https and passes when written out, whereas 8443 does not. A host
  // in capitals, a query, another tag, plain http and another account are refused as well.
  for (const auto& [url, trusted] : std::vector<Case>{
           {base + "latest.json", true},
           {"https://mirror.example:443/acct/velmora/releases/download/rhino-updates/latest.json", true},
           {"https://mirror.example:8443/acct/velmora/releases/download/rhino-updates/latest.json", false},
           {"https://MIRROR.example/acct/velmora/releases/download/rhino-updates/latest.json", false},
           {base + "latest.json?x=1", false},
           {"https://mirror.example/acct/velmora/releases/download/other-tag/latest.json", false},
           {"http://mirror.example/acct/velmora/releases/download/rhino-updates/latest.json", false},
           {"https://mirror.example/evil/velmora/releases/download/rhino-updates/latest.json", false},
       }) {
    EXPECT_EQ(check_rhino_release_url(channel, url, "latest.json").has_value(), trusted) << url;
  }
  // The address ends in the very name asked for, so the refusal is due to the space in the name.
  // Hyphens and dots are accepted, as the next check shows.
  EXPECT_FALSE(check_rhino_release_url(channel, base + "rhino-x y.bundle.json", "rhino-x y.bundle.json"));
  EXPECT_TRUE(check_rhino_release_url(channel, base + "rhino-plugin9-0.1.0-beta.37-12.bundle.json",
                                      "rhino-plugin9-0.1.0-beta.37-12.bundle.json"));
}

TEST(UpdateRecords, CatalogRulesAndMerge) {
  FakeMirror mirror;
  const auto channel = mirror.channel();
  const auto good = mirror.publish_bundle("acct", "plugin9", "1.0", 12, test::plugin_files("plugin9", "m"));
  // Signs whatever components it is given, so a failure comes from the rules for the contents and
  // not from the signature. An empty text means the catalog was accepted.
  const auto verify = [&](const core::Json& components) {
    const auto text = mirror.envelope(components);
    return error_of(verify_rhino_catalog_envelope(core::byte_span(text), channel));
  };
  EXPECT_EQ(verify(core::Json::array({good})), "");
  // An id may appear once per catalog, even if both entries are identical.
  EXPECT_EQ(verify(core::Json::array({good, good})), kInvalidManifestText);
  // Each pair spoils one field of a good entry: a space in the version or 81 characters, revision
  // 0 or one above the maximum, a hash in upper case, size 0 or one above the maximum, and an id
  // that is no component.
  for (const auto& [key, value] : std::vector<std::pair<std::string, core::Json>>{
           {"version", "1 0"}, {"version", std::string(81, 'a')}, {"revision", 0}, {"revision", kMaxRevision + 1},
           {"sha256", std::string(64, 'A')}, {"size", 0}, {"size", kMaxBundleBytes + 1}, {"id", "plugin"}}) {
    auto bad = good;
    bad[key] = value;
    EXPECT_EQ(verify(core::Json::array({bad})), kInvalidManifestText) << key;
  }
  auto renamed = good;
  renamed["revision"] = 13;  // the URL still names revision 12
  EXPECT_EQ(verify(core::Json::array({renamed})), kUntrustedUrlText);
  auto mirrors = good;
  // All five addresses are the same, so repeated entries count towards the limit.
  mirrors["urls"] = core::Json::array({good["url"], good["url"], good["url"], good["url"], good["url"]});
  EXPECT_EQ(verify(core::Json::array({mirrors})), "Too many Rhino component mirrors");
  auto extra = good;
  // An unknown field is refused by name, so adding a field to catalogs would make this reader
  // reject them.
  extra["note"] = "x";
  EXPECT_EQ(verify(core::Json::array({extra})), "unknown field `note` in Component");
  // The envelope is correctly signed, but a good signature does not help a catalog made for
  // another channel.
  const auto wrong_channel = mirror.envelope_of_document(
      R"({"schema":1,"channel":"rhino-v2","hostApi":1,"components":[]})");
  EXPECT_EQ(error_of(verify_rhino_catalog_envelope(core::byte_span(wrong_channel), channel)), kIncompatibleText);

  // a and b differ in the revision only, 12 against 13; c has b's revision with another hash.
  Component a{"plugin9", "1.0", 12, "", {}, std::string(64, 'a'), 1};
  Component b = a;
  b.revision = 13;
  Component c = b;
  c.sha256 = std::string(64, 'c');
  // The merge just carries the envelopes along, so one distinct byte apiece is enough to see which
  // was kept.
  const std::vector<std::uint8_t> first{1}, second{2};
  auto merged = ok(merge_catalogs({{Catalog{1, "rhino-v1", 1, {a}}, first}, {Catalog{1, "rhino-v1", 1, {b}}, second}}));
  EXPECT_EQ(merged.at(0).component.revision, 13u);
  // The winner must bring its own envelope, or it would be stored with a catalog that does not
  // list it.
  EXPECT_EQ(merged.at(0).envelope, second);
  // One revision with two hashes offers no way to prefer either, so the merge fails instead of
  // picking one.
  EXPECT_EQ(error_of(merge_catalogs({{Catalog{1, "rhino-v1", 1, {b}}, first}, {Catalog{1, "rhino-v1", 1, {c}}, second}})),
            "Rhino mirrors disagree about immutable plugin9 revision 13");
}

TEST(UpdateRecords, BundleChecks) {
  // Hash and size are taken from the bundle itself, so the outer check passes and the rule under
  // test decides.
  const auto component_of = [](std::string_view id, const std::string& bundle) {
    return Component{std::string(id), "1", 1, "", {}, core::to_hex_lower(core::sha256(core::byte_span(bundle))),
                     bundle.size()};
  };
  // Contents are base64 inside the JSON, which lets a test include bytes that are not valid text.
  const auto bundle_of = [](std::string_view id, const test::BundleFiles& files) {
    core::Json encoded = core::Json::object();
    for (const auto& [name, content] : files) encoded[name] = core::base64_encode(core::byte_span(content));
    return core::write_json(core::Json{{"schema", 1}, {"id", id}, {"files", encoded}});
  };
  const auto check = [&](std::string_view id, const test::BundleFiles& files) {
    const auto bundle = bundle_of(id, files);
    return error_of(verify_rhino_update_bundle(core::byte_span(bundle), component_of(id, bundle)));
  };
  EXPECT_EQ(check("runtime", {{"runtime.js", "ok"}}), "");
  EXPECT_EQ(check("runtime", {{"runtime.js", "ok"}, {"extra.js", "x"}}), kUnexpectedFilesText);
  EXPECT_EQ(check("runtime", {{"runtime.js", ""}}), "Invalid Rhino update file size");
  // The byte 0xFF never occurs in valid UTF-8, so the decoded module is refused although its hash
  // is right.
  EXPECT_EQ(check("runtime", {{"runtime.js", "\xff"}}), "Runtime module must be UTF-8");
  EXPECT_EQ(check("plugin8", test::plugin_files("plugin8", "x")), "");
  // Both plug-ins use the same file names, so only the contents give the mix-up away: the
  // component is plugin8, the files are made for plugin9.
  EXPECT_EQ(check("plugin8", test::plugin_files("plugin9", "x")), "Rhino plugin binary/runtime does not match its component");
  auto no_pe = test::plugin_files("plugin9", "x");
  // Windows executables start with the letters MZ; swapping them makes the assembly fail the check
  // while the rest of the bundle stays good.
  no_pe["Velmora.Rhino.rhp"] = "ZM";
  EXPECT_EQ(check("plugin9", no_pe), "Rhino plugin binary/runtime does not match its component");
  auto missing = test::plugin_files("plugin9", "x");
  missing.erase("Velmora.Rhino.svg");
  EXPECT_EQ(check("plugin9", missing), kUnexpectedFilesText);
  const auto bundle = bundle_of("runtime", {{"runtime.js", "ok"}});
  auto shorter = component_of("runtime", bundle);
  // The hash is still right, and a size that is one too small is enough for the refusal.
  shorter.size -= 1;
  EXPECT_EQ(error_of(verify_rhino_update_bundle(core::byte_span(bundle), shorter)),
            "Rhino component hash/size verification failed");
}

TEST(UpdateRecords, StateFile) {
  // previous may be absent and then reads as none, while the next check shows that highest is
  // required.
  EXPECT_EQ(ok(parse_state(R"({"schema":1,"current":{},"highest":{}})")).previous, std::nullopt);
  EXPECT_EQ(error_of(parse_state(R"({"schema":1,"current":{}})")), "missing field `highest` in State");
  const std::string reference = R"({"catalog":")" + std::string(64, 'a') + R"(","id":"x"})";
  // The text is well formed, but it has four entries, and their keys a to d do not match the id x
  // inside them.
  EXPECT_EQ(error_of(parse_state(R"({"schema":1,"highest":{},"current":{"a":)" + reference + ",\"b\":" + reference +
                                 ",\"c\":" + reference + ",\"d\":" + reference + "}}")),
            "Invalid Rhino component state");
  State state;
  state.current["runtime"] = {std::string(64, 'b'), "runtime"};
  state.highest["runtime"] = 7;
  // Pins the exact text: fixed key order, and an absent previous written as null instead of being
  // left out.
  EXPECT_EQ(write_state(state), R"({"schema":1,"current":{"runtime":{"catalog":")" + std::string(64, 'b') +
                                    R"(","id":"runtime"}},"previous":null,"highest":{"runtime":7}})");
  EXPECT_EQ(ok(parse_state(write_state(state))).current, state.current);
}

TEST(UpdateStore, LinkedRootAndImmutableWrites) {
  test::TempDir dir;
  core::SeededRandom random(37);
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "linked");
  // The link leads to an ordinary directory, so the link itself is the reason for the refusal,
  // which happens on reading already.
  EXPECT_EQ(error_of(read_rhino_update_state(dir / "linked")),
            "Linked or unsafe Rhino update directory: " + (dir / "linked").string());

  // The folders above the file do not exist yet; the first write has to create them.
  const auto file = dir / "store" / "bundles" / "a.json";
  ok(write_rhino_update_file(file, core::byte_span("same"), true, random));
  // Writing the same bytes again succeeds, so repeating an update is harmless. Different bytes
  // under the same name are refused and the first contents stay.
  ok(write_rhino_update_file(file, core::byte_span("same"), true, random));
  EXPECT_EQ(error_of(write_rhino_update_file(file, core::byte_span("other"), true, random)),
            "Cached Rhino update was modified; original files were preserved");
  EXPECT_EQ(test::read_file_text(file), "same");
  // One byte over the limit. The size is judged before any parsing, since blanks alone would give
  // a different error.
  std::ofstream(dir / "store" / "state.json") << std::string(kMaxStateBytes + 1, ' ');
  EXPECT_EQ(error_of(read_rhino_update_state(dir / "store")), "Rhino update file exceeds size limit");
}

}  // namespace
}  // namespace velmora::rhino
