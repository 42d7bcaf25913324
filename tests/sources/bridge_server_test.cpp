// The bridge over loopback as the extension speaks to it: pairing within an
// open window, proven messages, the refusals before any route, image drags,
// and slow peers held to the limits.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/clock.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "shell/app_builder.hpp"
#include "shell/events.hpp"
#include "bridge_app.hpp"
#include "sources/bridge_messages.hpp"
#include "sources/bridge_startup.hpp"
#include "sources/image_drag_routes.hpp"
#include "sources/pairing_store.hpp"
#include "support/files.hpp"
#include "support/shell_fixture.hpp"
#include "support_net/slow_peers.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::sources {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Sent in the Origin header, the id header and the message itself; the three must agree, so a test
// provokes a mismatch by changing just one of them.
const std::string kExtensionId(32, 'c');
// Milliseconds since the Unix epoch. The pairing window and the committed drags keep seconds,
// hence the calls to unix_seconds below.
constexpr std::int64_t kStart = 1'700'000'000'000;

// The defaults pass the version and protocol checks. Credential and payload are left out, so a
// test that needs them adds them to the returned object.
Json message(std::string type, std::string browser = "chrome", std::string version = "1.2.0") {
  return Json{{"type", std::move(type)},
              {"extensionId", kExtensionId},
              {"browser", std::move(browser)},
              {"extensionVersion", std::move(version)},
              {"protocolVersion", 2}};
}

// Port 0: the system's choice.
constexpr BridgePortRange kAnyPort{0, 0};

