// What the phone sends, turned into stored files and announced items.
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "net/phone_payloads.hpp"
#include "net_app_fixture.hpp"

namespace velmora::net {
namespace {

using namespace std::chrono_literals;
using Headers = std::map<std::string, std::string>;

class PhonePayloadsTest : public ::testing::Test {
 protected:
  PhoneOutcome body(std::string content_type, std::string_view bytes, FormFields query = {}) {
    Headers headers;
    if (!content_type.empty()) headers["content-type"] = std::move(content_type);
    return handle_mobile_body(app_.handle(), headers, query, bytes);
  }
  std::vector<std::filesystem::path> uploads() const {
    std::vector<std::filesystem::path> files;
    const auto folder = app_.data_dir() / kMobileUploadsFolder;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  std::vector<shell::EmittedEvent> items() { return app_.events("mobile-data-received"); }
  std::string millis() { return std::to_string(app_.clock().now_unix_millis()); }

  testing::NetApp app_;
};

std::string multipart(std::initializer_list<std::string> parts, std::string_view boundary = "abc") {
  std::string out;
  for (const auto& part : parts) out += "--" + std::string(boundary) + "\r\n" + part + "\r\n";
  return out + "--" + std::string(boundary) + "--\r\n";
}

TEST_F(PhonePayloadsTest, MultipartFilesAreStoredAndCounted) {
  const auto outcome = body("multipart/form-data; boundary=\"abc\"",
                            multipart({"Content-Disposition: form-data; name=\"f\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\nPNGDATA",
                                       "Content-Disposition: form-data; name=\"g\"; filename=\"b.txt\"\r\n\r\nhello"}));
  ASSERT_EQ(outcome, "2 item(s) received");
  const auto files = uploads();
  ASSERT_EQ(files.size(), 2u);
  const auto events = items();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["type"], "image");
  EXPECT_EQ(events[0].payload["name"], "a.png");
  EXPECT_TRUE(events[0].payload["path"].get<std::string>().ends_with("_a.png"));
  EXPECT_EQ(events[1].payload["type"], "file");
  EXPECT_EQ(events[0].payload["mobileSignature"],
            mobile_file_signature("image", "PNGDATA"));
}

TEST_F(PhonePayloadsTest, MultipartFieldsFallBackToTextAndDataUrls) {
  EXPECT_EQ(body("multipart/form-data; boundary=abc",
                 multipart({"Content-Disposition: form-data; name=\"text\"\r\n\r\n  note  ",
                            "Content-Disposition: form-data; name=\"x\"; filename=\"\"\r\n\r\nignored"})),
            "1 item(s) received");
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].payload["content"], "note");
  EXPECT_EQ(body("multipart/form-data; boundary=abc", multipart({"no head end"})), "0 item(s) received");
  EXPECT_EQ(body("multipart/form-data; Boundary=abc", "x"), core::fail("missing multipart boundary"));
}

TEST_F(PhonePayloadsTest, FormAndTextBodies) {
  EXPECT_EQ(body("application/x-www-form-urlencoded", "text="), "text received");
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].payload["content"], "");

  EXPECT_EQ(body("application/x-www-form-urlencoded", "x=1"), "file received");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_TRUE(uploads()[0].filename().string().ends_with("_手机文件_" + millis() + ".bin"));

  EXPECT_EQ(body("text/plain", "   "), "file received");
  const auto spaces = items().back().payload;
  EXPECT_EQ(spaces["type"], "text");
  EXPECT_EQ(spaces["name"], "手机文件_" + millis() + ".txt");
  EXPECT_EQ(body("", "  plain words "), "text received");
  EXPECT_EQ(items().back().payload["content"], "plain words");
}

TEST_F(PhonePayloadsTest, RawFilesTakeTheirNameFromTheQuery) {
  EXPECT_EQ(body("image/png", "", {{"name", "a.png"}}), core::fail("empty mobile request"));
  EXPECT_EQ(body("image/png", "\x89PNG", {{"name", "a.png"}}), "file received");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_TRUE(uploads()[0].filename().string().ends_with("_a.png"));
  EXPECT_EQ(items().back().payload["type"], "image");
}

TEST_F(PhonePayloadsTest, StoredNamesNeverLeaveTheUploadsFolder) {
  EXPECT_EQ(body("application/octet-stream", "evil", {{"name", "../../../etc/evil.sh"}}), "file received");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].parent_path(), app_.data_dir() / kMobileUploadsFolder);
  EXPECT_TRUE(uploads()[0].filename().string().ends_with("_.._.._etc_evil.sh")) << uploads()[0];
}

