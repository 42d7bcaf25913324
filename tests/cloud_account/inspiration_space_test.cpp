/*
 * Covers the gallery commands that list, download and submit, and the reader that turns an HTTP
 * answer into a JSON value or an error text. Each command checks its arguments before anything is
 * sent, so the fake cloud's request count tells a local refusal from a remote one. Requests carry
 * no session, even when one exists. Errors are texts for the user: the server's own message where
 * it gives one, otherwise a fixed text, and no address in either case where the connection fails.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "account_test_support.hpp"
#include "cloud_account/inspiration_space.hpp"
#include "core/text.hpp"

namespace velmora::cloud_account {
namespace {

using testing::account_app;

// The body must be a single JSON value at every status, so an empty body or trailing text fails
// even with 200. Below 200 to 299, or above, a text message is shown with the status added; a
// number or a missing message gives the fixed text. An empty message still counts as one, which
// leaves just the status.
TEST(InspirationSpace, ReaderTurnsAnswersIntoValuesOrTexts) {
  const struct {
    long status;
    std::string body;
    std::optional<core::Json> value;
    const char* error;
  } cases[] = {
      {404, R"({"message":"not found"})", std::nullopt, "not found（HTTP 404）"},
      {500, R"({"message":42})", std::nullopt, "灵感空间请求失败（HTTP 500）"},
      {500, R"({"error":"x"})", std::nullopt, "灵感空间请求失败（HTTP 500）"},
      {502, "<html>bad</html>", std::nullopt, "灵感空间返回了无法识别的响应（HTTP 502）"},
      {200, "", std::nullopt, "灵感空间返回了无法识别的响应（HTTP 200）"},
      {200, "[] x", std::nullopt, "灵感空间返回了无法识别的响应（HTTP 200）"},
      {400, R"({"message":""})", std::nullopt, "（HTTP 400）"},
      {200, " [] ", core::Json::array(), ""},
      {204, "null", core::Json(nullptr), ""},
      {299, R"({"items":[1]})", core::Json({{"items", {1}}}), ""},
  };
  for (const auto& c : cases) {
    net::HttpResponse answer;
    answer.status = c.status;
    answer.body = c.body;
    auto read = read_inspiration_space_response(answer);
    // A body of null is a success: its row holds a JSON null, which is not the same as the empty
    // optional that marks an error.
    if (c.value) {
      ASSERT_TRUE(read) << c.body << ": " << read.error();
      EXPECT_EQ(*read, *c.value);
    } else {
      ASSERT_FALSE(read) << c.body;
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(InspirationSpace, ListSendsItsQueryAnonymously) {
  test::FakeCloud cloud;
  cloud.reply_json("GET", "/v1/inspiration-space", 200, {{"items", core::Json::array()}, {"next", "p2"}});
  auto app = account_app(cloud);
  cloud.sign_in(app->handle());  // the gallery never sees the session

  EXPECT_EQ(app->call_ok("inspiration_space_list", {{"kind", " workflow "}, {"query", "a b"}}),
            core::Json({{"items", core::Json::array()}, {"next", "p2"}}));
  const auto sent = cloud.requests().front();
  // The kind is trimmed and put in upper case, the space in the query becomes a plus, and the
  // limit is sent whether or not the caller filters.
  EXPECT_EQ(sent.target, "/v1/inspiration-space?limit=48&kind=WORKFLOW&query=a+b");
  std::set<std::string> names;
  // Names are lowered because a header may arrive in any case. Comparing the whole set, not single
  // names, also catches a header that someone adds later.
  for (const auto& [name, value] : sent.headers) names.insert(core::ascii_lower(name));
  // Host, Accept and Accept-Encoding are the transfer's own; nothing else goes out.
  for (const char* own : {"host", "accept", "accept-encoding"}) names.erase(own);
  EXPECT_EQ(names, std::set<std::string>({"user-agent"}));
  EXPECT_EQ(*sent.header("user-agent"), "velmora");
}

// A null target marks arguments that must be refused. A null kind and a blank query count as not
// given. In the Chinese query the ampersand and equals sign are escaped, as they would otherwise
// begin a parameter of their own.
TEST(InspirationSpace, ListQueryForms) {
  const struct {
    core::Json args;
    const char* target;
  } cases[] = {
      {core::Json::object(), "/v1/inspiration-space?limit=48"},
      {{{"kind", nullptr}, {"query", "   "}}, "/v1/inspiration-space?limit=48"},
      {{{"kind", "node_preset"}}, "/v1/inspiration-space?limit=48&kind=NODE_PRESET"},
      {{{"kind", "ａgent"}}, nullptr},
      {{{"kind", "workﬂow"}}, "/v1/inspiration-space?limit=48&kind=WORKFLOW"},  // the ligature upper-cases to FL
      {{{"query", " 猫&狗=1 "}}, "/v1/inspiration-space?limit=48&query=%E7%8C%AB%26%E7%8B%97%3D1"},
      {{{"kind", "image"}}, nullptr},
  };
  for (const auto& c : cases) {
    test::FakeCloud cloud;
    cloud.reply_json("GET", "/v1/inspiration-space", 200, core::Json::array());
    auto app = account_app(cloud);
    if (c.target == nullptr) {
      EXPECT_EQ(app->call_error("inspiration_space_list", c.args), "灵感空间资源类型无效") << c.args.dump();
      // The refusal comes before the request.
      EXPECT_EQ(cloud.request_count(), 0u);
    } else {
      app->call_ok("inspiration_space_list", c.args);
      EXPECT_EQ(cloud.requests().at(0).target, c.target);
    }
  }
}

// The id becomes part of the path, so after trimming it may hold just ASCII letters, digits,
// underscore and hyphen, 1 to 128 of them. A slash would lead to another path.
TEST(InspirationSpace, DownloadTakesOnlyPlainIds) {
  const std::string longest(128, 'a');
  test::FakeCloud cloud;
  cloud.reply_json("GET", "/v1/inspiration-space/Ab_9-x/download", 200, {{"item", 1}});
  cloud.reply_json("GET", "/v1/inspiration-space/" + longest + "/download", 200, core::Json(nullptr));
  auto app = account_app(cloud);
  EXPECT_EQ(app->call_ok("inspiration_space_download", {{"id", "  Ab_9-x "}}), core::Json({{"item", 1}}));
  EXPECT_EQ(app->call_ok("inspiration_space_download", {{"id", longest}}), core::Json(nullptr));
  for (const std::string& bad : {std::string(129, 'a'), std::string("a/b"), std::string("a.b"), std::string("灵感"),
                                std::string("  ")}) {
    EXPECT_EQ(app->call_error("inspiration_space_download", {{"id", bad}}), "灵感资源 ID 无效") << bad;
  }
  // The two good ids account for both requests; the bad ones sent nothing.
  EXPECT_EQ(cloud.request_count(), 2u);
}

TEST(InspirationSpace, SubmitSendsObjectsOnly) {
  test::FakeCloud cloud;
  cloud.reply_json("POST", "/v1/inspiration-space", 404, {{"message", "gone"}});
  auto app = account_app(cloud);
  // An array, a text and null are valid JSON but not objects, so they stop here.
  for (const core::Json& bad : {core::Json::array(), core::Json("x"), core::Json(nullptr)}) {
    EXPECT_EQ(app->call_error("inspiration_space_submit", {{"submission", bad}}), "灵感投稿内容无效");
  }
  EXPECT_EQ(cloud.request_count(), 0u);
  EXPECT_EQ(app->call_error("inspiration_space_submit", {{"submission", {{"z", 1}, {"a", 2}}}}), "gone（HTTP 404）");
  const auto sent = cloud.requests().at(0);
  // The members go out in the order given, z before a, not sorted.
  EXPECT_EQ(sent.body, R"({"z":1,"a":2})");
  EXPECT_EQ(*sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("authorization"), nullptr);
}

// A transfer error often quotes the address it failed on. The text shown has the command's own
// prefix and must hold neither the host nor a link.
TEST(InspirationSpace, RequestsWithoutAnswerNameNoAddress) {
  const struct {
    const char* command;
    core::Json args;
    const char* method;
    const char* path;
    const char* prefix;
  } cases[] = {
      {"inspiration_space_list", core::Json::object(), "GET", "/v1/inspiration-space", "灵感空间连接失败："},
      {"inspiration_space_download", {{"id", "x1"}}, "GET", "/v1/inspiration-space/x1/download", "灵感资源读取失败："},
      {"inspiration_space_submit", {{"submission", core::Json::object()}}, "POST", "/v1/inspiration-space",
       "灵感投稿发送失败："},
  };
  for (const auto& c : cases) {
    test::FakeCloud cloud;
    // The connection closes before any status line, so there is no answer to read.
    cloud.reply_fault(c.method, c.path, test::Fault::close_before_head);
    auto app = account_app(cloud);
    const std::string error = app->call_error(c.command, c.args);
    EXPECT_TRUE(error.starts_with(c.prefix)) << error;
    EXPECT_EQ(error.find("127.0.0.1"), std::string::npos) << error;
    EXPECT_EQ(error.find("http"), std::string::npos) << error;
  }
  test::FakeCloud cloud;
  // Here the head arrives and the body breaks off, which gets a different prefix from a failed
  // connection.
  cloud.reply_fault("GET", "/v1/inspiration-space", test::Fault::truncated_body);
  auto app = account_app(cloud);
  EXPECT_TRUE(app->call_error("inspiration_space_list").starts_with("灵感空间响应读取失败："));
}

}  // namespace
}  // namespace velmora::cloud_account
