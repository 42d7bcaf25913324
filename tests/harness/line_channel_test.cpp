// The line channel over a plain pipe: what a line is, how waits end, and how
// a message is measured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "harness/harness_chat.hpp"
#include "harness/line_channel.hpp"
#include "harness/operation_tracker.hpp"
#include "platform/duplex_child.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::harness {
namespace {

using std::chrono::milliseconds;

class Pipe {
 public:
  Pipe() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    ::close(fds_[0]);
    close_writer();
  }
  void write(std::string_view bytes) { ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void close_writer() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  int reader() const { return fds_[0]; }

 private:
  int fds_[2];
};

TEST(ReadJsonLine, WhatCountsAsOneLine) {
  const struct {
    std::string bytes;
    std::optional<core::Json> value;  // nothing: the call fails with `error`
    std::string error;
  } cases[] = {
      {"{}\r\n", core::Json::object(), ""},
      {"  {\"a\":1}  \n", core::Json{{"a", 1}}, ""},
      {"\r\n", std::nullopt, "Zandel 返回了无效响应"},
      {"{} {}\n", std::nullopt, "Zandel 返回了无效响应"},
      {"{}x\n", std::nullopt, "Zandel 返回了无效响应"},
      {"\"\xff\"\n", std::nullopt, "stream did not contain valid UTF-8"},
      {"[1,2]", core::Json::array({1, 2}), ""},  // the last line needs no line feed
      {"", std::nullopt, "Zandel 已退出"},
  };
  for (const auto& c : cases) {
    Pipe pipe;
    pipe.write(c.bytes);
    pipe.close_writer();
    LineReader reader(pipe.reader());
    auto read = read_json_line(reader, milliseconds(5000));
    if (c.value) {
      ASSERT_TRUE(read) << c.bytes << ": " << read.error();
      EXPECT_EQ(*read, *c.value) << c.bytes;
    } else {
      ASSERT_FALSE(read) << c.bytes;
      EXPECT_EQ(read.error(), c.error) << c.bytes;
    }
  }
}

TEST(ReadJsonLine, PartOfALineOutlivesATimeout) {
  Pipe pipe;
  LineReader reader(pipe.reader());
  pipe.write("{\"type\":");
  auto first = read_json_line(reader, milliseconds(20));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Zandel 响应超时");
  pipe.write("\"done\"}\n");
  auto second = read_json_line(reader, milliseconds(5000));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (core::Json{{"type", "done"}}));
  pipe.close_writer();
  EXPECT_EQ(read_json_line(reader, milliseconds(5000)).error(), "Zandel 已退出");
}

TEST(ReadJsonLine, AStopWinsOverAReadyLine) {
  Pipe pipe;
  LineReader reader(pipe.reader());
  LocalOperationTracker stop;
  EXPECT_TRUE(read_json_line(reader, milliseconds(10), &stop).has_value());  // times out, not stopped
  pipe.write("{}\n");
  stop.raise_stop();
  EXPECT_FALSE(read_json_line(reader, milliseconds(5000), &stop).has_value());
}

// A reader with a line budget (a turn worker's frames): a line and its line
// feed within the budget is a line, one byte more is too long even before
// its end arrives, and a last line without its line feed says so.
TEST(LineReader, LineBudgetAndUnterminatedLastLine) {
  const struct {
    std::string bytes;
    LineReader::Outcome outcome;
    std::string text;
    bool unterminated;
  } cases[] = {
      {"1234567\n", LineReader::Outcome::line, "1234567", false},
      {"123456\r\n", LineReader::Outcome::line, "123456", false},
      {"12345678\n", LineReader::Outcome::too_long, "", false},
      {"12345678", LineReader::Outcome::too_long, "", false},
      {"{}", LineReader::Outcome::line, "{}", true},
      {"", LineReader::Outcome::ended, "", false},
  };
  for (const auto& c : cases) {
    Pipe pipe;
    pipe.write(c.bytes);
    pipe.close_writer();
    LineReader reader(pipe.reader(), 8);
    const auto next = reader.next_line(milliseconds(5000));
    EXPECT_EQ(next.outcome, c.outcome) << c.bytes;
    EXPECT_EQ(next.text, c.text) << c.bytes;
    EXPECT_EQ(next.unterminated, c.unterminated) << c.bytes;
  }
  // Too long is known before the line ends: the writer has not finished.
  Pipe open;
  open.write("123456789");
  LineReader reader(open.reader(), 8);
  EXPECT_EQ(reader.next_line(milliseconds(5000)).outcome, LineReader::Outcome::too_long);
}

