#pragma once
// How the canvas writes that run as tasks wait for the blocking pool: each
// takes its place in a write queue when its command starts and is written
// when its turn comes; the queue moves on whatever becomes of the write.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "canvas/ticket_queue.hpp"
#include "commands/blocking_steps.hpp"
#include "core/result.hpp"

namespace velmora::canvas {

// What a write answers when it crashed; the queue goes on with later writes.
inline constexpr std::string_view kBackgroundWriteCrashedText = "画布后台保存任务异常，后续保存仍可继续";

// Runs `job` on the blocking pool and waits for it. A job that leaves by an
// exception answers `lost_prefix` followed by the exception's own text.
template <class T, class Job>
core::Result<T> run_blocking(const shell::AppHandle& app, std::string_view lost_prefix, Job job) {
  return commands::run_blocking_step(app, [lost_prefix, job = std::move(job)]() mutable -> core::Result<T> {
    try {
      return job();
    } catch (const std::exception& error) {
      return core::fail(std::string(lost_prefix) + error.what());
    } catch (...) {
      return core::fail(std::string(lost_prefix) + "unknown failure");
    }
  });
}

// `write` with any exception turned into kBackgroundWriteCrashedText.
template <class T, class Write>
core::Result<T> guarded_write(Write& write) {
  try {
    return write();
  } catch (...) {
    return core::fail(std::string(kBackgroundWriteCrashedText));
  }
}

// Draws a ticket now and runs `write` on the pool when the ticket's turn
// comes, waiting for it; the queue moves on whatever happens to the job.
template <class T, class Write>
core::Result<T> run_queued(const shell::AppHandle& app, TicketQueue& queue, std::string_view lost_prefix, Write write) {
  return run_blocking<T>(app, lost_prefix,
                         [&queue, ticket = queue.draw(), write = std::move(write)]() mutable -> core::Result<T> {
                           return queue.run_in_turn<T>(std::move(ticket), [&write] { return guarded_write<T>(write); });
                         });
}

}  // namespace velmora::canvas