// Runs a whole application on a temporary data folder and a clock that moves only when a test
// advances it. Tests reach the bridge in two ways: send() and post() go through a real socket and
// so through the header checks, while handle() calls the routes directly. Both work on the same
// manager, so its state can be inspected after either.
class BridgeServer : public ::testing::Test {
 protected:
  // The application shares the clock with the fixture, so advancing clock_ moves the application's
  // time too. No bridge is running yet; a test starts it itself, which lets it prepare files or
  // limits first.
  BridgeServer()
      : clock_(std::make_shared<core::ManualClock>(kStart)), app_(bridge_test::start_bridge_app(dir_.path() / "data", clock_)) {
    // The lock lets a test read the list through events() while a request served elsewhere is
    // adding to it.
    subscription_ = app_->events().subscribe_all([this](const shell::EmittedEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }
  // Stops the bridge in the destructor's body, while app_ and the other members still exist.
  ~BridgeServer() override { stop_browser_extension_bridge(app_->handle()); }

  // The bridge on a port the system picks (no test relies on 43951-43959,
  // and none on a port found free a moment before, which another test may
  // take first).
  std::uint16_t start_bridge() {
    // Throws on failure because ASSERT macros cannot be used in a function that returns a value;
    // the exception fails the running test. The port can be read only after a successful start.
    auto started = try_start_browser_extension_bridge(app_->handle(), serve_bridge_connection, kAnyPort);
    if (!started) throw std::runtime_error(started.error());
    return *(*manager().bridge_runtime.lock())->port;
  }

  // Dereferences without a check: start_bridge_app registers this state before the application is
  // built, so it is there for the fixture's whole life.
  BrowserExtensionManager& manager() { return *app_->handle().try_state<BrowserExtensionManagerState>()->manager; }

  // Opens the window for one browser, stamped with the manual clock's time in seconds. Without it
  // /v1/pair answers pairing_not_active.
  void open_pairing_window(Browser browser) {
    set_pending_status(manager(), browser, ExtensionState::waiting_for_pairing, "等待", unix_seconds(clock_->now_unix_millis()));
  }

  // Returns a copy, so callers can walk through it without holding the lock.
  std::vector<shell::EmittedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // One request on a fresh connection; the raw answer.
  test::RawResponse send(std::uint16_t port, const std::string& method, const std::string& path, const std::string& body,
                         std::vector<std::string> headers) {
    // Header lines are given without line ends and sent in the given order. Content-Length is
    // added here from the body, so a test that needs a false length has to write its request by
    // hand.
    std::string request = method + " " + path + " HTTP/1.1\r\n";
    for (const auto& header : headers) request += header + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto answer = test::parse_raw_response(test::exchange(port, request));
    if (!answer) throw std::runtime_error("no HTTP answer");
    return *answer;
  }

  // The Origin and id headers carry kExtensionId whatever the body says, so a body with another id
  // reaches the check that compares the two. An empty `host` means the correct one, with the real
  // port.
  test::RawResponse post(std::uint16_t port, const std::string& path, const Json& body,
                         std::string host = "") {
    return send(port, "POST", path, body.dump(),
                {"Host: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host),
                 "Origin: chrome-extension://" + kExtensionId, "X-Velmora-Extension-Id: " + kExtensionId,
                 "Content-Type: application/json"});
  }

  BridgeReply handle(const std::string& path, const Json& body) {
    // Writes the message out and decodes it again, so it passes the same strict decoding as one
    // from the network. The host, origin and content type checks are skipped.
    auto decoded = decode_bridge_message(body.dump());
    if (!decoded) throw std::runtime_error(decoded.error());
    return handle_bridge_request(path, *decoded, manager(), app_->handle());
  }

  // A paired Chrome extension's credential, straight from the store.
  std::string pair_directly() {
    // The order matters: the store has to be loaded and the window open before the pairing
    // request. Pairing leaves the window open; it is the later hello that closes it.
    start_bridge();  // loads the pairing store
    open_pairing_window(Browser::Chrome);
    const BridgeReply reply = handle("/v1/pair", message("pair_request"));
    if (reply.status != 200) throw std::runtime_error(reply.body.dump());
    return reply.body["credential"];
  }

  // Declared before clock_ and app_ because members are initialised in this order and the
  // application needs the folder's path. It is also destroyed after them, so the folder outlives
  // the application.
  test::TempDir dir_;
  std::shared_ptr<core::ManualClock> clock_;
  std::unique_ptr<shell::App> app_;
  std::mutex mutex_;
  std::vector<shell::EmittedEvent> events_;
  // Last in the list and therefore destroyed first, before the events_ and mutex_ its callback
  // uses.
  shell::Subscription subscription_;
};

TEST_F(BridgeServer, PairsThenProvesHelloWithTheCredential) {
  const std::uint16_t port = start_bridge();
  const fs::path file = dir_.path() / "data" / "private" / "browser-extension.json";

  // No window open yet.
  auto refused = post(port, "/v1/pair", message("pair_request"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error":"pairing_not_active"})");

  open_pairing_window(Browser::Chrome);
  auto paired = post(port, "/v1/pair", message("pair_request"));
  ASSERT_EQ(paired.status, 200) << paired.body;
  const Json granted = Json::parse(paired.body);
  const std::string credential = granted["credential"];
  EXPECT_EQ(credential.size(), 64u);
  EXPECT_EQ(paired.header("Access-Control-Allow-Origin"), "chrome-extension://" + kExtensionId);
  const std::string token = (**manager().pairing.lock())->extension_pairing_token;
  // The credential follows from the stored token, the browser and the extension id alone. That is
  // why pairing again gives the same one and why it proves nothing for another browser.
  EXPECT_EQ(credential, *pairing_credential(token, Browser::Chrome, kExtensionId));
  EXPECT_NE(test::read_file_text(file).find("\"chrome:" + kExtensionId + "\""), std::string::npos);
  // A second pairing within the window gives the same credential.
  EXPECT_EQ(Json::parse(post(port, "/v1/pair", message("pair_request")).body)["credential"], credential);

  Json hello = message("extension_hello");
  // Hex digits in capitals must prove the message just as well.
  std::string upper = credential;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  hello["credential"] = upper;
  const auto welcomed = post(port, "/v1/hello", hello);
  EXPECT_EQ(welcomed.status, 200);
  // Compared as text, so the order of the keys counts too: they run in ascending order.
  EXPECT_EQ(welcomed.body, R"({"desktopVersion":"10.1.8","heartbeatSeconds":60,"ok":true,"protocolVersion":2})");
  {
    // The block gives the lock back before the next post, since the bridge works on the same
    // runtime while it answers.
    auto runtime = manager().bridge_runtime.lock();
    EXPECT_FALSE((*runtime)->pending.contains(Browser::Chrome));  // the window closed
    EXPECT_EQ((*runtime)->connections.at(Browser::Chrome).extension_version, "1.2.0");
  }
  const auto seen = events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().event, "browser-extension-status-changed");
  EXPECT_TRUE(seen.back().payload.is_null());

  // Credentials that do not prove the message.
  std::string changed = credential;
  // Picks a digit that differs from the present one, whatever the credential starts with.
  changed[0] = changed[0] == '0' ? '1' : '0';
  // A wrong digit at full length, 62 of the 64 characters, and null, which decodes as no
  // credential at all.
  for (const Json& bad : {Json(changed), Json(credential.substr(0, 62)), Json(nullptr)}) {
    hello["credential"] = bad;
    // The type has to fit the path: it is checked before the credential, and a mismatch would
    // answer 400 instead of the 401 wanted here.
    const auto answer = post(port, "/v1/heartbeat", [&] {
      Json beat = hello;
      beat["type"] = "heartbeat";
      return beat;
    }());
    EXPECT_EQ(answer.status, 401) << bad;
    EXPECT_EQ(answer.body, R"({"error":"invalid_pairing_credential"})");
  }
  // Proven for Chrome only.
  Json edge = message("extension_hello", "edge");
  edge["credential"] = credential;
  EXPECT_EQ(post(port, "/v1/hello", edge).status, 401);
}

TEST_F(BridgeServer, RefusalsBeforeAnyRoute) {
  const std::uint16_t port = start_bridge();
  // The name localhost is refused even with the right port; only the numeric address passes.
  const auto wrong_host = post(port, "/v1/hello", message("extension_hello"), "localhost:" + std::to_string(port));
  EXPECT_EQ(wrong_host.status, 403);
  EXPECT_EQ(wrong_host.body, R"({"error":"loopback_host_required"})");
  // The host is checked before the origin, so no origin has been accepted that the answer could
  // name. The 405 further down comes after that check and does carry the header.
  EXPECT_FALSE(wrong_host.header("Access-Control-Allow-Origin"));

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
  const std::string origin = "Origin: chrome-extension://" + kExtensionId;
  // Sent without the id header and without a content type, as a browser's preflight would be, and
  // still answered.
  const auto preflight = send(port, "OPTIONS", "/v1/hello", "", {host, origin});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Content-Length"), "0");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Private-Network"), "true");

