// The model catalog: its strict reading (a fault anywhere fails the whole
// answer with one fixed text), the tidied model list, and the form the front
// end receives.
#include <gtest/gtest.h>

#include "cloud/image_models.hpp"
#include "support/results.hpp"

namespace velmora::cloud {
namespace {

using test::ok;

// Provider and an empty model list are enough for a successful read. answer_with starts from the
// same two members and adds to them.
constexpr std::string_view kMinimalCatalog = R"({"provider":"p","models":[]})";

// A catalog answer with one member set to `member` (a "key":value text).
std::string answer_with(std::string_view member) {
  // The raw string already ends in a comma, so member must hold at least one complete pair. An
  // empty text would leave a trailing comma, and the answer would then fail as broken JSON
  // whatever the case meant to show. Several pairs joined by commas work too.
  return R"({"provider":"p","models":[],)" + std::string(member) + "}";
}

// Takes an answer through the reader and straight back out, so a comparison sees both what was
// read and which defaults were filled in. It is meant for answers that read successfully; the
// refused ones are checked on the bare result instead.
std::string catalog_front_end_form(std::string_view answer) {
  return core::encode_json_text(ok(read_image_models_answer(answer)));
}

TEST(ImageModels, ModelIdsAreTrimmedDeduplicatedAndSorted) {
  // Five entries shrink to two. " b " is trimmed to "b" and then equals the later "b", so trimming
  // has to come before duplicates are dropped; "" and the blank entry are empty once trimmed and
  // go away.
  const auto record = ok(read_image_models_answer(R"({"provider":"p","models":[" b ","a","","b","  "]})"));
  EXPECT_EQ(record.models, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ok(read_image_models_answer(R"({"provider":"p","models":[" ","\u3000"]})")).models.empty());
}

TEST(ImageModels, MinimalAnswerIsWrittenWithDefaultsAndNulls) {
  // The text is compared whole, so the order of the keys counts as well. An absent catalog leaves
  // no key at all, whereas absent pricing and default models are written as null.
  EXPECT_EQ(catalog_front_end_form(kMinimalCatalog),
            R"({"provider":"p","defaultModel":null,"defaultImageModel":null,"defaultVideoModel":null,)"
            R"("models":[],"capabilities":{},"channels":[],"videoChannels":[],"pricing":null})");
  // An explicit null for catalog or pricing reads the same as leaving the member out.
  EXPECT_EQ(catalog_front_end_form(answer_with(R"("catalog":null,"pricing":null)")), catalog_front_end_form(kMinimalCatalog));
  // An empty catalog is not an absent one: the key stays, with an empty list.
  EXPECT_NE(catalog_front_end_form(answer_with(R"("catalog":[])")).find(R"("catalog":[])"), std::string::npos);
}

TEST(ImageModels, MembersAreWrittenAsTheFrontEndReadsThem) {
  // The input leaves out aliases, the channel's defaultModel and several price lists, so that the
  // expected parts can show which default each of them gets.
  const std::string written = catalog_front_end_form(answer_with(
      R"("catalog":[{"id":"m","displayName":"M","modality":"image"}],)"
      R"("capabilities":{"m":{"supportsMask":false,"durations":[5,10.5],"durationRange":{"min":1,"max":9}}},)"
      R"("channels":[{"id":"c","name":"n","provider":"p","models":["m"]}],)"
      R"("pricing":{"agentRequestCredits":"1","inspirationAnalysisCredits":"2","imageDefaultCredits":"3",)"
      R"("videoDefaultCredits":"4","videoModels":[{"model":"v","credits":"9","creditsByCount":{}}]})"));
  // Each part is looked up on its own, so a failure names the member that differs. Durations are
  // written as floating-point numbers, 5 becoming 5.0, while the bounds of durationRange stay 1
  // and 9. A capability that was not given is left out, but a channel's missing defaultModel and
  // error appear as null.
  for (const std::string_view part : {
           R"("catalog":[{"id":"m","displayName":"M","modality":"image","aliases":[]}])",
           R"("capabilities":{"m":{"supportsMask":false,"durations":[5.0,10.5],"durationRange":{"min":1,"max":9}}})",
           R"("channels":[{"id":"c","name":"n","provider":"p","defaultModel":null,"models":["m"],)"
           R"("capabilities":[],"modelCapabilities":{},"error":null}])",
           R"("pricing":{"agentRequestCredits":"1","inspirationAnalysisCredits":"2","imageDefaultCredits":"3",)"
           R"("videoDefaultCredits":"4","imageModels":[],"videoModels":[{"model":"v","credits":"9",)"
           R"("creditsByCount":{}}],"musicModels":[],"updatedAt":null})",
       }) {
    EXPECT_NE(written.find(part), std::string::npos) << part << "\nin " << written;
  }
}

TEST(ImageModels, RepeatedKeysInsideAMapKeepTheLaterValue) {
  // The key "1k" is data inside a map, so giving it twice is accepted and ["16:9"] replaces
  // ["1:1"]. A named member given twice, such as supportsMask, is refused in the fault test below.
  const auto record = ok(read_image_models_answer(
      answer_with(R"("capabilities":{"m":{"aspectRatiosByResolution":{"1k":["1:1"],"1k":["16:9"]}}})")));
  const auto& ratios = record.capabilities.entries.at("m").aspect_ratios_by_resolution;
  // The ratios are optional, and the next line dereferences them, so the test has to stop here if
  // they are absent.
  ASSERT_TRUE(ratios);
  EXPECT_EQ(ratios->entries.at("1k"), (TextList{"16:9"}));
}

TEST(ImageModels, AcceptsTheLenientFormsTheRecordsAllow) {
  // Each member is tried alone. Unknown members are skipped whatever they contain, records may
  // come as arrays of values in order, and 4294967295 is the largest 32-bit unsigned count. A
  // video channel may leave out models, though an ordinary channel may not.
  for (const std::string_view member : {
           R"("x":{"nested":[1,{"a":null}]})",
           R"("catalog":[["m","M","image"]])",
           R"("catalog":[{"id":"m","displayName":"M","modality":"image","capabilities":null}])",
           R"("capabilities":{"m":[]})",
           R"("capabilities":{"m":{"maxOutputImages":4294967295}})",
           R"("videoChannels":[{"id":"c","name":"n","provider":"p"}])",
           R"("channels":[["c","n","p",null,["m"],[],{},null]])",
           R"("pricing":{"agentRequestCredits":"1","inspirationAnalysisCredits":"2","imageDefaultCredits":"3",)"
           R"("videoDefaultCredits":"4","musicModels":[{"model":"m","billingType":"b","creditsPerRequest":"1"}],)"
           R"("imageModels":[{"model":"i","creditsByResolutionQuality":{"1k":{"hd":"2"}}}]})",
       }) {
    EXPECT_TRUE(read_image_models_answer(answer_with(member))) << member;
  }
}

TEST(ImageModels, AnyFaultFailsTheWholeAnswerWithOneText) {
  // The list owns its strings because answer_with returns temporaries, which views would outlive.
  // Many cases sit one step from an accepted form: 4294967296 is one above the largest count, 4.0
  // is whole but not written as an integer, aliases may be absent but not null, and the channel
  // array has seven values where eight are accepted.
  for (const std::string& answer : {
           std::string(""),
           std::string(R"({"models":[]})"),
           std::string(R"({"provider":"p","models":[]} x)"),
           std::string(R"({"provider":"p","provider":"q","models":[]})"),
           answer_with(R"("capabilities":null)"),
           answer_with(R"("channels":null)"),
           answer_with(R"("videoChannels":null)"),
           answer_with(R"("catalog":[{"id":"m","displayName":"M","modality":"image","aliases":null}])"),
           answer_with(R"("catalog":[{"ID":"m","displayName":"M","modality":"image"}])"),
           answer_with(R"("capabilities":{"m":null})"),
           answer_with(R"("capabilities":{"m":{"maxOutputImages":4.0}})"),
           answer_with(R"("capabilities":{"m":{"maxOutputImages":-1}})"),
           answer_with(R"("capabilities":{"m":{"maxOutputImages":4294967296}})"),
           answer_with(R"("capabilities":{"m":{"maxOutputImages":"4"}})"),
           answer_with(R"("capabilities":{"m":{"durations":[5,"10"]}})"),
           answer_with(R"("capabilities":{"m":{"durationRange":{"max":9}}})"),
           answer_with(R"("capabilities":{"m":{"supportsMask":true,"supportsMask":true}})"),
           answer_with(R"("channels":[{"id":"c","name":"n","provider":"p"}])"),
           answer_with(R"("channels":[["c","n","p",null,["m"],[],{}]])"),
           answer_with(R"("pricing":{"agentRequestCredits":1,"inspirationAnalysisCredits":"2",)"
                       R"("imageDefaultCredits":"3","videoDefaultCredits":"4"})"),
           answer_with(R"("pricing":{"agentRequestCredits":"1","inspirationAnalysisCredits":"2",)"
                       R"("imageDefaultCredits":"3","videoDefaultCredits":"4","imageModels":null})"),
           answer_with(R"("pricing":{"agentRequestCredits":"1","inspirationAnalysisCredits":"2",)"
                       R"("imageDefaultCredits":"3","videoDefaultCredits":"4","videoModels":[{"model":"v"}]})"),
           answer_with(R"("pricing":{"agentRequestCredits":"1","inspirationAnalysisCredits":"2",)"
                       R"("imageDefaultCredits":"3","videoDefaultCredits":"4",)"
                       R"("videoModels":[{"model":"v","credits":"1","includedReferenceImages":5.0}]})"),
           answer_with(R"("pricing":{"agentRequestCredits":"1","inspirationAnalysisCredits":"2",)"
                       R"("imageDefaultCredits":"3","videoDefaultCredits":"4",)"
                       R"("imageModels":[{"model":"i","creditsByResolution":{"1k":2}}]})"),
           answer_with(R"("pricing":["1","2",null,"3","4",[],[],[]])"),
       }) {
    const auto read = read_image_models_answer(answer);
    // Stops before error() is asked of a result that holds a record.
    ASSERT_FALSE(read) << answer;
    EXPECT_EQ(read.error(), kInvalidImageModelsText) << answer;
  }
}

}  // namespace
}  // namespace velmora::cloud
