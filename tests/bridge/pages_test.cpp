// Pages and resources come from the front-end asset table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/bridge_fixture.hpp"

namespace velmora::test {
namespace {

// Binary mode keeps the line endings as stored, so the text can be compared byte for byte with a
// served body. A file that cannot be opened gives an empty string, not an error.
std::string page_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(VELMORA_BRIDGE_TEST_PAGES) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using PagesTest = BridgeTest;

TEST_F(PagesTest, PathsAreAnsweredWithTheirPageOrTheIndex) {
  const struct {
    std::string target;
    std::string file;
  } cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/note", "note.html"},
      {"/note.html?window=note_2", "note.html"},
      {"/canvas/42", "index.html"},  // a route of the front end
  };
  // The query plays no part in picking the file: /note.html?window=note_2 still gives note.html. A
  // path that names no page gets the index with 200, not 404, so the front end can resolve its own
  // routes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpReply reply = get(c.target);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, page_file(c.file));
    EXPECT_EQ(reply.header("Content-Type"), "text/html");
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  }
}

TEST_F(PagesTest, ReservedPathsAndOtherMethodsAreNotPages) {
  // Paths under /__velmora/ do not fall back to the index as /canvas/42 does.
  EXPECT_EQ(get("/__velmora/unknown").status, 404);
  EXPECT_EQ(send_request(port_, {.method = "DELETE", .target = "/", .headers = page_credentials(), .body = {}}).status, 405);
  EXPECT_EQ(get("/__velmora/invoke/list_assets?window=main").status, 405);
  EXPECT_EQ(get("/__velmora/events?window=main").status, 400);  // not an upgrade
}

TEST_F(PagesTest, OneConnectionServesRequestsInTurn) {
  // The host answers each call with its own command name, so a reply's body tells which request it
  // belongs to.
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, call.command); });
  const HeaderList headers = {{"Cookie", cookie()}, {"Sec-Fetch-Site", "same-origin"}, {"Content-Type", "application/json"}};
  // Sent back to back before any answer is read, as a pipelining client does.
  const std::vector<HttpReply> replies = send_requests(
      port_, {{.method = "GET", .target = "/note", .headers = headers, .body = {}},
              {.method = "POST", .target = "/__velmora/invoke/first?window=main", .headers = headers, .body = "{}"},
              {.method = "POST", .target = "/__velmora/invoke/second?window=main", .headers = headers, .body = ""},
              {.method = "GET", .target = "/", .headers = headers, .body = {}}});
  // Replies must come in the order of the requests, pages and calls mixed. The second call has an
  // empty body and is answered all the same.
  ASSERT_EQ(replies.size(), 4U);
  EXPECT_EQ(replies[0].body, page_file("note.html"));
  EXPECT_EQ(replies[1].body, R"("first")");
  EXPECT_EQ(replies[2].body, R"("second")");
  EXPECT_EQ(replies[3].body, page_file("index.html"));
}

}  // namespace
}  // namespace velmora::test
