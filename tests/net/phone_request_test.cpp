// The phone server's request reader and response writer, byte by byte.
#include <gtest/gtest.h>

#include "net/phone_request.hpp"

namespace velmora::net {
namespace {

using State = PhoneRequestReader::State;

TEST(PhoneRequestReader, ParsesTheHeadAsTheServerReadsIt) {
  PhoneRequestReader reader(1 << 20);
  EXPECT_EQ(reader.feed("post  /up?name=a.png HTTP/1.1\r\nX-File-Name: a.png\r\nx-file-name: b.png\r\n"), State::need_head);
  EXPECT_EQ(reader.feed("Content-Type:text/plain\r\nno colon here\r\nContent-Length: 4\r"), State::need_head);
  EXPECT_EQ(reader.feed("\n\r\nbodyEXTRA"), State::complete);
  const auto& request = reader.request();
  EXPECT_EQ(request.method, "post");
  EXPECT_EQ(request.target, "/up?name=a.png");
  EXPECT_EQ(request.headers.at("x-file-name"), "b.png");
  EXPECT_EQ(request.headers.at("content-type"), "text/plain");
  EXPECT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.body, "body");
}

TEST(PhoneRequestReader, DefaultsForShortRequestLines) {
  PhoneRequestReader reader(100);
  ASSERT_EQ(reader.feed("GET\r\n\r\n"), State::complete);
  EXPECT_EQ(reader.request().target, "/");
  PhoneRequestReader empty(100);
  ASSERT_EQ(empty.feed("\r\n\r\n"), State::complete);
  EXPECT_EQ(empty.request().method, "");
}

TEST(PhoneRequestReader, AcceptsATerminatorInTheChunkThatCrossesTheLimit) {
  PhoneRequestReader reader(100);
  EXPECT_EQ(reader.feed(std::string(kPhoneMaxHeadBytes - 2, 'a')), State::need_head);
  EXPECT_EQ(reader.feed("\r\n\r\n"), State::complete);
  PhoneRequestReader over(100);
  EXPECT_EQ(over.feed(std::string(kPhoneMaxHeadBytes, 'a')), State::need_head);
  EXPECT_EQ(over.feed("x"), State::head_too_large);
}

// A body shorter than announced is a failure, never a shorter upload.
TEST(PhoneRequestReader, RefusesABodyCutShort) {
  PhoneRequestReader reader(100);
  EXPECT_EQ(reader.feed("PUT / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"), State::need_body);
  EXPECT_TRUE(reader.has_head());
  EXPECT_EQ(reader.finish(), State::bad_request);
  EXPECT_EQ(reader.error(), kPhoneBodyCutShortText);
  EXPECT_EQ(reader.request().body, "");
  PhoneRequestReader headless(100);
  EXPECT_EQ(headless.feed("GET / HTTP/1.1\r\n"), State::need_head);
  EXPECT_FALSE(headless.has_head());
  EXPECT_EQ(headless.finish(), State::need_head);
}

// Where a peer and the reader could disagree on where the body ends, the
// request is refused, not guessed at.
TEST(PhoneRequestReader, RefusesAmbiguousFraming) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"Content-Length: 3\r\nContent-Length: 5\r\n", kPhoneRepeatedFramingText},
      {"Content-Length: 3\r\ncontent-length: 3\r\n", kPhoneRepeatedFramingText},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", kPhoneRepeatedFramingText},
      {"Transfer-Encoding: chunked\r\n", kPhoneTransferEncodingText},
      {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", kPhoneTransferEncodingText},
      {"Content-Length: abc\r\n", kPhoneBadLengthText},
      {"Content-Length: -5\r\n", kPhoneBadLengthText},
      {"Content-Length: +\r\n", kPhoneBadLengthText},
      {"Content-Length: 1 2\r\n", kPhoneBadLengthText},
  };
  for (const auto& [headers, error] : cases) {
    PhoneRequestReader reader(100);
    EXPECT_EQ(reader.feed("POST /?key=k HTTP/1.1\r\n" + headers + "\r\n3\r\nabc\r\n0\r\n\r\n"), State::bad_request)
        << headers;
    EXPECT_EQ(reader.error(), error) << headers;
    EXPECT_TRUE(reader.has_head());
    EXPECT_EQ(reader.request().target, "/?key=k");  // the head can still be judged
  }
}

TEST(PhoneRequest, ContentLengthRules) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"12", 12}, {"+12", 12}, {"abc", std::nullopt}, {"-5", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}, {"1 2", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_content_length(text), expected) << text;
}

TEST(PhoneRequest, FormFieldsDecodeAsPhonesSendThem) {
  const auto fields = parse_form_fields("text=a+b%2Bc%zz&&empty&x=1&x=2&bad=%ff");
  EXPECT_EQ(fields.at("text"), "a b+c%zz");
  EXPECT_EQ(fields.at("empty"), "");
  EXPECT_EQ(fields.at("x"), "2");
  EXPECT_EQ(fields.at("bad"), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_form_component("%25%2b%"), "%+%");
  EXPECT_TRUE(query_fields("/pair").empty());
}

TEST(PhoneRequest, EscapesOnlyWhatTheWireFormatNeeds) {
  EXPECT_EQ(escape_json_text("a\"b\\c\nd\re\tf界"), "a\\\"b\\\\c\\nd\\re\tf界");
  EXPECT_EQ(serialize_phone_response(phone_success("say \"hi\"")),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 34\r\n"
            "Access-Control-Allow-Methods: GET,POST,PUT,OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, X-File-Name, X-Requested-With\r\nConnection: close\r\n\r\n"
            "{\"ok\":true,\"message\":\"say \\\"hi\\\"\"}");
}

}  // namespace
}  // namespace velmora::net
