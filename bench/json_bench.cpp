// Throughput of the strict JSON layer on a document shaped like stored
// conversations: parse, typed decode (from text and from a value), encode,
// write and count. Parse and write alternate with nlohmann's own parse and
// dump, the yardstick, and end with their median ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "support/ratio_report.hpp"

namespace bench {

// The optional score and the two tags per message put an optional and a nested array into each
// decode and encode.
struct Message {
  std::string id;
  std::string role;
  std::string text;
  std::int64_t created_at = 0;
  std::optional<double> score;
  std::vector<std::string> tags;
};

}  // namespace bench

// This specialization must stand before the first encode or decode of a Message below. Each entry
// ties a key to a member, and the key may differ from the member's name, as createdAt does for
// created_at.
template <>
struct velmora::core::JsonRecord<::bench::Message> {
  static constexpr std::string_view name = "Message";
  static constexpr auto fields = std::tuple{
      field("id", &::bench::Message::id),
      field("role", &::bench::Message::role),
      field("text", &::bench::Message::text),
      field("createdAt", &::bench::Message::created_at),
      field("score", &::bench::Message::score, skip_if_absent),
      field("tags", &::bench::Message::tags, default_if_missing),
  };
};

namespace {

using velmora::core::Json;

// Builds the same messages on each run, since it uses no random source. The products are computed
// in int, so count must stay small: i * 7919 fits up to i = 271,181.
std::vector<::bench::Message> make_messages(int count) {
  std::vector<::bench::Message> messages;
  for (int i = 0; i < count; ++i) {
    ::bench::Message m;
    m.id = "msg-" + std::to_string(i * 7919);
    m.role = i % 2 == 0 ? "user" : "assistant";
    m.text = "Message number " + std::to_string(i) + " with \"quotes\", a line break\nand caf\xC3\xA9 text. ";
    // The first 40 bytes hold the quotes but end before the line break and the accented letter, so
    // repeats add only quotes to escape. Message 9 gets four repeats, 160 bytes; message 10 gets
    // none.
    for (int k = 0; k < i % 5; ++k) m.text += m.text.substr(0, 40);
    m.created_at = 1700000000000 + i * 1000;
    // Message 0 gets a present score of 0.0, which differs from the empty optional that two
    // messages in three keep.
    if (i % 3 == 0) m.score = 0.1 * i;
    m.tags = {"t" + std::to_string(i % 7), "shared"};
    messages.push_back(std::move(m));
  }
  return messages;
}

// The text is built on the first call and kept, so the benchmarks that use it work on the same
// bytes.
const std::string& document() {
  static const std::string text = velmora::core::encode_json_text(make_messages(2000));
  return text;
}

const Json& parsed_document() {
  static const Json value = velmora::core::parse_json(document()).value();
  return value;
}

// Call it after the timing loop, when iterations() holds the full count.
void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_DecodeRecordsFromText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmora::core::decode_json_text<std::vector<::bench::Message>>(document()));
  set_bytes(state, document().size());
}
BENCHMARK(BM_DecodeRecordsFromText);

void BM_DecodeRecordsFromValue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmora::core::decode_json<std::vector<::bench::Message>>(parsed_document()));
  // Decoding a value reads no text; counting the text's size anyway makes this rate comparable
  // with decoding from text.
  set_bytes(state, document().size());
}
BENCHMARK(BM_DecodeRecordsFromValue);

void BM_EncodeRecords(benchmark::State& state) {
  const auto messages = make_messages(2000);
  for (auto _ : state) benchmark::DoNotOptimize(velmora::core::encode_json(messages));
  set_bytes(state, document().size());
}
BENCHMARK(BM_EncodeRecords);

void BM_WriteJson(benchmark::State& state) {
  const auto style = static_cast<velmora::core::JsonStyle>(state.range(0));
  std::string buffer;
  for (auto _ : state) {
    // clear() keeps the capacity in practice, so later iterations time the writing rather than the
    // growth of the buffer.
    buffer.clear();
    velmora::core::append_json(buffer, parsed_document(), style);
    benchmark::DoNotOptimize(buffer.data());
  }
  // The length depends on the style, so the rate uses the text last written.
  set_bytes(state, buffer.size());
}
BENCHMARK(BM_WriteJson)->Arg(0)->Arg(1)->ArgNames({"pretty"});

void BM_JsonByteCount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmora::core::json_byte_count(parsed_document()));
  set_bytes(state, document().size());
}
BENCHMARK(BM_JsonByteCount);

// The strict parse and the compact write, each alternated with nlohmann's
// own, the yardstick (no target: the ratio is shown).
const velmora::bench::Comparison kComparisons[] = {
    {"parse 2,000 messages", "nlohmann parse",
     [] {
       // Both results are temporaries destroyed inside the lambda, so each side's time includes
       // freeing its tree.
       return velmora::bench::Sides{[] { benchmark::DoNotOptimize(velmora::core::parse_json(document())); },
                                    [] { benchmark::DoNotOptimize(Json::parse(document())); }};
     },
     0},
    {"write 2,000 messages", "nlohmann dump",
     [] {
       return velmora::bench::Sides{
           [] {
             // A fresh buffer for each call matches dump(), which also returns a new string.
             std::string buffer;
             velmora::core::append_json(buffer, parsed_document(), velmora::core::JsonStyle::Compact);
             benchmark::DoNotOptimize(buffer.data());
           },
           [] { benchmark::DoNotOptimize(parsed_document().dump()); }};
     },
     0},
};

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kComparisons); }
