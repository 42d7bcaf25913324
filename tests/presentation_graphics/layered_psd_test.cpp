// Layered PSD files: the header check, the stored name and the command's
// raw request.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "generated_files_fixture.hpp"
#include "presentation/graphics/commands.hpp"
#include "presentation/graphics/layered_psd.hpp"
#include "support/files.hpp"
#include "shell/call_router.hpp"
#include "support/test_app.hpp"

namespace velmora::presentation::graphics {
namespace {

// Builds a buffer with the PSD signature and a two-byte version, high byte first; the rest is
// filler that carries no valid PSD structure. The copy is capped at the buffer size so that a size
// under six cannot write past the end.
std::vector<std::uint8_t> psd(std::size_t size, std::uint8_t version_high = 0x00, std::uint8_t version_low = 0x01) {
  std::vector<std::uint8_t> bytes(size, 0x5A);
  const std::uint8_t head[] = {'8', 'B', 'P', 'S', version_high, version_low};
  std::copy(std::begin(head), std::begin(head) + std::min<std::size_t>(size, 6), bytes.begin());
  return bytes;
}

// A call from "main" whose payload is raw bytes with request headers, the
// way the shell hands byte-body commands over.
test::Answer call_raw(test::TestApp& app, std::string command, std::span<const std::uint8_t> body,
                      shell::Headers headers) {
  // The callback shares ownership of the promise, so it stays alive even if the answer arrives on
  // another thread while this function is returning.
  auto answer = std::make_shared<std::promise<test::Answer>>();
  auto answered = answer->get_future();
  shell::route_call(app.app(), shell::IncomingCall{
                                   .command = std::move(command),
                                   .webview = {"main", "main", context::CallOrigin::local()},
                                   .payload = shell::Payload(shell::RawBody(body.begin(), body.end())),
                                   .headers = std::move(headers),
                                   .answer = [answer](bool ok, core::Json value) {
                                     // A promise takes one value only, so a second answer to the
                                     // same call would throw here.
                                     answer->set_value(test::Answer{ok, std::move(value)});
                                   },
                               });
  // Blocks until the command answers; a command that never did would hang the test.
  return answered.get();
}

TEST(LayeredPsd, HeaderCheck) {
  // 26 bytes is the shortest accepted input. One byte less fails even though the signature and
  // version are right.
  EXPECT_TRUE(has_psd_version1_header(psd(26)));
  EXPECT_FALSE(has_psd_version1_header(psd(25)));
  EXPECT_FALSE(has_psd_version1_header(psd(26, 0x00, 0x02)));
  // The bytes 01 00 would read as 1 in little-endian order. PSD numbers are big-endian, so this is
  // version 256 and is refused.
  EXPECT_FALSE(has_psd_version1_header(psd(26, 0x01, 0x00)));
  auto wrong = psd(30);
  wrong[3] = 's';
  EXPECT_FALSE(has_psd_version1_header(wrong));
}

TEST(LayeredPsd, DisplayNames) {
  // The last extension is replaced, not added to: cover.png becomes cover.psd. A name that is
  // nothing but ".psd" has no stem and so gains a second one, and an empty name takes the default.
  // Path characters and dots are not cleaned up at this level, which is why ".." simply becomes
  // "...psd".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"海报.psd", "海报.psd"},   {"poster.final.psd", "poster.final.psd"}, {"cover.png", "cover.psd"},
      {".psd", ".psd.psd"},       {"layout", "layout.psd"},                 {"", "图层组.psd"},
      {"..", "...psd"},           {"a.", "a.psd"},
  };
  for (const auto& [requested, shown] : cases) EXPECT_EQ(layered_psd_display_name(requested), shown) << requested;
}

using LayeredPsdStore = testing::GeneratedFilesTest;

TEST_F(LayeredPsdStore, StoresTheBytesUnchanged) {
  const auto bytes = psd(26);
  // Neither "out" nor "deep" exists yet, so the store has to create the whole chain of folders.
  auto stored = store_layered_psd(data / "out" / "deep", "海报.psd", bytes, env);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->id.starts_with("file-1700000000123-"));
  // The id is a prefix, the clock's milliseconds and a tail of eight characters.
  EXPECT_EQ(stored->id.size(), std::string("file-1700000000123-").size() + 8);
  EXPECT_EQ(stored->name, "海报.psd");
  EXPECT_EQ(stored->path, (data / "out" / "deep" / (stored->id + "-海报.psd")).string());
  EXPECT_EQ(stored->size, 26u);
  EXPECT_EQ(test::read_file_text(stored->path), std::string(bytes.begin(), bytes.end()));

  // The same name in the same millisecond: another file.
  auto again = store_layered_psd(data / "out" / "deep", "海报.psd", bytes, env);
  ASSERT_TRUE(again);
  // The manual clock has not moved, so the two paths can differ only in the tail of the id.
  EXPECT_NE(again->path, stored->path);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data / "out" / "deep"), {}), 2);
}

TEST_F(LayeredPsdStore, RefusalsLeaveNothing) {
  EXPECT_EQ(store_layered_psd(data / "out", "a", psd(25), env).error(), "无效的 PSD 文件");
  // The header is checked before any folder is made, so a refused file leaves no empty "out"
  // behind.
  EXPECT_FALSE(std::filesystem::exists(data / "out"));
  // A folder that cannot be made: a file stands where it would go.
  { std::ofstream(data / "taken") << "x"; }
  EXPECT_FALSE(store_layered_psd(data / "taken" / "sub", "a", psd(26), env));
}

