// The two threads that feed a child's standard input and drain its output,
// against a peer at the other end of real pipes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <thread>

#include "platform/child_pipes.hpp"

namespace velmora::platform {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

TEST(ChildPipes, TheRequestArrivesWithOneLineFeedAndThenTheEnd) {
  for (const std::string& request : {std::string(), std::string(R"({"jsonrpc":"2.0","id":1})"), std::string(300000, 'r')}) {
    Pipe input = make_pipe();
    auto writer = start_child_stdin_writer(request, std::move(input.write));
    ASSERT_TRUE(writer);
    const std::string received = drain(input.read.get());  // returns once the writer closed its end
    EXPECT_TRUE(writer->join());
    EXPECT_EQ(received, request + "\n");
  }
}

TEST(ChildPipes, WritingToAChildThatEndedFailsWithABrokenPipe) {
  Pipe input = make_pipe();
  (void)input.read.close();
  auto outcome = write_child_stdin("request", std::move(input.write));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Broken pipe (os error 32)");
}

TEST(ChildPipes, TheReaderKeepsAtMostTheLimitAndStopsThere) {
  // As in the program: a peer that goes away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  for (const std::size_t size : {std::size_t{0}, std::size_t{17}, std::size_t{4 * 1024 * 1024}, std::size_t{5'000'000}}) {
    Pipe output = make_pipe();
    auto reader = start_child_stdout_reader(std::move(output.read));
    ASSERT_TRUE(reader);
    // The child: writes everything, then ends. Past the limit its writes fail
    // once the reader has closed the pipe.
    std::thread child([&output, size] {
      const std::string chunk(65536, 'o');
      std::size_t left = size;
      while (left > 0) {
        const ssize_t put = ::write(output.write.get(), chunk.data(), std::min(left, chunk.size()));
        if (put <= 0) break;
        left -= static_cast<std::size_t>(put);
      }
      (void)output.write.close();
    });
    auto got = reader->join();
    child.join();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), std::min(size, kChildOutputLimit)) << size;
  }
}

TEST(ChildPipes, AKilledChildEndsBothThreads) {
  Pipe input = make_pipe();
  Pipe output = make_pipe();
  auto reader = start_child_stdout_reader(std::move(output.read));
  // More than a pipe holds, so the writer is still writing when the child dies.
  auto writer = start_child_stdin_writer(std::string(4 * 1024 * 1024, 'w'), std::move(input.write));
  ASSERT_TRUE(reader && writer);
  ASSERT_EQ(::write(output.write.get(), "partial", 7), 7);
  (void)input.read.close();  // the child's ends close as it is killed
  (void)output.write.close();
  EXPECT_EQ(writer->join().error(), "Broken pipe (os error 32)");
  EXPECT_EQ(*reader->join(), "partial");
}

TEST(ChildPipes, AReadErrorDropsWhatWasRead) {
  Pipe pipe = make_pipe();
  // The write end cannot be read from.
  auto outcome = read_child_stdout(std::move(pipe.write));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace velmora::platform
