// The generation request records: what the front end may send and the
// bodies they write (the request procedure sorts the keys; these tests look
// at which keys and values are written).
#include <gtest/gtest.h>

#include "cloud/canvas_layer_records.hpp"
#include "cloud/image_generation_records.hpp"
#include "cloud/video_generation_records.hpp"
#include "cloud/web_search_request.hpp"
#include "support/results.hpp"

namespace velmora::cloud {
namespace {

using test::ok;

// Decodes the front end's argument as T and writes it as a compact body with ascending keys.
// Sorting makes the expected texts independent of the order in which a record lists its members.
// The argument must be one that T accepts.
template <class T>
std::string body_of(std::string_view argument) {
  return core::write_json(core::encode_json(ok(core::decode_json_text<T>(argument))), core::JsonStyle::Compact,
                          core::KeyOrder::Ascending);
}

TEST(CanvasLayerRequest, SelectionAndOptionalCreditsAreWrittenOnlyWhenGiven) {
  // Holds the five required members without braces, so that each case can add its own members and
  // close the object. Operation and prompt are empty on purpose: they must still be written.
  constexpr std::string_view kBase =
      R"("clientRequestId":"id","operation":"","image":"img","prompt":"","expectedCredits":"5")";
  // A null selection is treated as not given, so the body has no selection key.
  EXPECT_EQ(body_of<CloudCanvasLayerRequest>("{" + std::string(kBase) + R"(,"selection":null})"),
            R"({"clientRequestId":"id","expectedCredits":"5","image":"img","operation":"","prompt":""})");
  // An empty credits text counts as given and is written, unlike null. The coordinates are
  // floating-point, so 0 becomes 0.0 and 20 becomes 20.0, and the keys inside the selection are
  // sorted as well.
  EXPECT_EQ(body_of<CloudCanvasLayerRequest>(
                "{" + std::string(kBase) +
                R"(,"expectedCreditsPerOutputImage":"","selection":{"kind":"rect","x":0,"y":0,"width":10.5,"height":20}})"),
            R"({"clientRequestId":"id","expectedCredits":"5","expectedCreditsPerOutputImage":"","image":"img",)"
            R"("operation":"","prompt":"","selection":{"height":20.0,"kind":"rect","width":10.5,"x":0.0,"y":0.0}})");
  // A point uses just x and y; the width and height sent along with it are dropped without an
  // error.
  EXPECT_EQ(body_of<CloudCanvasLayerRequest>(
                "{" + std::string(kBase) + R"(,"selection":{"kind":"point","x":1,"y":2,"width":3,"height":4}})"),
            R"({"clientRequestId":"id","expectedCredits":"5","image":"img","operation":"","prompt":"",)"
            R"("selection":{"kind":"point","x":1.0,"y":2.0}})");
  // The array form may stop after the five required texts, leaving out the optional members at its
  // end.
  EXPECT_TRUE(core::decode_json_text<CloudCanvasLayerRequest>(R"(["id","op","img","p","5"])"));
}

TEST(CanvasLayerRequest, RefusesMalformedSelectionsAndNumericCredits) {
  // The object is left open here, and each case closes it after adding its own selection.
  const std::string base =
      R"({"clientRequestId":"id","operation":"op","image":"img","prompt":"p","expectedCredits":"5")";
  // Two groups of cases: faults within the selection, including the kind in the wrong case and a
  // repeated coordinate, and expectedCredits given as a number or not at all. The last two spell
  // out the whole object because base already holds valid credits.
  const struct {
    std::string argument;
    std::string_view message_part;
  } cases[] = {
      {base + R"(,"selection":{"kind":"Rect","x":0,"y":0,"width":1,"height":1}})", "unknown variant `Rect`"},
      {base + R"(,"selection":{"kind":"rect","x":0,"y":0,"height":1}})", "missing field `width`"},
      {base + R"(,"selection":{"x":0,"y":0}})", "missing field `kind`"},
      {base + R"(,"selection":{"kind":"point","x":"3","y":0}})", "invalid type"},
      {base + R"(,"selection":{"kind":"point","x":1,"x":2,"y":0}})", "duplicate field"},
      {R"({"clientRequestId":"id","operation":"op","image":"img","prompt":"p","expectedCredits":5})", "invalid type"},
      {R"({"clientRequestId":"id","operation":"op","image":"img","prompt":"p"})", "missing field `expectedCredits`"},
  };
  for (const auto& [argument, message_part] : cases) {
    const auto read = core::decode_json_text<CloudCanvasLayerRequest>(argument);
    ASSERT_FALSE(read) << argument;
    // Only the telling part of the message is looked for, so wording around it may change without
    // breaking the test.
    EXPECT_NE(read.error().find(message_part), std::string::npos) << read.error();
  }
}

TEST(CanvasLayerSelection, NonFiniteCoordinatesAreWrittenAsNull) {
  // The record is built directly because JSON text has no way to write infinity. Writing it must
  // still give valid JSON, so the width becomes null while the finite numbers stay.
  const CanvasLayerSelection rect{CanvasLayerRect{1, 2, std::numeric_limits<double>::infinity(), 4}};
  EXPECT_EQ(core::write_json(core::encode_json(rect), core::JsonStyle::Compact, core::KeyOrder::Ascending),
            R"({"height":4.0,"kind":"rect","width":null,"x":1.0,"y":2.0})");
}

TEST(VideoRequest, BodyLeavesOutEmptyListsAndAbsentOptions) {
  // An empty inputVideos is left out, but an empty inputImages is written, and so is an empty
  // aspectRatio. Duration is floating-point and becomes 5.0; count stays the integer 2.
  EXPECT_EQ(body_of<CloudVideoGenerationRequest>(
                R"({"clientRequestId":"abcdefgh","model":"m","prompt":"p","inputImages":[],"inputVideos":[],)"
                R"("aspectRatio":"","duration":5,"count":2})"),
            R"({"aspectRatio":"","clientRequestId":"abcdefgh","count":2,"duration":5.0,"inputImages":[],)"
            R"("model":"m","prompt":"p"})");
  // The array form gives all eleven members in order. The null in seventh place is the aspect
  // ratio, which is why the body has no such key.
  EXPECT_EQ(body_of<CloudVideoGenerationRequest>(
                R"(["abcdefgh","m","p",["i"],["v"],["a"],null,"1080p",2.5,"mode",1])"),
            R"({"clientRequestId":"abcdefgh","count":1,"duration":2.5,"inputAudios":["a"],"inputImages":["i"],)"
            R"("inputMode":"mode","inputVideos":["v"],"model":"m","prompt":"p","resolution":"1080p"})");
}

TEST(VideoRequest, CountMustBeAnUnsignedByte) {
  // 256 is one above the largest byte. 1e0 equals 1 but is written as a floating-point number, so
  // it is refused like 1.5.
  for (const std::string_view count : {"256", "-1", "1.5", "1e0"}) {
    const std::string argument =
        R"({"clientRequestId":"abcdefgh","model":"m","prompt":"p","inputImages":[],"count":)" + std::string(count) + "}";
    EXPECT_FALSE(core::decode_json_text<CloudVideoGenerationRequest>(argument)) << count;
  }
}

TEST(ImageRequest, BodyHoldsOptionalTextsOnlyWhenGivenAndArrayFormNeedsAllTwelve) {
  // The request id keeps its surrounding blanks, as reading a record does not trim. The empty
  // background is written because it was given; the null quality is left out.
  EXPECT_EQ(body_of<CloudImageGenerationRequest>(
                R"({"clientRequestId":" abcdefgh ","model":"m","prompt":"p","inputImages":[],"aspectRatio":"1:1",)"
                R"("outputFormat":"png","count":4,"background":"","quality":null})"),
            R"({"aspectRatio":"1:1","background":"","clientRequestId":" abcdefgh ","count":4,"inputImages":[],)"
            R"("model":"m","outputFormat":"png","prompt":"p"})");
  // Nulls hold the places of the optional members, since position is all that tells the values
  // apart. The second array is the same with its last value, the count, missing.
  EXPECT_TRUE(core::decode_json_text<CloudImageGenerationRequest>(
      R"([null,"abcdefgh","m","p",null,[],null,"1:1",null,"png",null,1])"));
  EXPECT_FALSE(core::decode_json_text<CloudImageGenerationRequest>(
      R"([null,"abcdefgh","m","p",null,[],null,"1:1",null,"png",null])"));
}

TEST(WebSearchAnswer, HitsReadStrictly) {
  // Three accepted forms of a hit: one with an unknown member, one with a null date, and one as an
  // array of four values.
  const auto answer = ok(core::decode_json_text<WalletSearchResponse>(
      R"({"rankedByModel":false,"results":[{"url":"u","title":"t","snippet":"","score":3},)"
      R"({"url":"v","title":"w","snippet":"s","publishedAt":null},["x","y","z","2026"]]})"));
  // The lines below index three hits, so the test must stop here if there are fewer.
  ASSERT_EQ(answer.results.size(), 3u);
  EXPECT_EQ(answer.results[0].snippet, "");
  EXPECT_FALSE(answer.results[1].published_at);
  EXPECT_EQ(answer.results[2].published_at, "2026");
  // An object may leave out publishedAt, but the array form with just three values is refused. An
  // empty snippet was accepted above, while a missing one is not.
  for (const std::string_view bad : {
           R"({"results":[]})",
           R"({"rankedByModel":true,"results":[{"url":"u","title":null,"snippet":"s"}]})",
           R"({"rankedByModel":true,"results":[{"url":"u","title":"t"}]})",
           R"({"rankedByModel":true,"results":[{"url":"u","title":"t","snippet":"s","publishedAt":1}]})",
           R"({"rankedByModel":true,"results":[["u","t","s"]]})",
           R"({"rankedByModel":true,"results":null})",
       }) {
    EXPECT_FALSE(core::decode_json_text<WalletSearchResponse>(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora::cloud