  // The body is valid JSON and the id header is right, so the content type alone causes the
  // refusal.
  const auto plain = send(port, "POST", "/v1/hello", "{}", {host, origin, "X-Velmora-Extension-Id: " + kExtensionId,
                                                             "Content-Type: text/plain"});
  EXPECT_EQ(plain.status, 405);
  EXPECT_EQ(plain.body, R"({"error":"json_post_required"})");
  EXPECT_TRUE(plain.header("Access-Control-Allow-Origin"));

  Json other = message("extension_hello");
  // Headers and origin still agree with each other; only the id inside the message differs, and it
  // gets the same code as a wrong header.
  other["extensionId"] = std::string(32, 'd');
  const auto mismatch = post(port, "/v1/hello", other);
  EXPECT_EQ(mismatch.status, 403);
  EXPECT_EQ(mismatch.body, R"({"error":"extension_id_mismatch"})");

  // Content-Length matches the cut-off text, so the request itself is complete and it is the JSON
  // that fails. Only the presence of an error is checked, not its wording.
  const auto unreadable = send(port, "POST", "/v1/hello", "{\"type\":", {host, origin, "X-Velmora-Extension-Id: " + kExtensionId,
                                                                         "Content-Type: application/json"});
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_NE(unreadable.body.find("\"error\""), std::string::npos);

  // Headers sent, then the connection closes before the announced body.
  const std::string cut = "POST /v1/hello HTTP/1.1\r\n" + host + "\r\nContent-Length: 100\r\n\r\n{";
  // One of the 100 announced bytes arrives. The request also lacks an Origin, yet the answer names
  // the missing body: the header checks run only on a request that was read whole.
  const auto incomplete = test::parse_raw_response(test::exchange(port, cut, std::chrono::seconds(10), true));
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(incomplete->body, R"({"error":"incomplete_request"})");
}

