#pragma once
// One outside program (the engine, Blender) run to its end under a deadline:
// argv only, an explicit environment, standard input on the null device,
// standard output and error read concurrently with the wait, each bounded.
// On any failure the program's process group is killed and reaped; it never
// outlives the call.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sandbox.hpp"
#include "vuzer/cancellation.hpp"

namespace velmora::vuzer {

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // "NAME=value", the whole environment
  std::filesystem::path working_directory;
  std::chrono::milliseconds time_limit{0};
  // Each stream: more bytes than this fail the run, or, with keep_tail, only
  // the last this many bytes are kept.
  std::size_t stream_limit = 0;
  bool keep_tail = false;
  const TurnSubscription* cancel = nullptr;
  platform::ChildKind kind = platform::ChildKind::vuzer_engine;  // the sandbox it runs in
  // The folders it may change (its work folder); nothing else of the user's.
  std::vector<std::filesystem::path> writable;
};

struct ChildEnd {
  bool by_signal = false;
  int code = 0;  // the exit code, or the signal
  std::string output;
  std::string errors;
};

struct ChildFailure {
  enum class Kind { start, io, too_large, timed_out, cancelled };
  Kind kind;
  std::string text;  // the system's text for start and io
};

// Started on `tree`.
std::expected<ChildEnd, ChildFailure> run_bounded_child(platform::ProcessTree& tree, const ChildSpec& spec);

}  // namespace velmora::vuzer