TEST(LayeredPsdHeader, ChatOutputForm) {
  const auto read = [](const std::string& value) {
    // The command fixture below sends this header name in lower case, and both spellings are
    // found.
    auto target = read_chat_output_header({{"X-Chat-Output", value}});
    return target ? target->conversation + "|" + target->name : target.error();
  };
  // The value is read as form data: a plus is a space, percent escapes decode to UTF-8, and the
  // last of a repeated key wins.
  EXPECT_EQ(read("conversation=abc&name=Spring+poster.psd"), "abc|Spring poster.psd");
  EXPECT_EQ(read("conversation=a&conversation=b&name=%E6%B5%B7%E6%8A%A5"), "b|海报");
  EXPECT_EQ(read("name=x"), "缺少对话 ID");
  EXPECT_EQ(read("conversation=x"), "缺少 PSD 文件名");
  EXPECT_EQ(read(""), "缺少对话 ID");
  // Raw non-ASCII bytes make the whole header unusable, so the answer is the same as for no header
  // at all. Callers have to percent-encode such names.
  EXPECT_EQ(read("conversation=x&name=\xE6\xB5\xB7"), "缺少对话文件信息");
  EXPECT_EQ(read_chat_output_header({}).error(), "缺少对话文件信息");
}

class LayeredPsdCommand : public ::testing::Test {
 protected:
  test::TempDir data;
  // options() reads data.path() while this member is being built, so data must stay declared above
  // app. Destruction runs the other way round, so the app is gone before its folder is removed.
  test::TestApp app{test::registry_of({&bind_presentation_graphics_commands}), options()};

  shell::AppOptions options() {
    auto small = test::small_options();
    small.app_data_dir = data.path();
    return small;
  }
  test::Answer save(std::vector<std::uint8_t> body, const std::string& header) {
    return call_raw(app, "chat_save_layered_psd", body, {{"x-chat-output", header}});
  }
  std::filesystem::path chat_folder(const std::string& conversation) const {
    return data.path() / "generated" / "chat" / conversation;
  }
};

TEST_F(LayeredPsdCommand, StoresOneFileOfTheBodysSize) {
  const auto answer = save(psd(26), "conversation=chat-42&name=Spring+poster.psd");
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value["files"].size(), 1u);
  // With nothing to warn about, the key is absent rather than an empty list.
  EXPECT_FALSE(answer.value.contains("warnings"));
  const core::Json& file = answer.value["files"][0];
  EXPECT_EQ(file["name"], "Spring poster.psd");
  EXPECT_EQ(file["format"], "psd");
  EXPECT_EQ(file["mimeType"], "image/vnd.adobe.photoshop");
  EXPECT_EQ(file["size"], 26);
  std::vector<std::filesystem::path> stored;
  for (const auto& entry : std::filesystem::directory_iterator(chat_folder("chat-42"))) stored.push_back(entry.path());
  // Exactly one entry also means that no temporary file stays next to the result.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(stored[0]), 26u);
  EXPECT_EQ(stored[0].string(), file["path"]);
}

TEST_F(LayeredPsdCommand, Refusals) {
  EXPECT_EQ(save(psd(25), "conversation=chat-42&name=a").error(), "无效的 PSD 文件");
  EXPECT_EQ(save(psd(26, 0, 2), "conversation=chat-42&name=a").error(), "无效的 PSD 文件");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "generated"));
  // This call carries JSON arguments instead of a raw body, which has its own message.
  EXPECT_EQ(app.call_error("chat_save_layered_psd", {{"name", "a"}}), "未收到 PSD 文件数据");
  EXPECT_EQ(call_raw(app, "chat_save_layered_psd", psd(26), {}).error(), "缺少对话文件信息");
}

TEST_F(LayeredPsdCommand, NamesAreMadeSafe) {
  const auto name_of = [&](const std::string& header) {
    const auto answer = save(psd(26), header);
    return answer.ok ? answer.value["files"][0]["name"].get<std::string>() : answer.error();
  };
  // %2F decodes to a slash and only the part after it is kept, so a name cannot choose a folder. A
  // star becomes an underscore. Three dots, or three pluses that decode to spaces, leave nothing
  // usable and give the default name.
  EXPECT_EQ(name_of("conversation=c&name=a%2Fb.psd"), "b.psd");
  EXPECT_EQ(name_of("conversation=c&name=a*b"), "a_b.psd");
  EXPECT_EQ(name_of("conversation=c&name=..."), "图层组.psd");
  EXPECT_EQ(name_of("conversation=c&name=+++"), "图层组.psd");
  EXPECT_EQ(name_of("conversation=c&name=report.final.psd"), "report.final.psd");
  // 100 letters are cut to 96, so the name with its extension is 100 characters long.
  EXPECT_EQ(name_of("conversation=c&name=" + std::string(100, 'n')), std::string(96, 'n') + ".psd");
  // A conversation id that cannot be a folder name goes to the hashed folder.
  ASSERT_TRUE(save(psd(26), "conversation=Chat-42&name=a").ok);
  EXPECT_TRUE(std::filesystem::exists(data.path() / "generated" / "chat" / "session-files"));
}

}  // namespace
}  // namespace velmora::presentation::graphics
