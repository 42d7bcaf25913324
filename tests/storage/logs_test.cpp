/*
 * Appends two JSON records to a log in an empty data folder and compares the whole file byte for
 * byte.
 */
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "storage/logs.hpp"
#include "storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::storage {
namespace {

using testing::read_file;
using testing::ScratchDir;

TEST(AppendJsonLogLine, OneCompactObjectPerLineInTheNamedLog) {
  ScratchDir dir;
  ASSERT_TRUE(append_json_log_line(dir.path(), velmora::test::kept(), kCanvasImageTimingLog,
                                   core::Json::object({{"b", "two\nlines"}, {"a", 1}})));
  ASSERT_TRUE(append_json_log_line(dir.path(), velmora::test::kept(), kCanvasImageTimingLog,
                                   core::Json::object({{"c", true}})));
  // The line break inside the value is escaped, so it cannot split the record, and b stays ahead
  // of a as given.
  EXPECT_EQ(read_file(dir / "logs/canvas-image-timing.log"), "{\"b\":\"two\\nlines\",\"a\":1}\n{\"c\":true}\n");
}

}  // namespace
}  // namespace velmora::storage
