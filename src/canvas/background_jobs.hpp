#pragma once
// How the canvas commands that run as tasks do their work: on the blocking
// pool, waiting for the result, optionally in a write queue's order.
#include <exception>
#include <future>
#include <string>
#include <string_view>
#include <utility>

#include "canvas/ticket_queue.hpp"
#include "core/result.hpp"
#include "shell/blocking_pool.hpp"

namespace velmora::canvas {

// What a write answers when it crashed; the queue goes on with later writes.
inline constexpr std::string_view kBackgroundWriteCrashedText = "画布后台保存任务异常，后续保存仍可继续";

// Runs `job` on the pool and waits for it. When the pool cannot deliver a
// result (the job was dropped or left by an exception), the answer is
// `lost_prefix` followed by the failure's own text.
template <class T, class Job>
core::Result<T> run_blocking(shell::BlockingPool& pool, std::string_view lost_prefix, Job&& job) {
  std::string failure;
  try {
    return pool.spawn_blocking(std::forward<Job>(job)).get();
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown failure";
  }
  return core::fail(std::string(lost_prefix) + failure);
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
core::Result<T> run_queued(shell::BlockingPool& pool, TicketQueue& queue, std::string_view lost_prefix,
                           Write write) {
  return run_blocking<T>(pool, lost_prefix,
                         [&queue, ticket = queue.draw(), write = std::move(write)]() mutable -> core::Result<T> {
                           return queue.run_in_turn<T>(std::move(ticket),
                                                       [&write] { return guarded_write<T>(write); });
                         });
}

}  // namespace velmora::canvas
