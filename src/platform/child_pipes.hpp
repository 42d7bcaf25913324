#pragma once
// The two threads that talk to a child process through its standard streams
// while the starter watches the child's time limit: one writes the request
// and a line feed and then closes the child's input; the other reads the
// child's output to its end, keeping at most kChildOutputLimit bytes. Each
// owns its one pipe end and closes it before it ends.
//
// Calling order: start the reader first, then the writer; watch the child
// until it ends or is killed (its pipe ends close then, so both threads
// finish); join the writer, then the reader.
#include <cstddef>
#include <future>
#include <string>
#include <thread>

#include "core/result.hpp"
#include "platform/durable_files.hpp"

namespace velmora::platform {

// 4 MiB and one byte: the extra byte tells output longer than 4 MiB (which the
// starter refuses) from output of exactly 4 MiB.
inline constexpr std::size_t kChildOutputLimit = 4 * 1024 * 1024 + 1;
inline constexpr std::size_t kChildReadBufferSize = 8192;
// The text of a write that took no bytes.
inline constexpr std::string_view kWriteZeroText = "failed to write whole buffer";
// The outcome of a pipe thread that ended by an exception.
inline constexpr std::string_view kPipeThreadAbortedText = "pipe thread ended abnormally";

// The writer's body: the request, then one line feed (only when the request
// went through), then the input pipe is closed. The first write error is the
// outcome; a broken pipe does not raise SIGPIPE.
core::Result<void> write_child_stdin(std::string request, UniqueFd input);

// The reader's body: the child's output up to kChildOutputLimit bytes, read
// through an 8 KiB buffer; the pipe is closed in every case. A read error
// drops what was read.
core::Result<std::string> read_child_stdout(UniqueFd output);

// One pipe thread and the outcome its body hands back when joined.
template <class T>
class PipeThread {
 public:
  PipeThread(std::thread thread, std::future<T> outcome) : thread_(std::move(thread)), outcome_(std::move(outcome)) {}
  PipeThread(PipeThread&&) noexcept = default;
  PipeThread& operator=(PipeThread&&) noexcept = default;
  // A thread never joined is joined here, so it cannot outlive its starter.
  ~PipeThread() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the thread once; an abnormal end gives kPipeThreadAbortedText.
  T join() {
    thread_.join();
    try {
      return outcome_.get();
    } catch (...) {
      return core::fail(std::string(kPipeThreadAbortedText));
    }
  }

 private:
  std::thread thread_;
  std::future<T> outcome_;
};

// Start the threads (unnamed, default stack); the system's error text when a
// thread cannot be created (the pipe end is closed then).
core::Result<PipeThread<core::Result<std::string>>> start_child_stdout_reader(UniqueFd output);
core::Result<PipeThread<core::Result<void>>> start_child_stdin_writer(std::string request, UniqueFd input);

}  // namespace velmora::platform
