// A call's answer, from whichever thread gives it: written there when short
// and the thread runs no loop work, else handed to the connection's handlers.
#include "platform/allocator_arenas.hpp"
#include "shell/bridge/answers_after_dispatch.hpp"
#include "shell/bridge/http_connection.hpp"
#include "shell/event_loop.hpp"

namespace velmora::shell::bridge {

PendingAnswer::PendingAnswer(std::shared_ptr<ConnectionRegistry> registry, std::weak_ptr<HttpSession> session,
                             BodyBudget::Share memory)
    : registry_(std::move(registry)), session_(std::move(session)), memory_(std::move(memory)) {}

void PendingAnswer::deliver(bool ok, core::Json value) {
  if (delivered_.exchange(true)) return;
  // Given back before the answer can reach the page, which may then at once
  // send a call that needs this memory; the arguments' own memory goes back
  // to the system once the command has let go of them.
  platform::give_back_memory_after(memory_.bytes());
  memory_.shrink_to(0);
  // A short answer is written by the thread that gives it, with a single
  // non-blocking write, so that the page has it without waiting for an io
  // thread to take the connection's next handler; the connection is told
  // afterwards, off the answer's path. So it is when a worker (a thread
  // outside the bridge that runs no loop work: a task, a store's strand)
  // answers, and when an io thread, holding the loop's role, ran the call of
  // another connection (written once its dispatch returns and the role is
  // given back; see AnswersAfterDispatch). A long answer is written by the
  // connection's own handler, so that no answering thread waits while the
  // socket takes it; and so is one given as loop work on the loop's own thread, so
  // that the write, a system call that also wakes the reader, is not done
  // while every other inline call waits for that role (written there, with
  // many callers the loop thread spent most of its turns in socket writes).
  // A worker's long answer gets its text made by that worker, so that the
  // connection's handler, on an io thread that serves other connections,
  // only writes it (its text and tree cost as much as the answer is long:
  // the 10 MB of a saved message held that thread's other calls some
  // 30 ms). The short answer of the call being dispatched, given during its
  // dispatch, is written by its own connection once the dispatch returns
  // (AnswersAfterDispatch).
  const bool short_answer = written_where_answered(ok, value);
  if (this_thread_io() == nullptr && !runs_loop_work()) {
    if (short_answer) return write_here(registry_, session_, ok, value);
    auto answer = std::make_shared<CallAnswer>(call_answer(ok, value));
    value = core::Json();  // the tree is freed here too
    registry_->post(session_, [answer](HttpSession& connection) { connection.answer_call(std::move(*answer)); });
    return;
  }
  if (auto* later = AnswersAfterDispatch::current()) {
    if (short_answer && later->dispatches(session_)) {
      later->keep_own(ok, std::move(value));
      return;
    }
    if (short_answer) {
      later->add([registry = registry_, session = session_, ok, value = std::move(value)] {
        write_here(registry, session, ok, value);
      });
      return;
    }
    later->add([registry = registry_, session = session_, ok, value = std::move(value)]() mutable {
      registry->post(session,
                     [ok, value = std::move(value)](HttpSession& connection) { connection.answer_call(ok, value); });
    });
    return;
  }
  registry_->post(session_,
                  [ok, value = std::move(value)](HttpSession& connection) { connection.answer_call(ok, value); });
}

void PendingAnswer::write_here(const std::shared_ptr<ConnectionRegistry>& registry,
                               const std::weak_ptr<HttpSession>& session, bool ok, const core::Json& value) {
  CallAnswer answer = call_answer(ok, value);
  registry->run_then_post(session,
                          [&answer](HttpSession& connection) { return connection.write_answer(std::move(answer)); });
}

}  // namespace velmora::shell::bridge
