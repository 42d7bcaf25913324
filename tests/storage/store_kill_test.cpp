// Stores must survive a writer killed at any instant: a reader then finds
// the old content or the new one, complete, never a mixture or nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/json/parse.hpp"
#include "storage_test_support.hpp"
#include "support/subprocess.hpp"

namespace velmora::storage {
namespace {

using testing::ScratchDir;

constexpr std::size_t kValueBytes = 1 << 20;  // a write takes long enough to be hit
constexpr int kRounds = 24;

// The generation `text` holds when it is exactly one the writer produces.
std::optional<int> complete_generation(const std::string& text, std::size_t size) {
  auto value = core::parse_json(text);
  if (!value || !value->is_array() || value->size() != 2 || !(*value)[0].is_number_integer()) return std::nullopt;
  const int generation = (*value)[0].get<int>();
  if ((*value)[1] != std::string(size, static_cast<char>('a' + generation % 26))) return std::nullopt;
  return generation;
}

// Starts the writer, lets a varying number of writes complete, waits a
// varying fraction of a write cycle and kills it with SIGKILL; then hands
// `check` what the store holds and the last generation the writer reported.
void kill_writer_repeatedly(const std::string& mode, const std::string& writer_target,
                            const std::filesystem::path& store,
                            const std::function<void(int round, const std::string&, int)>& check) {
  for (int round = 0; round < kRounds; ++round) {
    int last_reported = 0;
    {
      test::BackgroundProcess writer({STORE_WRITER_PROGRAM, mode, writer_target, std::to_string(kValueBytes)});
      ASSERT_EQ(writer.read_line(), std::optional<std::string>("ready"));
      for (int completed = 0; completed < round % 3; ++completed) {
        auto line = writer.read_line();
        ASSERT_TRUE(line);
        last_reported = std::stoi(*line);
      }
      // The kill's moment within the cycle is the point of the test, not a wait.
      std::this_thread::sleep_for(std::chrono::microseconds(round * 97 % 1000));
    }  // SIGKILL, then reaped
    check(round, testing::read_file(store), last_reported);
  }
}

struct Mode {
  const char* name;
  const char* store;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class StoreKillTest : public ::testing::TestWithParam<Mode> {};

TEST_P(StoreKillTest, ReadsBackOldOrNewContentAfterSigkill) {
  const Mode mode = GetParam();
  ScratchDir dir;
  const auto store = dir / mode.store;
  // save_items takes the application-data folder; the others their file.
  const std::string writer_target = std::string(mode.name) == "items" ? dir.path().string() : store.string();
  kill_writer_repeatedly(mode.name, writer_target, store, [](int round, const std::string& text, int last_reported) {
    const auto found = complete_generation(text, kValueBytes);
    ASSERT_TRUE(found) << "round " << round << ": the store is torn (" << text.size() << " bytes)";
    // Never older than a write the writer reported finished (it may have
    // finished more than we read of its reports).
    EXPECT_GE(*found, last_reported);
  });
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreKillTest,
                         ::testing::Values(Mode{"json", "davore_folders.json"},
                                           Mode{"durable", "result-directories.json"},
                                           Mode{"items", "davore_items.json"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The control: the same kills do tear a file rewritten in place, so the
// stores above pass because of how they write, not because the kills miss.
TEST(StoreKillHarness, CatchesAWriterThatRewritesInPlace) {
  ScratchDir dir;
  const auto store = dir / "in-place.json";
  int torn = 0;
  kill_writer_repeatedly("in-place", store.string(), store, [&](int, const std::string& text, int) {
    if (!complete_generation(text, kValueBytes)) ++torn;
  });
  EXPECT_GT(torn, 0);
}

}  // namespace
}  // namespace velmora::storage
