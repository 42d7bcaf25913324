// The bridge's request reader, its request checks, its message decoding and
// the value checks of what the extension sends, without sockets.
#include <gtest/gtest.h>

#include <string>

#include "sources/bridge_messages.hpp"
#include "sources/bridge_request.hpp"
#include "sources/bridge_values.hpp"

namespace velmora::sources {
namespace {

using State = BridgeRequestReader::State;

// Thirty-two lower-case letters, the shape an extension id must have here: the refused origin
// below keeps the length and only turns its last letter into a capital.
const std::string kProtocolId(32, 'a');

// Feeds `bytes` in pieces of `piece` bytes, then ends the stream when asked.
BridgeRequestReader read_all(const std::string& bytes, std::size_t piece, bool end = false) {
  // Stops as soon as the reader completes or refuses, so later pieces are never handed over; with
  // a piece larger than the input, everything arrives in one call. `piece` must be above zero or
  // the loop would not move on.
  BridgeRequestReader reader;
  for (std::size_t at = 0; at < bytes.size() && reader.state() == State::need_more; at += piece) {
    reader.feed(std::string_view(bytes).substr(at, piece));
  }
  // Runs whatever state the loop left behind. The cases that ask for it end inside the head or
  // inside the body, where only the closed stream can turn need_more into a refusal.
  if (end) reader.end_of_stream();
  return reader;
}

TEST(BridgeRequestReader, ReadsHeadAndExactlyTheAnnouncedBodyInAnySplit) {
  // Odd on purpose: two spaces after the method, blanks around a header name and its value, one
  // name in two spellings, a line with no colon, a plus sign before the length, and text after the
  // five announced bytes.
  const std::string request =
      "POST  /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:43951\r\n  Content-Type : application/json \r\n"
      "X-A: 1\r\nx-a: 2\r\nno colon line\r\nContent-Length: +5\r\n\r\nhelloNEXT REQUEST";
  // Pieces of 1 and 3 bytes break up line ends and the blank line, so the reader must remember
  // what came before. With 4096 the whole request and its surplus arrive together, and the body
  // must still stop at "hello".
  for (const std::size_t piece : {1u, 3u, 4096u}) {
    const auto reader = read_all(request, piece);
    ASSERT_EQ(reader.state(), State::complete) << piece;
    const BridgeRequest& parsed = reader.request();
    EXPECT_EQ(parsed.method, "POST");
    EXPECT_EQ(parsed.path, "/v1/hello");
    EXPECT_EQ(parsed.headers.at("content-type"), "application/json");
    EXPECT_EQ(parsed.headers.at("x-a"), "2");  // the later line wins
    EXPECT_EQ(parsed.body, "hello");
    // Four keys remain from six header lines: host, content-type, x-a and content-length. The two
    // x-a lines share a key and the line without a colon adds none.
    EXPECT_EQ(parsed.headers.size(), 4u);
  }
}

TEST(BridgeRequestReader, RefusesWhatBreaksTheLimitsOrEndsEarly) {
  // Fills the first case, which announces 524288 bytes and completes. The second announces one
  // byte more and is refused on the number alone, before any body byte is sent.
  const std::string at_limit(kBridgeMaxBodyBytes, 'x');
  const struct {
    std::string bytes;
    bool end;
    State state;
    std::string code;
  } cases[] = {
      {"GET / HTTP/1.1\r\nContent-Length: 524288\r\n\r\n" + at_limit, false, State::complete, ""},
      {"GET / HTTP/1.1\r\nContent-Length: 524289\r\n\r\n", false, State::refused, "request_too_large"},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, State::refused, "invalid digit found in string"},
      {"GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", false, State::refused, "cannot parse integer from empty string"},
      {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", false, State::refused,
       "number too large to fit in target type"},
      {"GET / HTTP/1.1\r\nContent-Length: +\r\n\r\n", false, State::refused, "invalid digit found in string"},
      {"GET / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", true, State::refused, "incomplete_request"},
      {"GET / HTTP/1.1\r\nHost: x", true, State::refused, "incomplete_request"},
      {"GET / HTTP/1.1\r\nX: \xff\r\n\r\n", false, State::refused, "stream did not contain valid UTF-8"},
      // A header block that passes the limit without its blank line.
      {"GET / HTTP/1.1\r\nX: " + std::string(kBridgeMaxHeaderBytes, 'y'), false, State::refused,
       "request_too_large"},
  };
  for (const auto& c : cases) {
    const auto reader = read_all(c.bytes, 4096, c.end);
    // Names a failing case by its first 60 bytes, since the largest one carries a body of half a
    // megabyte.
    EXPECT_EQ(reader.state(), c.state) << c.bytes.substr(0, 60);
    if (c.state == State::refused) {
      EXPECT_EQ(reader.refusal().status, 400);
      EXPECT_EQ(reader.refusal().code, c.code) << c.bytes.substr(0, 60);
    }
  }
  // A head that completes only with the bytes that also break the limit is refused.
  const std::string head = "GET / HTTP/1.1\r\nX: " + std::string(kBridgeMaxHeaderBytes - 20, 'y');
  // The first line takes 16 bytes and "X: " takes 3, so `head` is one byte short of
  // kBridgeMaxHeaderBytes and the reader still waits. These four bytes bring the blank line but
  // also pass the limit by three, and the limit must win.
  const std::string last = "\r\n\r\n";
  BridgeRequestReader reader;
  reader.feed(head);
  ASSERT_EQ(reader.state(), State::need_more);
  reader.feed(last);
  EXPECT_EQ(reader.refusal().code, "request_too_large");
}

// Writes the header map directly, without the reader, so names must be given in lower case, the
// form the reader stores them in. A name given twice keeps its last value.
BridgeRequest request_with(std::string method, std::vector<std::pair<std::string, std::string>> headers) {
  BridgeRequest request;
  request.method = std::move(method);
  request.path = "/v1/hello";
  for (auto& [name, value] : headers) request.headers[name] = value;
  return request;
}

TEST(BridgeRequestChecks, HostOriginAndExtensionIdInTheirOrder) {
  const std::string origin = "chrome-extension://" + kProtocolId;
  // Cases with two faults fix the order of the checks. A wrong port with no id header answers
  // loopback_host_required, so the host comes before the id; an origin with a trailing slash and
  // no id header answers extension_origin_required, so the origin does too.
  const struct {
    BridgeRequest request;
    std::string code;  // empty: passes
  } cases[] = {
      {request_with("POST", {{"host", "127.0.0.1:43951"}, {"origin", origin}, {"x-velmora-extension-id", kProtocolId}}), ""},
      {request_with("POST", {{"host", "localhost:43951"}, {"origin", origin}, {"x-velmora-extension-id", kProtocolId}}),
       "loopback_host_required"},
      {request_with("POST", {{"host", "127.0.0.1:43952"}, {"origin", origin}}), "loopback_host_required"},
      {request_with("POST", {{"origin", origin}}), "loopback_host_required"},
      {request_with("POST", {{"host", "127.0.0.1:43951"}, {"origin", origin + "/"}}), "extension_origin_required"},
      {request_with("POST", {{"host", "127.0.0.1:43951"}, {"origin", "chrome-extension://" + std::string(31, 'a') + "A"}}),
       "extension_origin_required"},
      {request_with("POST", {{"host", "127.0.0.1:43951"}, {"origin", "https://" + kProtocolId}}), "extension_origin_required"},
      {request_with("POST", {{"host", "127.0.0.1:43951"}, {"origin", origin}}), "extension_id_mismatch"},
      {request_with("POST", {{"host", "127.0.0.1:43951"}, {"origin", origin}, {"x-velmora-extension-id", std::string(32, 'b')}}),
       "extension_id_mismatch"},
      {request_with("OPTIONS", {{"host", "127.0.0.1:43951"}, {"origin", origin}}), ""},
  };
  for (const auto& c : cases) {
    BridgeRefusal refusal;
    const auto checked = check_bridge_request(c.request, 43951, &refusal);
    if (c.code.empty()) {
      ASSERT_TRUE(checked) << refusal.code;
      // The OPTIONS case sends no id header and still yields the id, which can then only come from
      // the origin.
      EXPECT_EQ(checked->extension_id, kProtocolId);
    } else {
      EXPECT_FALSE(checked);
      EXPECT_EQ(refusal.status, 403);
      EXPECT_EQ(refusal.code, c.code);
    }
  }
  // The media type is compared without regard to case and its charset parameter is ignored, but
  // the method must be POST as well.
  EXPECT_TRUE(is_json_post(request_with("POST", {{"content-type", "Application/JSON; charset=UTF-8"}})));
  EXPECT_FALSE(is_json_post(request_with("POST", {{"content-type", "text/plain"}})));
  EXPECT_FALSE(is_json_post(request_with("GET", {{"content-type", "application/json"}})));
}

TEST(BridgeMessages, DecodeStrictlyAndKeepUnknownMembersOut) {
  // A null credential counts as absent, and the unknown member `extra` does not make the message
  // fail.
  auto message = decode_bridge_message(R"({"type":"heartbeat","extensionId":"x","browser":"edge",
      "extensionVersion":"1.2","protocolVersion":2,"credential":null,"extra":[1],
      "payload":{"dragId":"abcdefgh","chunkIndex":3,"more":true}})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->browser, Browser::Edge);
  EXPECT_FALSE(message->credential);
  ASSERT_TRUE(message->payload);
  EXPECT_EQ(message->payload->chunk_index, 3u);

  // One fault in each: an unknown browser, `type` given twice, a negative protocol version, no
  // protocol version, and text after the closing brace.
  for (const char* bad : {
           R"({"type":"a","extensionId":"x","browser":"firefox","extensionVersion":"1","protocolVersion":2})",
           R"({"type":"a","type":"b","extensionId":"x","browser":"edge","extensionVersion":"1","protocolVersion":2})",
           R"({"type":"a","extensionId":"x","browser":"edge","extensionVersion":"1","protocolVersion":-1})",
           R"({"type":"a","extensionId":"x","browser":"edge","extensionVersion":"1"})",
           R"({"type":"a","extensionId":"x","browser":"edge","extensionVersion":"1","protocolVersion":2} x)",
       }) {
    EXPECT_FALSE(decode_bridge_message(bad)) << bad;
  }
}

