/*
 * Lets several callers share one child process that speaks JSON lines. A caller registers a
 * promise under its request id and writes the request; a single reader thread matches incoming
 * lines to those ids and fulfils the promises. A capabilities host may also ask for pages during a
 * plug-in tool call, and these are read on separate threads that write their answers back to the
 * child. Once the output ends, waiting requests are dropped and new ones refused.
 */
#include "harness/extension_host.hpp"

#include <algorithm>
#include <cctype>

#include "core/json/parse.hpp"
#include "harness/line_channel.hpp"
#include "harness/worker_frames.hpp"

namespace velmora::harness {
namespace {

// Passing this limit is not a failure: read_answers simply waits again, so a quiet host stays
// alive.
constexpr std::chrono::hours kReaderIdleWait{24};

bool is_fetch_id(std::string_view text) {
  return text.size() == 32 && std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool is_page_request(const core::Json& line) {
  const auto kind = read_worker_frame<FrameKind>(line);
  return kind && kind->type == "public_page_request";
}

}  // namespace

// The reader thread starts during construction and uses the other members at once, so reader_ must
// be initialised after everything it touches.
ExtensionHost::ExtensionHost(std::unique_ptr<platform::DuplexChild> child, HostKind kind, PageReader read_page,
                             std::chrono::milliseconds write_limit)
    : child_(std::move(child)),
      kind_(kind),
      read_page_(std::move(read_page)),
      write_limit_(write_limit),
      reader_([this] { read_answers(); }) {}

// The order matters: killing the child ends the output the reader waits on, and joining the reader
// first ensures that no page task is added while the list is joined.
ExtensionHost::~ExtensionHost() {
  child_->kill();
  if (reader_.joinable()) reader_.join();
  // The reader dropped every pending entry, so every call context has ended
  // and the page reads stop at their next check.
  std::lock_guard lock(page_tasks_lock_);
  for (auto& task : page_tasks_) task.thread.join();
}

// Callers and page threads both write to the child; the lock keeps their lines from mixing.
core::Result<void> ExtensionHost::write_line(const core::Json& value) {
  std::lock_guard lock(input_lock_);
  return write_json_line(*child_, value, write_limit_);
}

void ExtensionHost::serve_page_request(const core::Json& line) {
  auto frame = read_worker_frame<PageRequestFrame>(line);
  if (!frame || !is_fetch_id(frame->fetch_id) || frame->url.size() > kMaxPageUrlBytes) return;
  // Refers into the frame, which stays valid because only the other two fields are moved out
  // below.
  const std::string& parent_id = frame->parent_id;
  PageReadRequest request{std::move(frame->fetch_id), std::move(frame->url), false};
  std::shared_ptr<std::atomic<bool>> call_ended;
  {
    // The lock is held just for the lookup and the allowance, and is released before a thread is
    // started.
    auto pending = pending_.lock();
    if (!pending) return;
    const auto found = (*pending)->find(parent_id);
    if (found == (*pending)->end() || !found->second.call) return;
    call_ended = found->second.call->ended;
    // A spent allowance does not stop the read, it marks it: with one left, the first request
    // lowers it to 0 and the second goes out with over_allowance set.
    if (found->second.page_allowance > 0) {
      --found->second.page_allowance;
    } else {
      request.over_allowance = true;
    }
  }
  if (!read_page_) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(page_tasks_lock_);
  // Finished threads are collected here, when the next request arrives. Setting done is a thread's
  // last step, so the join does not wait for a page read.
  std::erase_if(page_tasks_, [](PageTask& task) {
    if (!task.done->load()) return false;
    task.thread.join();
    return true;
  });
  // Capturing this is sound because the destructor joins these threads before the members go.
  page_tasks_.push_back({std::thread([this, request = std::move(request), call_ended, done] {
                           const std::function<bool()> ended = [call_ended] { return call_ended->load(); };
                           auto answer = read_page_(request, ended);
                           if (answer) {
                             // Writes directly rather than through write_line, which would take
                             // the same lock again. The ended check belongs under the lock, after
                             // any wait for it.
                             std::lock_guard input(input_lock_);
                             // The tool call may have ended while the page was read.
                             if (!call_ended->load()) (void)write_json_line(*child_, *answer, write_limit_);
                           }
                           done->store(true);
                         }),
                         done});
}

void ExtensionHost::read_answers() {
  LineReader reader(*child_);
  while (true) {
    auto next = reader.next_line(kReaderIdleWait);
    if (next.outcome == LineReader::Outcome::timed_out) continue;
    if (next.outcome != LineReader::Outcome::line) break;
    auto answer = core::parse_json(next.text);
    if (!answer || !answer->is_object()) continue;
    if (kind_ == HostKind::capabilities && is_page_request(*answer)) {
      serve_page_request(*answer);
      continue;
    }
    const auto id = read_worker_frame<HostAnswerId>(*answer);
    if (!id) continue;
    auto pending = pending_.lock();
    if (!pending) break;
    const auto found = (*pending)->find(id->id);
    // No entry means the request was forgotten or already answered, so a late answer is dropped.
    if (found == (*pending)->end()) continue;
    found->second.reply.set_value(std::move(*answer));
    (*pending)->erase(found);
  }
  // The host has ended (its process, or its output) or broke its line cap:
  // it is done with, and every request still waiting hears that it is gone.
  // Killing its group also ends whatever its bubblewrap started before the
  // namespace was tied to it.
  child_->kill();
  // Set before the entries are cleared, while send tests it under the pending lock. A request is
  // thus either registered in time to be cleared or refused; none is left waiting for a reader
  // that has stopped.
  output_ended_.store(true);
  if (auto pending = pending_.lock()) (*pending)->clear();
}

// The entry is registered before the request is written, since the answer may arrive before the
// write returns. Ids must be unique among waiting requests, as a repeated one replaces the earlier
// entry.
core::Result<std::future<core::Json>> ExtensionHost::send(const std::string& id, const core::Json& request,
                                                          bool plugin_tool_call) {
  std::future<core::Json> answer;
  {
    auto pending = pending_.lock();
    if (!pending) return core::fail(std::string("无法注册 Harness 请求"));
    if (output_ended_.load()) return core::fail(std::string(kHostGoneText));
    Pending entry;
    answer = entry.reply.get_future();
    if (plugin_tool_call) entry.call = std::make_unique<CallContext>();
    (**pending)[id] = std::move(entry);
  }
  // A request that could not be written gets no answer, so its entry is taken out again.
  if (auto wrote = write_line(request); !wrote) {
    forget(id);
    return core::fail(std::move(wrote.error()));
  }
  return answer;
}

// Erasing an unknown id does nothing, so this may follow an answer that has already removed the
// entry.
void ExtensionHost::forget(const std::string& id) {
  if (auto pending = pending_.lock()) (*pending)->erase(id);
}

}  // namespace velmora::harness
