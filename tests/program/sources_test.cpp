// External asset sources through the built velmora: the browser extension's
// pairing file and loopback bridge as the extension speaks to it, and an
// Eagle library folder read page by page and refused in the JSON mode.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "program/program_fixture.hpp"
#include "support/time_factor.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::test {
namespace {

using core::Json;

// Plays both outside parties to one running velmora: the bridge calls read and import a small
// Eagle library made on disk, and hand-written HTTP requests stand for the browser extension. The
// helpers build those requests, all under this one extension id, which must be the same in the
// origin, the header and the body. The library checks need no port and come first; the extension
// checks follow only if the bridge got one. There the order matters: pairing yields the credential
// that the hello and the image chunks then carry.
const std::string kExtension(32, 'k');

// Writes the request out by hand so that the Host header can differ from the address really
// connected to, which the wrong-host check relies on.
std::string post(std::uint16_t port, const std::string& path, const Json& body, const std::string& host) {
  const std::string text = body.dump();
  return test::exchange(port, "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: chrome-extension://" + kExtension +
                            "\r\nX-Velmora-Extension-Id: " + kExtension +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                            "\r\n\r\n" + text);
}

// Holds the fields common to every message; callers add the credential or payload on top.
Json message(const std::string& type) {
  return Json{{"type", type},
              {"extensionId", kExtension},
              {"browser", "chrome"},
              {"extensionVersion", "1.2.0"},
              {"protocolVersion", 2}};
}

TEST(ProgramSources, ExtensionPairsOverTheBridgeAndEagleLibrariesAreRead) {
  ProgramHome home;
  auto [run, status] = start_with_extension_bridge(home);
  ASSERT_TRUE(run->running());

  // The start wrote the pairing file.
  const Json pairing = Json::parse(read_file_text(home.data() / "private" / "browser-extension.json"));
  // regex_match must cover the whole string, so the token is exactly 64 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(pairing["extensionPairingToken"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(pairing["pairedExtensions"], Json::object());
  EXPECT_EQ(pairing["setupPromptDismissed"], false);

  // The port is the permitted one and only the host is spelled differently, so this shows that the
  // name localhost is refused as well.
  const BridgeAnswer outside = run->call("eagle_api_get", {{"url", "http://localhost:41595/api/x"}});
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(outside.error(), "Eagle API 只允许访问本机 127.0.0.1:41595");

  const auto library = home.home() / "Moodboard.library";
  for (const char* item : {"a.info", "b.info", "c.info"}) {
    std::filesystem::create_directories(library / "images" / item);
    // Name and extension together give pic.png, the image written beside this file.
    std::ofstream(library / "images" / item / "metadata.json") << R"({"name":"pic","ext":"png"})";
    std::ofstream(library / "images" / item / "pic.png") << "png";
  }
  const Json started = run->call_ok("eagle_start_offline_library", {{"path", library.string()}});
  EXPECT_EQ(started["library"]["name"], "Moodboard");
  const Json first = run->call_ok("eagle_read_offline_page", {{"sessionId", started["sessionId"]}, {"limit", 3}});
  EXPECT_EQ(first["items"].size(), 3u);
  // Three items at a limit of 3 fill the page exactly, and the end is not reported yet: a reader
  // must go on until done is true, not stop once it has all the items.
  EXPECT_EQ(first["done"], false);
  const Json second = run->call_ok("eagle_read_offline_page", {{"sessionId", started["sessionId"]}, {"limit", 3}});
  EXPECT_EQ(second["done"], true);
  // The count runs over the whole session: the first page already returned all three items, and
  // the second still reports 3.
  EXPECT_EQ(second["scanned"], 3);
  run->call_ok("eagle_finish_offline_library", {{"sessionId", started["sessionId"]}});

  run->call_ok("ensure_sqlite_asset_library");
  run->call_ok("start_eagle_import", {{"request", {{"importId", "eagle-1"}, {"totalCount", 3}}}});
  // One asset is sent out of the announced three, and the answer counts just that batch.
  EXPECT_EQ(run->call_ok("import_eagle_assets_batch",
                         {{"request", {{"importId", "eagle-1"}, {"processedCount", 1},
                                       {"assets", Json::array({first["items"][0]})}}}})["imported"],
            1);
  // Written while velmora runs, so the refusal below shows the mode being picked up without a
  // restart. It has to come after the import above, which needs SQLite mode.
  std::ofstream(home.data() / "library_storage_mode.txt") << "json";
  const BridgeAnswer refused = run->call("start_eagle_import", {{"request", {{"importId", "eagle-2"}}}});
  EXPECT_EQ(refused.error(), "Eagle database import requires SQLite storage mode");
  EXPECT_EQ(status["desktopVersion"], "10.1.8");
  if (status["bridgePort"].is_null()) {
    // Every port of the extension's fixed range stayed held by other
    // programs (other runs of velmora among them): the start failure shows.
    EXPECT_NE(run->err().find("browser extension bridge init failed: "), std::string::npos);
    // Skipping returns from the test at once, so any check that needs no bridge belongs above this
    // branch.
    GTEST_SKIP() << "the extension's ports 43951-43959 are all taken here";
  } else {
    const auto port = status["bridgePort"].get<std::uint16_t>();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const auto wrong_host = parse_raw_response(post(port, "/v1/hello", message("extension_hello"), "localhost:43951"));
    ASSERT_TRUE(wrong_host);
    EXPECT_EQ(wrong_host->status, 403);
    EXPECT_EQ(wrong_host->body, R"({"error":"loopback_host_required"})");

    run->call_ok("browser_extension_retry_pairing", {{"browser", "chrome"}});
    const auto paired = parse_raw_response(post(port, "/v1/pair", message("pair_request"), host));
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 200) << paired->body;
    Json hello = message("extension_hello");
    // The credential comes from the pairing answer and is reused for the chunks below.
    hello["credential"] = Json::parse(paired->body)["credential"];
    const auto welcomed = parse_raw_response(post(port, "/v1/hello", hello, host));
    ASSERT_TRUE(welcomed);
    EXPECT_EQ(welcomed->body, R"({"desktopVersion":"10.1.8","heartbeatSeconds":60,"ok":true,"protocolVersion":2})");
    const Json paired_file = Json::parse(read_file_text(home.data() / "private" / "browser-extension.json"));
    // Paired extensions are keyed by browser and id, so this entry replaces the empty object seen
    // at the start.
    EXPECT_TRUE(paired_file["pairedExtensions"].contains("chrome:" + kExtension));

    // A drag's image arrives as one chunked upload; a second upload for the
    // same drag is refused while the first is under way.
    const auto chunk = [&](const std::string& upload_id) {
      Json body = message("image_drag_chunk");
      body["credential"] = hello["credential"];
      // Chunk 0 of 2 leaves the upload unfinished, which is what makes a different upload id for
      // the same drag a conflict.
      body["payload"] = {{"dragId", "drag_0001"}, {"uploadId", upload_id}, {"chunkIndex", 0}, {"totalChunks", 2},
                         {"dataChunk", std::string(300'000, 'A')}};
      return parse_raw_response(post(port, "/v1/image-drag-chunk", body, host));
    };
    const auto first_upload = chunk("upload_01");
    ASSERT_TRUE(first_upload);
    EXPECT_EQ(first_upload->status, 200) << first_upload->body;
    const auto second_upload = chunk("upload_02");
    ASSERT_TRUE(second_upload);
    EXPECT_EQ(second_upload->status, 400);
    EXPECT_EQ(second_upload->body, R"({"error":"image_chunk_mismatch"})");
  }

  EXPECT_EQ(run->stop().exit_code, 0);
}

}  // namespace
}  // namespace velmora::test