TEST_F(PhonePayloadsTest, JsonItemsOfEveryForm) {
  EXPECT_EQ(body("application/json", R"([{"text":"a"},{"url":"https://img.test/u.jpg"}])"), "2 item(s) received");
  ASSERT_EQ(items().size(), 2u);
  EXPECT_EQ(items()[1].payload["type"], "image");
  EXPECT_EQ(items()[1].payload["url"], "https://img.test/u.jpg");
  EXPECT_EQ(items()[1].payload["content"], "手机内容");

  EXPECT_EQ(body("application/json", R"([{"text":"b"},5])"), core::fail("json body must be object or array"));
  EXPECT_EQ(items().size(), 3u) << "items before the failure stay announced";
  EXPECT_EQ(body("application/json", R"({"text":"  ","message":"hi"})"), "1 item(s) received");
  EXPECT_EQ(items().back().payload["content"], "hi");
  EXPECT_EQ(body("application/json", R"({"text":12})"), "1 item(s) received");
  EXPECT_EQ(items().back().payload["content"], "12");
  EXPECT_EQ(body("application/json", R"({"items":[]})"), "0 item(s) received");
  EXPECT_EQ(body("application/json", R"({"name":"x"})"), core::fail("unsupported json payload"));
  EXPECT_FALSE(body("application/json", "{bad"));
  EXPECT_EQ(body("application/json", R"({"url":"https://x.test/page","type":"Photo"})"), "1 item(s) received");
  EXPECT_EQ(items().back().payload["type"], "image");
}

TEST_F(PhonePayloadsTest, JsonBase64ItemsGetDefaultNames) {
  const std::string png = core::base64_encode(core::byte_span("pixels"));
  EXPECT_EQ(body("application/json", R"({"base64":")" + png + R"(","mime":"image/png"})"), "1 item(s) received");
  EXPECT_EQ(items().back().payload["name"], "手机文件_" + millis() + ".png");
  EXPECT_EQ(body("application/json", R"({"base64":")" + png + R"(","name":"手机内容"})"), "1 item(s) received");
  EXPECT_EQ(items().back().payload["name"], "手机文件_" + millis() + ".bin");
  EXPECT_FALSE(body("application/json", R"({"base64":"a$=="})"));
}

TEST_F(PhonePayloadsTest, TheSameFileIsStoredOnceAndAnnouncedAgainAfterTheWindow) {
  EXPECT_EQ(body("image/png", "same", {{"name", "one.png"}}), "file received");
  EXPECT_EQ(body("image/png", "same", {{"name", "two.png"}}), "file received");
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(items().size(), 1u);
  app_.clock().advance(3000ms);
  EXPECT_EQ(body("image/png", "same", {{"name", "three.png"}}), "file received");
  ASSERT_EQ(items().size(), 2u);
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(items()[1].payload["path"], items()[0].payload["path"]);
}

TEST_F(PhonePayloadsTest, QueryDataUrlsBecomeFiles) {
  const std::string url = "data:image/png;base64," + core::base64_encode(core::byte_span("img"));
  EXPECT_EQ(handle_mobile_query(app_.handle(), {{"text", url}, {"name", "shot.png"}}), "file received");
  EXPECT_EQ(items().back().payload["name"], "shot.png");
  EXPECT_EQ(handle_mobile_query(app_.handle(), {{"text", "  "}}), "connected");
}

TEST(PhonePayloadRules, KindsNamesAndFields) {
  EXPECT_EQ(mobile_item_kind("IMAGE/PNG", "x"), "image");
  EXPECT_EQ(mobile_item_kind("", "clip.MOV"), "video");
  EXPECT_EQ(mobile_item_kind("text/csv", "a.csv"), "text");
  EXPECT_EQ(mobile_item_kind("", "png"), "image") << "a name without a dot is its own extension";
  EXPECT_EQ(normalize_item_type("Photo"), "image");
  EXPECT_EQ(normalize_item_type("my-video"), "video");
  EXPECT_EQ(default_mobile_file_name("image/jpeg", 5), "手机文件_5.jpg");
  EXPECT_EQ(default_mobile_file_name("text/", 5), "手机文件_5.txt");
  EXPECT_EQ(default_mobile_file_name("TEXT/plain", 5), "手机文件_5.bin") << "the tests are case-sensitive";
  EXPECT_EQ(disposition_param(R"(form-data; filename="f.png"; name="n")", "name"), "f.png")
      << "the search for name also matches filename's tail";
  EXPECT_EQ(disposition_param("form-data; name=unquoted", "name"), std::nullopt);
  EXPECT_EQ(find_data_url_field({{"z", " data:x"}, {"text", " data"}}), (std::pair<std::string, std::string>{"z", "data:x"}));
}

}  // namespace
}  // namespace velmora::net