// The writer's end is heard while what it left behind still holds the
// output open: every line it wrote comes first, its unfinished last line
// as unterminated, then the end, without waiting out the reader's limit.
TEST(LineReader, TheWritersEndEndsTheOutputThatOthersHold) {
  Pipe output;
  Pipe exit_watch;
  LineReader reader(output.reader(), kMaxHarnessLine, exit_watch.reader());
  output.write("one\ntwo\npart");
  EXPECT_EQ(reader.next_line(milliseconds(0)).text, "one");
  EXPECT_EQ(reader.next_line(milliseconds(20)).text, "two");
  EXPECT_EQ(reader.next_line(milliseconds(20)).outcome, LineReader::Outcome::timed_out);
  exit_watch.write("x");
  const auto last = reader.next_line(milliseconds(10'000));
  EXPECT_EQ(last.text, "part");
  EXPECT_TRUE(last.unterminated);
  EXPECT_EQ(reader.next_line(milliseconds(10'000)).outcome, LineReader::Outcome::ended);
}

std::unique_ptr<platform::DuplexChild> start_shell(const std::string& script) {
  platform::DuplexChildSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", script};
  spec.environment = {{"PATH", "/usr/bin:/bin"}};
  auto child = platform::DuplexChild::start(::velmora::test::process_tree(), spec);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// A process that writes on and on without a line feed: the read ends at the
// line cap (holding no more than it), and at its deadline while bytes keep
// coming, instead of waiting for a line feed that never comes.
TEST(LineReader, AnEndlessLineMeetsTheCapAndTheDeadline) {
  auto flood = start_shell("head -c 3000000 /dev/zero");
  LineReader capped(flood->output_fd());
  EXPECT_EQ(capped.next_line(milliseconds(60'000)).outcome, LineReader::Outcome::too_long);

  // One byte every 10 ms for about 5 s, then the end.
  auto trickle = start_shell("i=0; while [ $i -lt 500 ]; do printf x; sleep 0.01; i=$((i+1)); done");
  LineReader slow(trickle->output_fd());
  EXPECT_EQ(slow.next_line(milliseconds(300)).outcome, LineReader::Outcome::timed_out);
}

TEST(LineReader, ManyLinesInOneReadComeOutInOrder) {
  Pipe pipe;
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += std::to_string(i) + "\n";
  pipe.write(bytes + "tail");
  pipe.close_writer();
  LineReader reader(pipe.reader());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(reader.next_line(milliseconds(5000)).text, std::to_string(i));
  const auto last = reader.next_line(milliseconds(5000));
  EXPECT_EQ(last.text, "tail");
  EXPECT_TRUE(last.unterminated);
}

// A process that never reads its input: a write of more than the pipe holds
// ends at its limit, or at the stop, instead of blocking for ever.
TEST(WriteJsonLine, AProcessThatStopsReadingCannotHoldTheWriter) {
  auto deaf = start_shell("exec sleep 100");
  const core::Json big = std::string(4 * 1024 * 1024, 'a');
  auto timed = write_json_line(*deaf, big, milliseconds(200), nullptr);
  ASSERT_TRUE(timed.has_value());
  EXPECT_EQ(timed->error(), kTimedOutText);

  LocalOperationTracker stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    stop.raise_stop();
  });
  auto stopped = write_json_line(*deaf, big, milliseconds(60'000), &stop);
  stopper.join();
  EXPECT_FALSE(stopped.has_value());

  auto gone = start_shell("exit 0");
  while (gone->running()) std::this_thread::sleep_for(milliseconds(5));
  // The sandbox's first process may hold the pipes a moment longer than the
  // process that was reaped, and its input a moment longer than its output:
  // a write succeeds (into the pipe's buffer) until the last reader is gone.
  char byte = 0;
  while (::read(gone->output_fd(), &byte, 1) > 0) {
  }
  auto broken = write_json_line(*gone, core::Json::object(), milliseconds(1000));
  for (int attempt = 0; attempt < 500 && broken.has_value(); ++attempt) {
    std::this_thread::sleep_for(milliseconds(10));
    broken = write_json_line(*gone, core::Json::object(), milliseconds(1000));
  }
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "Broken pipe (os error 32)");
}

// A process that takes the cancel line and never answers: the cancel comes
// back within its limit, having written the one line, keys ascending.
TEST(SendHarnessCancel, GivesUpOnASilentProcess) {
  test::TempDir folder;
  const auto received = folder / "received";
  platform::DuplexChildSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", "head -n 1 > \"$0\"; sleep 100", received.string()};
  spec.environment = {{"PATH", "/usr/bin:/bin"}};
  spec.writable = {folder.path()};
  auto child = platform::DuplexChild::start(::velmora::test::process_tree(), spec);
  ASSERT_TRUE(child) << child.error();
  LineReader reader((*child)->output_fd());
  send_harness_cancel(**child, reader, "r1", milliseconds(300));
  std::string line;
  for (int i = 0; i < 200 && line.empty(); ++i) {
    std::ifstream in(received);
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(line, R"({"requestId":"r1","type":"cancel"})");
}

TEST(JsonLine, KeysAscendAndControlCharactersAreEscaped) {
  const core::Json cancel{{"type", "cancel"}, {"requestId", "r\n1\x01\x7f"}};
  EXPECT_EQ(json_line_text(cancel), "{\"requestId\":\"r\\n1\\u0001\x7f\",\"type\":\"cancel\"}\n");
}

TEST(MeasureJsonString, CountsEachCharacterAsWritten) {
  const struct {
    std::string text;
    std::uint64_t bytes;
  } cases[] = {{"\n", 4}, {"\x01", 8}, {"\x7f", 3}, {"中", 5}, {"😀", 6}, {"\"\\", 6}, {"", 2}};
  for (const auto& c : cases) {
    JsonSizeBudget budget{0, 100};
    ASSERT_TRUE(measure_json_string(c.text, budget)) << c.text;
    EXPECT_EQ(budget.count, c.bytes) << c.text;
    JsonSizeBudget tight{1, c.bytes};
    EXPECT_FALSE(measure_json_string(c.text, tight)) << c.text;
    EXPECT_EQ(tight.count, 1u) << c.text;
  }
}

TEST(MeasureProviderReply, TheLimitIsTheTextPlusItsLineFeed) {
  core::Json reply{{"requestId", "r"}, {"content", ""}, {"reasoning", ""}, {"toolCalls", core::Json::array()},
                   {"finishReason", nullptr}, {"usage", nullptr}};
  const std::size_t bare = json_line_text(reply).size() - 1;
  reply["content"] = std::string(4'193'791 - bare, 'a');
  EXPECT_TRUE(measure_provider_reply(reply));
  reply["content"] = std::string(4'193'792 - bare, 'a');
  auto refused = measure_provider_reply(reply);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Zandel 数据超过大小限制；不会重试");
}

TEST(ProviderReply, AbsentMembersAreNull) {
  const core::Json reply = write_provider_reply_json(agent::AgentChatResult{
      .requestId = "r", .content = "c", .reasoning = "x", .toolCalls = {}, .finishReason = {}, .usage = {}});
  EXPECT_EQ(json_line_text(reply),
            "{\"content\":\"c\",\"finishReason\":null,\"reasoning\":\"x\",\"requestId\":\"r\",\"toolCalls\":[],"
            "\"usage\":null}\n");
}

}  // namespace
}  // namespace velmora::harness
