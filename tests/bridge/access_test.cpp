// Who may talk to the bridge: only pages of this run, on our own address.
#include <gtest/gtest.h>

#include <optional>

#include "bridge/bridge_fixture.hpp"

namespace velmora::test {
namespace {

using AccessTest = BridgeTest;

// The cases vary where the token travels or spoil it; only the query form gets a cookie in return.
TEST_F(AccessTest, TokenIsRequiredFromQueryCookieOrHeader) {
  // The cookie's name carries the port it belongs to, so the right token under port 1's name is
  // not accepted here.
  const std::string other_port_cookie = "velmora_token_1=" + std::string(kTestToken);
  // Shifted by one character but as long as the real token, so a check of the length alone would
  // let it through.
  const std::string wrong = std::string(kTestToken.substr(1)) + "0";
  struct Case {
    std::string name;
    std::string target;
    HeaderList headers;
    unsigned status;
    bool sets_cookie;
  };
  const std::vector<Case> cases = {
      {"no token", "/", {}, 403, false},
      {"wrong query token", "/?token=" + wrong, {}, 403, false},
      {"short query token", "/?token=" + std::string(kTestToken.substr(0, 10)), {}, 403, false},
      {"wrong cookie", "/", {{"Cookie", "velmora_token_" + std::to_string(port_) + "=" + wrong}}, 403, false},
      {"cookie of another port", "/", {{"Cookie", other_port_cookie}}, 403, false},
      {"wrong header", "/", {{"Velmora-Token", wrong}}, 403, false},
      {"query token", "/?window=main&token=" + std::string(kTestToken), {}, 200, true},
      {"cookie among others", "/", {{"Cookie", "theme=dark; " + cookie() + "; x=1"}, {"Sec-Fetch-Site", "same-origin"}}, 200, false},
      {"header", "/", {{"Velmora-Token", std::string(kTestToken)}}, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = send_request(port_, {.method = "GET", .target = c.target, .headers = c.headers, .body = {}});
    EXPECT_EQ(reply.status, c.status);
    const std::string set_cookie = reply.header("Set-Cookie");
    // An accepted query token is handed back as the cookie that later requests send. HttpOnly
    // keeps it from page scripts, and SameSite=Strict keeps browsers from sending it with requests
    // from other sites.
    if (c.sets_cookie) {
      EXPECT_TRUE(set_cookie.starts_with(cookie() + ";")) << set_cookie;
      EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
      EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);
    } else {
      EXPECT_EQ(set_cookie, "");
    }
    if (c.status == 403) {
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_NE(reply.body.find("token"), std::string::npos) << reply.body;
    }
  }
}

// The cases list no token: get adds the credentials itself, so a 403 here comes from the Host or
// Origin value.
TEST_F(AccessTest, ForeignHostOrOriginIsRefusedEvenWithTheToken) {
  const std::string port = std::to_string(port_);
  struct Case {
    HeaderList headers;
    unsigned status;
  };
  // Host must name the local address with the bridge's own port, and the letter case of localhost
  // does not matter. Origin is compared as a whole: neither https nor extra text after the right
  // port passes. Browsers send "null" for pages such as sandboxed frames.
  const std::vector<Case> cases = {
      {{{"Host", "localhost:" + port}}, 200},
      {{{"Host", "LOCALHOST:" + port}}, 200},
      {{{"Host", "attacker.example:" + port}}, 403},  // DNS rebinding
      {{{"Host", "127.0.0.1"}}, 403},
      {{{"Host", "127.0.0.1:" + std::to_string(port_ + 1)}}, 403},
      {{{"Host", ""}}, 403},
      {{{"Origin", "http://127.0.0.1:" + port}}, 200},
      {{{"Origin", "http://localhost:" + port}}, 200},
      {{{"Origin", "http://attacker.example"}}, 403},
      {{{"Origin", "https://127.0.0.1:" + port}}, 403},
      {{{"Origin", "http://127.0.0.1:" + port + ".attacker.example"}}, 403},
      {{{"Origin", "null"}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.front().first + ": " + c.headers.front().second);
    EXPECT_EQ(get("/", c.headers).status, c.status);
  }
}

TEST_F(AccessTest, ForeignPageCannotCallOrListen) {
  // The host would answer any call, so an empty list of seen calls shows that the refusal came
  // before dispatch.
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  const HttpReply call = invoke("list_assets", "main", "{}", "application/json", {{"Origin", "http://attacker.example"}});
  EXPECT_EQ(call.status, 403);
  EXPECT_TRUE(host_.calls_seen().empty());

  // Browsers let a page open a WebSocket to another origin and leave the check to the server. The
  // rest of this handshake is in order, with the right cookie and a same-origin Sec-Fetch-Site, so
  // the foreign Origin alone must stop it.
  const HttpReply upgrade = send_request(port_, {.method = "GET",
                                                 .target = "/__velmora/events?window=main",
                                                 .headers = {{"Cookie", cookie()},
                                                             {"Sec-Fetch-Site", "same-origin"},
                                                             {"Origin", "http://attacker.example"},
                                                             {"Connection", "Upgrade"},
                                                             {"Upgrade", "websocket"},
                                                             {"Sec-WebSocket-Version", "13"},
                                                             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}},
                                                 .body = {}});
  EXPECT_EQ(upgrade.status, 403);
  EXPECT_EQ(host_.subscriber_count(), 0U);
}

TEST_F(AccessTest, CookieAloneIsTakenOnlyFromOurOwnPagesOrTheUser) {
  // Browsers send the cookie to every port of 127.0.0.1: a page on another
  // port framing, opening or posting to ours would carry it.
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  struct Case {
    // Empty means the header is not sent at all.
    std::optional<std::string> fetch_site;
    bool own_origin;
    unsigned status;
  };
  // Browsers send "none" when the user opens the page directly, as from the address bar.
  // Sec-Fetch-Site decides when it is present, so same-site with our own Origin is still 403;
  // Origin admits the cookie when that header is absent.
  const std::vector<Case> cases = {
      {"same-origin", false, 200}, {"none", false, 200},         {"same-site", false, 403},
      {"cross-site", false, 403},  {std::nullopt, false, 403},   {"same-site", true, 403},
      // A browser that does not send Sec-Fetch-Site still names our page in Origin.
      {std::nullopt, true, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fetch_site.value_or("(absent)") + (c.own_origin ? " with our Origin" : ""));
    HeaderList headers = {{"Cookie", cookie()}};
    if (c.fetch_site) headers.emplace_back("Sec-Fetch-Site", *c.fetch_site);
    if (c.own_origin) headers.emplace_back("Origin", own_origin());
    EXPECT_EQ(send_request(port_, {.method = "GET", .target = "/", .headers = headers, .body = {}}).status, c.status);
    // The POST reuses the GET's headers, so loading a page and calling a command are held to the
    // same rule.
    headers.emplace_back("Content-Type", "application/json");
    EXPECT_EQ(send_request(port_, {.method = "POST", .target = "/__velmora/invoke/update_shortcut?window=main",
                                   .headers = headers, .body = "{}"}).status,
              c.status);
  }
  // The POSTs admitted are same-origin, none, and the one with just our Origin. Refused POSTs and
  // page loads never reach the host.
  EXPECT_EQ(host_.calls_seen().size(), 3U);
  // The token itself still admits from anywhere that knows it.
  EXPECT_EQ(send_request(port_, {.method = "GET", .target = "/", .headers = {{"Velmora-Token", std::string(kTestToken)}, {"Sec-Fetch-Site", "cross-site"}}, .body = {}}).status, 200);
}

TEST_F(AccessTest, PagesAndAnswersRefuseToBeFramed) {
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  for (const HttpReply& reply : {get("/"), get("/note"), invoke("a", "main", "{}"), get("/?token=wrong")}) {
    // Both headers are checked because browsers that do not know frame-ancestors go by
    // X-Frame-Options.
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(reply.header("Content-Security-Policy"), "frame-ancestors 'none'");
  }
}

TEST_F(AccessTest, RefusalComesBeforeALargeBodyIsRead) {
  // Without the token, the body is never read; the client still gets the answer.
  const HttpReply reply = send_request(port_, {.method = "POST",
                                               .target = "/__velmora/invoke/list_assets?window=main",
                                               .headers = {{"Content-Type", "application/octet-stream"}},
                                               .body = std::string(4 * 1024 * 1024, 'x')});
  // The client has 4 MiB to send, and a connection dropped without an answer would not pass.
  EXPECT_EQ(reply.status, 403);
  EXPECT_TRUE(host_.calls_seen().empty());
}

}  // namespace
}  // namespace velmora::test