TEST_F(BridgeServer, RoutesTypesVersionsAndOutdatedExtensions) {
  const std::string credential = pair_directly();
  // None of these carries a credential, and the pairing window is open for the last. Their codes
  // therefore show that path, type and version length are checked before any proof. The trailing
  // slash alone makes the first path unknown.
  const struct {
    std::string path;
    Json body;
    int status;
    std::string answer;
  } cases[] = {
      {"/v1/hello/", message("extension_hello"), 404, R"({"error":"unknown_endpoint"})"},
      {"/v1/hello", message("heartbeat"), 400, R"({"error":"message_type_mismatch"})"},
      {"/v1/pair", message("pair_request", "chrome", std::string(65, '1')), 400,
       R"({"error":"invalid_extension_version"})"},
  };
  for (const auto& c : cases) {
    const BridgeReply reply = handle(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.path;
    // Written with ascending keys so that the text comparison does not depend on the order in
    // which the reply was filled.
    EXPECT_EQ(core::write_json(reply.body, core::JsonStyle::Compact, core::KeyOrder::Ascending), c.answer);
  }

  Json old_protocol = message("pair_request");
  old_protocol["protocolVersion"] = 1;
  const BridgeReply refused = handle("/v1/pair", old_protocol);
  EXPECT_EQ(refused.status, 426);
  EXPECT_EQ(refused.body, (Json{{"error", "extension_outdated"}, {"protocolVersion", 2}}));
  // The refused request still leaves a connection record, marked as outdated.
  EXPECT_TRUE((*manager().bridge_runtime.lock())->connections.at(Browser::Chrome).outdated);

  // The credential is valid, so the 426 comes from the version alone. The same credential with
  // version 1.1 passes and clears the mark, as the version plays no part in it.
  Json old_extension = message("extension_hello", "chrome", "1.0.9");
  old_extension["credential"] = credential;
  EXPECT_EQ(handle("/v1/hello", old_extension).status, 426);
  old_extension["extensionVersion"] = "1.1";
  EXPECT_EQ(handle("/v1/hello", old_extension).status, 200);
  EXPECT_FALSE((*manager().bridge_runtime.lock())->connections.at(Browser::Chrome).outdated);

  // A chunk from an outdated extension leaves the connection record alone.
  Json chunk = message("image_drag_chunk", "chrome", "1.0.0");
  chunk["credential"] = credential;
  chunk["payload"] = Json{{"dragId", "drag_0001"}, {"uploadId", "upload_01"}, {"chunkIndex", 0}, {"totalChunks", 1},
                          {"dataChunk", "x"}};
  EXPECT_EQ(handle("/v1/image-drag-chunk", chunk).status, 426);
  // Still the version from the last hello; a chunk that touched the record would have left 1.0.0
  // here.
  EXPECT_EQ((*manager().bridge_runtime.lock())->connections.at(Browser::Chrome).extension_version, "1.1");
}

TEST_F(BridgeServer, ATokenThatIsNotHexAnswersAFixedCodeAndNeverShowsTheToken) {
  // Marked at both ends, "zz" in front and "SECRET" behind, so that a log showing only the start
  // or only the end of the token is caught as well.
  const std::string token = "zz" + std::string(62, '0') + "SECRET";
  {
    // The file has to be in place before start_bridge(), which loads the store.
    const fs::path file = dir_.path() / "data" / "private" / "browser-extension.json";
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before it is loaded.
    std::ofstream(file) << R"({"extensionPairingToken":")" << token << R"("})";
  }
  start_bridge();
  // Loading keeps the token as it stands. The failure shows only when a credential is to be
  // derived from it.
  ASSERT_EQ((**manager().pairing.lock())->extension_pairing_token, token);
  open_pairing_window(Browser::Chrome);
  // Capturing starts right before the request, so the checks below see only what handling it
  // writes.
  testing::internal::CaptureStderr();
  const BridgeReply reply = handle("/v1/pair", message("pair_request"));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, (Json{{"error", "pairing_token_invalid"}}));
  // Something must have been logged, or the two searches below would pass on an empty text.
  EXPECT_FALSE(logged.empty());
  EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("zz"), std::string::npos) << logged;
}

// Begins each test with a running bridge and a paired Chrome, so drag() can send proven messages
// straight to the image routes.
class ImageDrags : public BridgeServer {
 protected:
  void SetUp() override { credential_ = pair_directly(); }

