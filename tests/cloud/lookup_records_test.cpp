// The image look-up record: strict reading, and the front-end form that
// always carries every key.
#include <gtest/gtest.h>

#include "cloud/lookup_records.hpp"
#include "support/results.hpp"

namespace velmora::cloud {
namespace {

using test::ok;

// Decodes and encodes again, so one expected text covers both the strict reading and the defaults
// that the front end receives.
std::string lookup_front_end_form(std::string_view answer) {
  return core::encode_json_text(ok(core::decode_json_text<CloudImageGenerationLookup>(answer)));
}

TEST(ImageLookupRecord, AbsentValuesAreWrittenAsNullAndDefaultsFilled) {
  // Status alone is enough, and the unknown member extra is skipped with its nested value. The
  // absent members become null except confirmationRequired, which becomes false, and images, which
  // becomes an empty list.
  EXPECT_EQ(lookup_front_end_form(R"({"status":"running","extra":{"a":[1]}})"),
            R"({"status":"running","completedAt":null,"confirmationRequired":false,"recoveryStatus":null,)"
            R"("error":null,"images":[],"provider":null,"providerChannelId":null,"providerChannelName":null,)"
            R"("model":null,"chargedCredits":null,"maskApplied":null})");
}

TEST(ImageLookupRecord, FullAnswerKeepsTableOrderAndMissingHttpStatusIsNull) {
  // The input gives its keys out of order, in the nested error too, and the output puts both
  // levels back in the fixed order. A negative completedAt is kept as it came.
  EXPECT_EQ(lookup_front_end_form(R"({"maskApplied":true,"chargedCredits":"3","images":["u1"],"status":"failed",)"
                           R"("completedAt":-5,"error":{"message":"m","code":"c"}})"),
            R"({"status":"failed","completedAt":-5,"confirmationRequired":false,"recoveryStatus":null,)"
            R"("error":{"code":"c","message":"m","httpStatus":null},"images":["u1"],"provider":null,)"
            R"("providerChannelId":null,"providerChannelName":null,"model":null,"chargedCredits":"3",)"
            R"("maskApplied":true})");
}

TEST(ImageLookupRecord, RefusesWhatTheServiceMustNotSend) {
  // The three httpStatus values do not fit an unsigned 16-bit number: one is too large, one
  // negative, one fractional. For completedAt, 1e3 and 10.0 have whole values but are written as
  // floating-point numbers, and that alone refuses them.
  for (const std::string_view answer : {
           R"({})",                                                    // no status
           R"({"status":"done","chargedCredits":12})",                 // credits as a number
           R"({"status":"done","error":{"code":"c"}})",                // failure without message
           R"({"status":"done","error":{"code":"c","message":"m","httpStatus":70000}})",
           R"({"status":"done","error":{"code":"c","message":"m","httpStatus":-1}})",
           R"({"status":"done","error":{"code":"c","message":"m","httpStatus":404.5}})",
           R"({"status":"done","completedAt":1e3})",
           R"({"status":"done","completedAt":10.0})",
           R"({"status":"done","status":"again"})",
           R"({"status":"done","images":null})",
           R"({"status":"done","maskApplied":"true"})",
       }) {
    EXPECT_FALSE(core::decode_json_text<CloudImageGenerationLookup>(answer)) << answer;
  }
}

}  // namespace
}  // namespace velmora::cloud
