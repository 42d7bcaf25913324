// Export storage (copies checked byte for byte, one final rename, the
// kernel's files kept), the workspace lock, and the live export against a
// LoopbackHttpServer standing in for a running plug-in instance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/random.hpp"
#include "rhino/export_storage.hpp"
#include "rhino/live_export.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"
#include "support/results.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::rhino {
namespace {

using test::error_of;
using test::ok;

// The two ids are 32 hex digits each, one in upper and one in lower case, so the accepting tests
// cover both letter cases and the refusing test can set one case against the other.
const std::string kUpperId = "0123456789ABCDEF0123456789ABCDEF";
const std::string kOtherId = "fedcba9876543210fedcba9876543210";

// Builds the receipt's claim about one exported model and touches no file. The caller passes the
// size, which has to equal the byte count on disk: 7 for "3dm-one", 8 for "3dm-two!". The member
// "extra" has no meaning to storage and is there to check that it survives.
core::Json entry(const std::filesystem::path& folder, const std::string& id, std::uint64_t size) {
  return core::Json{{"id", id},
                    {"format", "3dm"},
                    {"size", size},
                    {"path", (folder / (id + ".3dm")).string()},
                    {"previewPath", (folder / (id + ".png")).string()},
                    {"extra", "kept"}};
}

// Wraps the entries in a receipt that passes its readback check. Tests that need a bad one spoil a
// single member afterwards, so the reason for a refusal stays clear.
core::Json receipt(std::vector<core::Json> files) {
  return core::Json{{"readback", {{"verified", true}, {"objectCount", 2}}}, {"files", std::move(files)}, {"tool", "export"}};
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  // The error code overload yields an empty range for a folder that does not exist, so an empty
  // list covers both "never created" and "created but empty". Directory order is unspecified,
  // hence the sort before names are compared.
  for (const auto& item : std::filesystem::directory_iterator(folder, ignored)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ExportStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two models differ in length, 7 and 8 bytes, so a size taken from the wrong entry does
    // not pass by chance.
    test::write_file_text(work() / (kUpperId + ".3dm"), "3dm-one");
    test::write_file_text(work() / (kUpperId + ".png"), "png-one");
    test::write_file_text(work() / (kOtherId + ".3dm"), "3dm-two!");
    test::write_file_text(work() / (kOtherId + ".png"), "png-two");
  }
  std::filesystem::path work() const { return dir_ / "work"; }
  std::filesystem::path root() const { return dir_ / "out" / "rhino"; }
  test::TempDir dir_;
  // The fixed seed makes a run repeatable. Calls within one test share this generator and draw
  // from it in turn.
  core::SeededRandom random_{37};
};

// Follows a two-model receipt through storage: one folder appears under root(), the returned
// receipt points into it, and the sources stay as they were. The fourth argument is false here,
// which lets the second entry do without a preview; the next test passes true and expects such a
// gap to be refused.
TEST_F(ExportStorageTest, CopiesEveryEntryIntoOneFinalFolderAndKeepsTheSources) {
  auto first = entry(work(), kUpperId, 7);
  // Another notation of the same folder: backslashes and a doubled separator.
  std::string path = first["path"].get<std::string>();
  std::replace(path.begin(), path.end(), '/', '\\');
  // Doubles the last separator, so "\work\0123.3dm" turns into "\work\\0123.3dm". The slashes have
  // to be replaced first, because rfind looks for a backslash and insert throws when given npos.
  first["path"] = path.insert(path.rfind('\\'), "\\");
  auto second = entry(work(), kOtherId, 8);
  second.erase("previewPath");
  second["previewUnavailable"] = true;
  const auto stored = ok(store_rhino_export(receipt({first, second}), work(), root(), false, random_));

  const auto final_folder = root() / kUpperId;
  // The single name shows two things: the folder is called after the first entry's id even though
  // it holds both models, and no staging folder is left beside it.
  EXPECT_EQ(names_in(root()), std::vector<std::string>{kUpperId});
  EXPECT_EQ(names_in(final_folder),
            (std::vector<std::string>{kUpperId + ".3dm", kUpperId + ".png", kOtherId + ".3dm"}));
  EXPECT_EQ(test::read_file_text(final_folder / (kOtherId + ".3dm")), "3dm-two!");
  // The returned paths are rebuilt in plain notation under the final folder, although the first
  // entry came in with backslashes. Members that storage does not use, such as "extra" and "tool",
  // are carried over.
  EXPECT_EQ(stored["files"][0]["path"], (final_folder / (kUpperId + ".3dm")).string());
  EXPECT_EQ(stored["files"][0]["previewPath"], (final_folder / (kUpperId + ".png")).string());
  EXPECT_EQ(stored["files"][0]["extra"], "kept");
  EXPECT_FALSE(stored["files"][1].contains("previewPath"));
  EXPECT_EQ(stored["tool"], "export");
  EXPECT_EQ(test::read_file_text(work() / (kUpperId + ".3dm")), "3dm-one");  // the kernel's file stays

  // The same first id again: a second folder, the first untouched.
  const auto again = ok(store_rhino_export(receipt({entry(work(), kUpperId, 7)}), work(), root(), true, random_));
  const auto names = names_in(root());
  // Stops the test before names[1] is read from a shorter list. The plain id sorts ahead of the
  // same id with a suffix, so names[1] is the folder made by the second call.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with(kUpperId + "-")) << names[1];
  EXPECT_GT(names[1].size(), kUpperId.size() + 1);
  EXPECT_EQ(again["files"][0]["path"], (root() / names[1] / (kUpperId + ".3dm")).string());
  EXPECT_EQ(names_in(final_folder).size(), 3u);
}

// Each bad receipt differs from a good one in a single respect, and the same good entry is
// accepted with the same arguments in the test above, so the refusal can be put down to that
// change. All cases share one error text, and root() has to stay empty after each.
TEST_F(ExportStorageTest, ReceiptsThatDoNotHoldAreRefusedBeforeAnythingIsFiled) {
  const auto good = entry(work(), kUpperId, 7);
  auto case_differs = good;
  case_differs["path"] = (work() / (kUpperId + ".3DM")).string();
  auto lower_name = good;
  // The same 32 digits with the letters in lower case. The file name has to repeat the id letter
  // for letter; equal hex value is not enough.
  lower_name["path"] = (work() / "0123456789abcdef0123456789abcdef.3dm").string();
  auto no_preview = good;
  no_preview.erase("previewPath");
  auto wrong_format = good;
  wrong_format["format"] = "obj";
  auto short_id = good;
  // Dropping the first digit leaves 31, while the paths still carry the full name of 32.
  short_id["id"] = kUpperId.substr(1);
  auto unverified = receipt({good});
  // The text "true" in place of the JSON boolean: the flag is compared by type as well as by
  // meaning.
  unverified["readback"]["verified"] = "true";
  for (const auto& [name, bad] : std::vector<std::pair<std::string, core::Json>>{
           {"verified as text", unverified},
           {"no files", receipt({})},
           {"path in another letter case", receipt({case_differs})},
           {"file named in lower case", receipt({lower_name})},
           {"required preview missing", receipt({no_preview})},
           {"format", receipt({wrong_format})},
           {"id", receipt({short_id})}}) {
    EXPECT_EQ(error_of(store_rhino_export(bad, work(), root(), true, random_)), kExportReceiptText) << name;
    EXPECT_TRUE(names_in(root()).empty()) << name;
  }
}

// These receipts are well formed and the trouble lies in the files they name, so the expected text
// is the transfer error, not kExportReceiptText. A failed check must leave neither a final nor a
// staging folder under root().
TEST_F(ExportStorageTest, FilesThatFailTheirChecksLeaveNoStagingFolder) {
  const auto rules = export_transfer_error("原生导出文件类型、链接或大小无效");
  // Empties the preview of kOtherId but leaves its 3dm at 8 bytes, so an entry that states 8 is
  // right about the model and is refused over the preview.
  test::write_file_text(work() / (kOtherId + ".png"), "");
  // Gives the model a second name outside the work folder, which raises its link count to 2. Hard
  // links cannot cross file systems, so both names sit under dir_.
  ASSERT_EQ(::link((work() / (kUpperId + ".3dm")).c_str(), (dir_ / "second-link").c_str()), 0);
  auto linked = entry(work(), kUpperId, 7);
  for (const auto& [name, bad] : std::vector<std::pair<std::string, core::Json>>{
           {"size one byte off", receipt({entry(work(), kOtherId, 9)})},
           {"empty preview", receipt({entry(work(), kOtherId, 8)})},
           {"hard-linked 3dm, second entry", receipt({entry(work(), kOtherId, 8), linked})}}) {
    EXPECT_EQ(error_of(store_rhino_export(bad, work(), root(), true, random_)), rules) << name;
    EXPECT_TRUE(names_in(root()).empty()) << name;
  }
  EXPECT_EQ(test::read_file_text(work() / (kUpperId + ".3dm")), "3dm-one");
}

TEST(WorkspacePrimitives, LockIsExclusiveUntilClosedAndEmptyDocumentsAreRefused) {
  test::TempDir dir;
  {
    // The lock belongs to the returned object. While it lives a second attempt on the same folder
    // gets the busy text, even from the same process, and leaving this block releases it.
    auto held = ok(acquire_workspace_lock(dir.path()));
    EXPECT_EQ(error_of(acquire_workspace_lock(dir.path())), kWorkspaceBusyText);
  }
  // Succeeds only because the holder above is gone. The result is dropped at the end of the
  // statement, yet kernel.lock remains on disk, so the file's presence alone does not mean the
  // workspace is in use.
  ok(acquire_workspace_lock(dir.path()));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "kernel.lock"));
  std::filesystem::create_directory(dir / "locked-folder");
  // A folder in the place of the lock file gets an error of its own, distinct from the busy text,
  // since waiting would not help.
  std::filesystem::create_directory(dir / "locked-folder" / "kernel.lock");
  EXPECT_EQ(error_of(acquire_workspace_lock(dir / "locked-folder")), "Rhino 工作件锁无效。");

  // A missing working.3dm is a success without a document, not an error. An empty file does open,
  // and it is the hashing step that refuses it.
  EXPECT_FALSE(ok(open_working_document(dir.path(), velmora::test::kept())));
  test::write_file_text(dir / "working.3dm", "");
  auto empty = ok(open_working_document(dir.path(), velmora::test::kept()));
  ASSERT_TRUE(empty);
  EXPECT_EQ(error_of(hash_working_document(empty->get())), "Rhino 工作稿为空。");
  test::write_file_text(dir / "working.3dm", "abc");
  // The document is opened anew after the rewrite. The expected value is the digest of the three
  // bytes "abc" in lower-case hex.
  auto document = ok(open_working_document(dir.path(), velmora::test::kept()));
  ASSERT_TRUE(document);
  EXPECT_EQ(core::to_hex_lower(ok(hash_working_document(document->get()))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A plug-in instance that saves the document into the staging folder its
// slot names and answers with `answer` (the slot filled in).
class LiveExportTest : public ::testing::Test {
 protected:
  // Writes the descriptor through which the export finds the plug-in. Its instanceId has to equal
  // the one run() asks for, and its url has to be that of the loopback server.
  void SetUp() override {
    test::write_file_text(beta() / "connection.json",
               core::write_json(core::Json{{"protocol", 1},
                                           {"url", plugin_.url("/")},
                                           {"token", std::string(64, 'f')},
                                           {"instanceId", kInstance}}));
    std::filesystem::create_directories(staging());
  }
  // Installs the plug-in's answer for the next export. The handler keeps the request in seen_,
  // saves the model under the slot the request names and only then builds the reply, so the file
  // exists by the time the receipt is checked.
  void answer_with(std::function<core::Json(const std::string& slot, const std::filesystem::path& staging)> make) {
    plugin_.route("POST", "/mcp", [this, make](const test::RecordedRequest& request) {
      const auto body = core::parse_json(request.body).value();
      const std::string slot = body["params"]["slot"].get<std::string>();
      seen_ = body;
      // "document" is 8 bytes long, the size good_receipt states.
      test::write_file_text(staging() / slot / (kOtherId + ".3dm"), "document");
      return test::ScriptedResponse{200, {}, core::write_json(make(slot, staging() / slot))};
    });
  }
  // The answer that passes: it repeats the slot as its id, names document 3 as run() does by
  // default, and lists one file. The entry has no preview, and live export accepts that.
  static core::Json good_receipt(const std::string& slot, const std::filesystem::path& folder) {
    auto file = entry(folder, kOtherId, 8);
    file.erase("previewPath");
    return core::Json{{"jsonrpc", "2.0"},
                      {"id", slot},
                      {"result",
                       {{"documentId", 3},
                        {"source", "rhino"},
                        {"readback", {{"verified", true}, {"objectCount", 4}}},
                        {"files", core::Json::array({file})}}}};
  }
  core::Result<core::Json> run(std::string_view conversation = "chat-1", std::uint32_t document = 3) {
    return export_live_document(LiveExportPlaces{beta(), dir_ / "results" / "chat", staging(), random_}, conversation,
                                kInstance, document);
  }
  std::filesystem::path beta() const { return dir_ / "RhinoBeta"; }
  std::filesystem::path staging() const { return dir_ / "tmp"; }
  const std::string kInstance = std::string(32, 'a');
  test::TempDir dir_;
  core::SeededRandom random_{37};
  test::LoopbackHttpServer plugin_;
  core::Json seen_;
};

// Follows one export from request to filed copy: results root, conversation id, "rhino", "live",
// then the id of the delivered file. The slot also serves as the JSON-RPC id, which lets a reply
// be matched to its request.
TEST_F(LiveExportTest, FilesTheDeliveredCopyInTheLiveFolder) {
  answer_with(good_receipt);
  const auto stored = ok(run());
  const auto live = dir_ / "results" / "chat" / "chat-1" / "rhino" / "live" / kOtherId;
  EXPECT_EQ(test::read_file_text(live / (kOtherId + ".3dm")), "document");
  EXPECT_EQ(stored["files"][0]["path"], (live / (kOtherId + ".3dm")).string());
  EXPECT_EQ(seen_["method"], "velmora/exportLiveDocument");
  EXPECT_EQ(seen_["params"]["documentId"], 3);
  EXPECT_EQ(seen_["id"], seen_["params"]["slot"]);
  EXPECT_TRUE(seen_["id"].get<std::string>().starts_with(kLiveStagingPrefix));
  // The slot is the staging prefix followed by 16 characters. Its folder has to be gone from
  // staging() after success too.
  EXPECT_EQ(seen_["id"].get<std::string>().size(), kLiveStagingPrefix.size() + 16);
  EXPECT_TRUE(names_in(staging()).empty());
}

TEST_F(LiveExportTest, RefusesBadIdsAndReceiptsThatDoNotMatchAndLeavesNoStagingFolder) {
  const std::string invalid = "Rhino 文档或会话标识无效。";
  EXPECT_EQ(error_of(run("chat-1", 0)), invalid);
  // 129 characters is one more than the longest id accepted, since the loop below gets past this
  // check with 128. A space, a dot and an empty id are refused as well.
  for (const auto& id : {std::string(129, 'a'), std::string("a b"), std::string("a.b"), std::string()}) {
    EXPECT_EQ(error_of(run(id)), invalid) << id;
  }
  // Identifiers are checked before the plug-in is contacted, so none of the calls above reached
  // the server.
  EXPECT_EQ(plugin_.request_count(), 0u);

  using Change = std::function<void(core::Json&)>;
  const std::string mismatch = "Rhino 返回了不匹配的文档或文件。";
  // Each case edits an otherwise good answer. Wrong document, source, id or file count gives the
  // mismatch text; an error object gives its own message, or advice to update the plug-in when it
  // has none; an unverified copy gets past these checks and is refused with the text of the
  // receipt check.
  for (const auto& [name, change, expected] : std::vector<std::tuple<std::string, Change, std::string>>{
           {"other document", [](core::Json& a) { a["result"]["documentId"] = 4; }, mismatch},
           {"empty document", [](core::Json& a) { a["result"]["readback"]["objectCount"] = 0; }, mismatch},
           {"two files", [](core::Json& a) { a["result"]["files"].push_back(a["result"]["files"][0]); }, mismatch},
           {"other id", [](core::Json& a) { a["id"] = "x"; }, mismatch},
           {"not rhino", [](core::Json& a) { a["result"]["source"] = "other"; }, mismatch},
           {"not an object", [](core::Json& a) { a = core::Json::array(); }, mismatch},
           {"error with a message", [](core::Json& a) { a = core::Json{{"error", {{"message", "文档已关闭"}}}}; },
            "无法交付绑定文档的副本：文档已关闭"},
           {"error with a code only", [](core::Json& a) { a = core::Json{{"error", {{"code", -32000}}}}; },
            "无法交付绑定文档的副本：请更新 Rhino 插件并重启 Rhino。"},
           {"unverified copy", [](core::Json& a) { a["result"]["readback"]["verified"] = false; },
            std::string(kExportReceiptText)}}) {
    // The change is copied into the lambda, so the stored handler does not refer to a loop
    // variable.
    answer_with([apply = change](const std::string& slot, const std::filesystem::path& folder) {
      auto answer = good_receipt(slot, folder);
      apply(answer);
      return answer;
    });
    EXPECT_EQ(error_of(run(std::string(128, 'c'))), expected) << name;
    // The handler has saved a model in the slot's folder by now, so an empty staging() shows that
    // the failed export cleaned up after it.
    EXPECT_TRUE(names_in(staging()).empty()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "results" / "chat" / std::string(128, 'c') / "rhino" / "live" / kOtherId));
}

}  // namespace
}  // namespace velmora::rhino