  // Builds type and path from one word, so they always match: "chunk" gives image_drag_chunk and
  // /v1/image-drag-chunk.
  BridgeReply drag(const std::string& route, Json payload) {
    Json body = message("image_drag_" + route);
    body["credential"] = credential_;
    body["payload"] = std::move(payload);
    return handle("/v1/image-drag-" + route, body);
  }

  std::vector<std::string> drag_events() {
    std::vector<std::string> seen;
    for (const auto& event : events()) {
      if (event.event.starts_with("browser-extension-image-drag")) {
        // The prefix and its hyphen take 29 characters, so "browser-extension-image-drag-started"
        // becomes "started". A name that ended at the prefix would make substr throw.
        seen.push_back(event.event.substr(29) + ":" + event.payload["dragId"].get<std::string>());
      }
    }
    return seen;
  }

  std::string credential_;
};

TEST_F(ImageDrags, ChunksInAnyOrderBecomeTheDataUrlOfTheDrag) {
  const std::string parts[] = {"data:image/png;base64,", std::string(300'000, 'A'), std::string(300'000, 'B')};
  // The piece with the "data:image/png" head arrives second, so a chunk cannot be refused for
  // lacking it.
  for (const int index : {2, 0, 1}) {
    const BridgeReply reply = drag("chunk", {{"dragId", "drag_0001"}, {"uploadId", "upload_01"}, {"chunkIndex", index},
                                             {"totalChunks", 3}, {"dataChunk", parts[index]}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["chunkIndex"], index);
  }
  // Resending a chunk replaces it without growing the count.
  drag("chunk", {{"dragId", "drag_0001"}, {"uploadId", "upload_01"}, {"chunkIndex", 0}, {"totalChunks", 3},
                 {"dataChunk", parts[0]}});
  // 22 characters of head plus twice 300,000. Adding the repeated chunk again instead of replacing
  // it would give 600,044.
  EXPECT_EQ((*manager().drags.lock())->pending_uploads.at("upload_01").received_bytes, 600'022u);

  const BridgeReply started = drag("started", {{"dragId", "drag_0001"}, {"kind", "DATA"}, {"uploadId", "upload_01"},
                                               {"pageTitle", std::string(600, 't')}, {"width", 10}});
  ASSERT_EQ(started.status, 200) << started.body;
  // This guard lasts to the end of the test, so no further request should be added below it: the
  // routes work on the same board.
  auto board = manager().drags.lock();
  ASSERT_TRUE((*board)->current);
  // Joined by chunk index, not by arrival.
  EXPECT_EQ((*board)->current->data_url, parts[0] + parts[1] + parts[2]);
  EXPECT_EQ((*board)->current->page_title->size(), 512u);
  EXPECT_EQ((*board)->current->kind, "data");
  // Starting the drag uses its upload up.
  EXPECT_TRUE((*board)->pending_uploads.empty());
}

TEST_F(ImageDrags, RefusesBadChunksAndAnnouncements) {
  // Gives a valid first chunk of two and overwrites the members named in `changes`, so each case
  // differs from a good payload only there. Unchanged, it leaves an upload that is still
  // incomplete.
  const auto chunk = [](Json changes) {
    Json payload{{"dragId", "drag_0001"}, {"uploadId", "upload_01"}, {"chunkIndex", 0}, {"totalChunks", 2},
                 {"dataChunk", "data:image/png,"}};
    payload.update(changes);
    return payload;
  };
  // Indexes start at 0, so index 2 of 2 is one past the end. A null total counts as missing and
  // has a code of its own, unlike a total of 0, which is present but out of range.
  const struct {
    std::string route;
    Json payload;
    std::string code;
  } cases[] = {
      {"chunk", chunk({{"totalChunks", 65}}), "invalid_image_chunk"},
      {"chunk", chunk({{"totalChunks", 0}}), "invalid_image_chunk"},
      {"chunk", chunk({{"chunkIndex", 2}}), "invalid_image_chunk"},
      {"chunk", chunk({{"dataChunk", std::string(409'601, 'x')}}), "invalid_image_chunk"},
      {"chunk", chunk({{"dragId", "short"}}), "invalid_drag_id"},
      {"chunk", chunk({{"totalChunks", nullptr}}), "total_chunks_required"},
      {"started", {{"dragId", "drag_0002"}, {"kind", "url"}, {"imageUrl", "ftp://example.com/a.png"}},
       "http_image_url_required"},
      {"started", {{"dragId", "drag_0002"}, {"kind", "data"}, {"dataUrl", "data:text/plain,hi"}},
       "image_data_url_required"},
      {"started", {{"dragId", "drag_0002"}, {"kind", "video"}}, "invalid_image_kind"},
      {"started", {{"dragId", "drag_0002"}, {"sourceType", "canvas"}, {"imageUrl", "https://x.test/a"}},
       "invalid_image_source_type"},
      {"started", {{"dragId", "drag_0002"}, {"pageUrl", "file:///etc/passwd"}, {"imageUrl", "https://x.test/a"}},
       "invalid_page_url"},
      {"started", {{"dragId", "drag_0002"}, {"kind", "data"}, {"uploadId", "missing_upload"}}, "image_upload_not_found"},
  };
  for (const auto& c : cases) {
    const BridgeReply reply = drag(c.route, c.payload);
    EXPECT_EQ(reply.status, 400) << c.payload.dump().substr(0, 100);
    EXPECT_EQ(reply.body, (Json{{"error", c.code}})) << c.payload.dump().substr(0, 100);
  }
  // Another total for an existing upload.
  ASSERT_EQ(drag("chunk", chunk(Json::object())).status, 200);
  // The upload was opened with a total of 2, so a total of 3 contradicts it.
  EXPECT_EQ(drag("chunk", chunk({{"totalChunks", 3}})).body, (Json{{"error", "image_chunk_mismatch"}}));
  // Uploads of one drag are bounded by its first: another upload id for the
  // same drag is refused while that one is arriving, whatever it carries.
  for (int i = 2; i < 20; ++i) {
    // Gives upload_12 to upload_29, all well-formed ids. The 400,000 characters stay below the
    // size refused above, so neither the id nor the size explains the refusal.
    const std::string upload = "upload_" + std::to_string(10 + i);
    EXPECT_EQ(drag("chunk", chunk({{"uploadId", upload}, {"totalChunks", 1}, {"dataChunk", std::string(400'000, 'x')}})).body,
              (Json{{"error", "image_chunk_mismatch"}}));
  }
  // Only upload_01 is held; the 18 refused chunks left nothing behind.
  EXPECT_EQ((*manager().drags.lock())->pending_uploads.size(), 1u);
  // A chunk of another drag discards the first drag's unfinished upload.
  ASSERT_EQ(drag("chunk", chunk({{"dragId", "drag_0003"}, {"uploadId", "upload_03"}})).status, 200);
  EXPECT_EQ(drag("started", {{"dragId", "drag_0001"}, {"kind", "data"}, {"uploadId", "upload_01"}}).body,
            (Json{{"error", "image_upload_not_found"}}));
  // An incomplete upload is refused and gone.
  EXPECT_EQ(drag("started", {{"dragId", "drag_0003"}, {"kind", "data"}, {"uploadId", "upload_03"}}).body,
            (Json{{"error", "image_upload_incomplete"}}));
  // The failed start removed upload_03 although one of its two chunks had arrived, so a retry has
  // to send them all again.
  EXPECT_TRUE((*manager().drags.lock())->pending_uploads.empty());
  // A data URL in capitals is an image data URL.
  EXPECT_EQ(drag("started", {{"dragId", "drag_0004"}, {"kind", "blob"}, {"dataUrl", "DATA:IMAGE/PNG;base64,AA"}}).status,
            200);
}

TEST_F(ImageDrags, OneCurrentDragReplacedCancelledAndRememberedOnceCommitted) {
  // The kind in capitals is accepted here, and `b` leaves it out altogether.
  const Json a{{"dragId", "drag_000A"}, {"kind", "URL"}, {"imageUrl", "https://x.test/a.png"}};
  const Json b{{"dragId", "drag_000B"}, {"imageUrl", "https://x.test/b.png"}};
  ASSERT_EQ(drag("started", a).status, 200);
  ASSERT_EQ(drag("started", b).status, 200);
  // Replacing a drag announces the end of the old one before the start of the new one, so a
  // listener never sees two at once.
  EXPECT_EQ(drag_events(), (std::vector<std::string>{"started:drag_000A", "cancelled:drag_000A", "started:drag_000B"}));

  // Cancelling another id does nothing; cancelling the current one tells every window.
  EXPECT_EQ(drag("cancelled", {{"dragId", "drag_000A"}}).body, (Json{{"ok", true}, {"dragId", "drag_000A"}}));
  // Still the three events from before: the answer is ok, but nothing was announced.
  EXPECT_EQ(drag_events().size(), 3u);
  EXPECT_EQ(drag("cancelled", {{"dragId", "drag_000B"}}).status, 200);
  EXPECT_EQ(drag_events().back(), "cancelled:drag_000B");
  EXPECT_FALSE(events().back().target);
  EXPECT_FALSE((*manager().drags.lock())->current);

  // Once committed, the same id is a duplicate for 120 seconds.
  (*manager().drags.lock())->committed["drag_000A"] = unix_seconds(clock_->now_unix_millis());
  // Recognised by its id alone, within the window counted from the time stored above.
  EXPECT_EQ(drag("started", a).body, (Json{{"ok", true}, {"dragId", "drag_000A"}, {"duplicate", true}}));
  // One second past the window. Only the manual clock moves, so nothing waits.
  clock_->advance(std::chrono::seconds(121));
  EXPECT_FALSE(drag("started", a).body.contains("duplicate"));
}

// Peers that send a byte every 50 ms (well within the 4-second wait of one
// read) are ended by the deadline for the whole request or make way for
// newer ones, hold no thread and no more descriptors than the connection
// cap, and never lock the extension out.
TEST_F(BridgeServer, SlowPeersHoldNeitherThreadsNorDescriptors) {
  using namespace std::chrono_literals;
  shell::LocalServerOptions limits = bridge_server_options();
  // Far fewer seats than the 40 peers, and deadlines short enough for about six bytes at the
  // peers' pace, so both ways of ending a slow peer come into play quickly.
  limits.max_connections = 6;
  limits.head_deadline = 300ms;
  limits.request_deadline = 300ms;
  ASSERT_TRUE(try_start_browser_extension_bridge(app_->handle(), serve_bridge_connection, kAnyPort, limits));
  const std::uint16_t port = *(*manager().bridge_runtime.lock())->port;

  constexpr std::size_t kPeers = 40;
  // The opening stops inside a header line, so the head stays unfinished however long a peer goes
  // on sending.
  const auto report = test::run_slow_peers(port, {.peers = kPeers, .opening = "POST /v1/hello HTTP/1.1\r\nX-Slow: "});
  EXPECT_EQ(report.still_open, 0u);
  EXPECT_LE(report.most_threads, report.threads_before) << "a connection got a thread of its own";
  // Both ends of a connection live in this process: 40 sockets of the peers, up to 6 of the
  // server, and one to spare.
  EXPECT_LE(report.most_descriptors, report.descriptors_before + kPeers + limits.max_connections + 1);
  ASSERT_GE(report.answers.size(), 1u);
  for (const std::string& bytes : report.answers) {
    const auto response = test::parse_raw_response(bytes);
    ASSERT_TRUE(response) << bytes;
    EXPECT_EQ(response->status, 400);
    // The raw string needs its own delimiter x, because the text contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    EXPECT_EQ(response->body, R"x({"error":"Resource temporarily unavailable (os error 11)"})x");
  }
  // Accounts for all 40 peers: answered, closed without an answer, or refused. How they divide
  // depends on timing, so only the sum is fixed.
  EXPECT_EQ(report.answers.size() + report.closed_unanswered + report.refused, kPeers);

  // Peers holding every seat do not lock the extension out: the oldest
  // makes room.
  std::vector<test::Socket> holders;
  // Six unfinished requests take the six seats. The vector keeps their sockets open until the test
  // ends, so no seat is freed from this side.
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    holders.push_back(test::connect_loopback(port));
    ASSERT_TRUE(holders.back() && test::send_all(holders.back().get(), "POST /v1/hello HTTP/1.1\r\n"));
  }
  const std::string origin = "Origin: chrome-extension://" + kExtensionId;
  EXPECT_EQ(send(port, "OPTIONS", "/v1/hello", "", {"Host: 127.0.0.1:" + std::to_string(port), origin}).status, 204);
}

}  // namespace
}  // namespace velmora::sources