TEST(BridgeValues, IdentifiersAddressesVersionsAndTexts) {
  // The result is the trimmed identifier, not a yes or no, so callers must go on with the returned
  // text. Lengths of 8 and 160 pass here, while 7 and 161 are refused below.
  EXPECT_EQ(is_safe_identifier("  abcdefgh\n"), "abcdefgh");
  EXPECT_EQ(is_safe_identifier(std::string(160, 'a')), std::string(160, 'a'));
  for (const std::optional<std::string>& refused :
       {std::optional<std::string>(), std::optional<std::string>("abcdefg"), std::optional<std::string>(std::string(161, 'a')),
        std::optional<std::string>("abcd efgh"), std::optional<std::string>("abcd/efgh"),
        std::optional<std::string>("abcdéfgh")}) {
    EXPECT_FALSE(is_safe_identifier(refused)) << refused.value_or("(none)");
  }

  // Only the scheme is judged, in any letter case: a loopback address passes like any other host.
  EXPECT_TRUE(is_http_scheme("HTTPS://example.com/a.png"));
  EXPECT_TRUE(is_http_scheme("http://127.0.0.1/x"));
  for (const char* refused : {"ftp://example.com/a", "data:image/png,AA", "blob:https://x/1", "/relative/path"}) {
    EXPECT_FALSE(is_http_scheme(refused)) << refused;
  }

  // The dividing line is 1.1, and missing parts count as zero. The last case has a part too large
  // for 64 bits, which must neither throw nor lift 1.0 above 1.1.
  const struct {
    const char* version;
    bool outdated;
  } versions[] = {{"1.0.9", true},  {"1.1", false}, {"1.1.0.0", false}, {"1.1.0-beta", false}, {"2", false},
                  {"", true},       {"v1.2", true}, {"1.1.0.5.9", false}, {"1.0.99999999999999999999", true}};
  for (const auto& v : versions) EXPECT_EQ(extension_version_is_outdated(v.version), v.outdated) << v.version;
  // No more than four parts are kept; the fifth, 9, is dropped.
  EXPECT_EQ(parse_version_parts("1.1.0.5.9"), (std::vector<std::uint64_t>{1, 1, 0, 5}));

  // The character takes three bytes in UTF-8, so 600 of them make 1800 bytes and a cut at 512
  // characters leaves 1536. Counting bytes instead would split a character, as 512 is not a
  // multiple of three.
  std::string chinese;
  for (int i = 0; i < 600; ++i) chinese += "图";
  EXPECT_EQ(truncate_chars(chinese, 512).size(), 512u * 3);
  // Text of exactly 512 characters comes back whole.
  EXPECT_EQ(truncate_chars(chinese.substr(0, 512 * 3), 512), chinese.substr(0, 512 * 3));
}

}  // namespace
}  // namespace velmora::sources
