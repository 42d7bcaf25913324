// Between the pages of the windows and the application (gtk_page_link.hpp).
#include "gtk_desktop/gtk_page_link.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "context/frontend_request.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "core/json/parse.hpp"
#include "core/json/raw_bytes.hpp"
#include "core/json/write.hpp"
#include "platform/allocator_arenas.hpp"
#include "shell/bridge/page_frames.hpp"
#include "shell/bridge/page_scripts.hpp"
#include "shell/calling_window.hpp"
#include "shell/command_call.hpp"

namespace velmora::gtk_desktop {
namespace {

constexpr std::string_view kTooManyWaitingText = "too many messages of this page are waiting; try again in a moment";

bool is_own_page(const std::string& url) { return url.starts_with(std::string(kNativePageOrigin) + "/"); }

// A large answer's tree and text are freed once it is handed over: the
// allocator is told, so that their memory goes back to the system.
std::string answer_frame(const core::Json& id, bool ok, core::Json value) {
  core::Json frame = {{"type", "answer"}, {"id", id}, {"ok", ok}};
  // Raw bytes travel as base64 under "bytes" and everything else as JSON under "value", so an
  // answer carries one of the two keys.
  if (const auto* bytes = core::raw_bytes_of(value)) {
    frame["bytes"] = core::base64_encode(*bytes);
  } else {
    frame["value"] = std::move(value);
  }
  std::string text = core::write_json(frame);
  platform::give_back_memory_after(text.size());
  return text;
}

}  // namespace

std::optional<NativeAsset> PageLink::asset(const std::string& path) {
  auto found = context::resolve_frontend_request(assets_, "/" + path);
  if (!found) return std::nullopt;
  std::string body(found->body.begin(), found->body.end());
  if (found->content_type.starts_with("text/html")) {
    // attach() writes page_scripts_ under the same mutex. Until then it is empty, and a page
    // served earlier carries no host scripts.
    std::lock_guard lock(mutex_);
    body = shell::inject_page_scripts(body, page_scripts_);
  }
  return NativeAsset{std::move(body), found->content_type};
}

// Windows may exist and pages may post before the host does: their labels are subscribed here and
// their kept messages handed over. The hand-over waits until mutex_ is released, since the queue's
// thread takes that mutex in handle().
void PageLink::attach(shell::BridgeHost& host) {
  std::vector<Pending> waiting;
  {
    std::lock_guard lock(mutex_);
    host_ = &host;
    page_scripts_ = host.page_scripts();
    for (const std::string& label : labels_) subscribe(label);
    waiting = std::move(pending_);
    pending_bytes_ = 0;
  }
  for (auto& message : waiting) hand_over(std::move(message));
}

void PageLink::detach() {
  // Declared before the locks, so the subscriptions end after both are released.
  std::map<std::string, shell::Subscription> dropped;
  // Taken exclusively, this waits for each message being handled under the shared lock; one
  // handled later finds host_ null and is dropped. handling_ comes before mutex_, the order a
  // handled message takes them in too. Calling detach() from within a handled message would wait
  // on itself.
  std::lock_guard handling(handling_);
  std::lock_guard lock(mutex_);
  dropped = std::move(subscriptions_);
  host_ = nullptr;
}

void PageLink::window_created(const std::string& label) {
  std::lock_guard lock(mutex_);
  labels_.push_back(label);
  // Without a host the label is only remembered, and attach() subscribes it.
  if (host_) subscribe(label);
}

void PageLink::window_destroyed(const std::string& label) {
  // Outlives the lock below, so the subscription ends with mutex_ free.
  shell::Subscription dropped;
  std::lock_guard lock(mutex_);
  std::erase(labels_, label);
  if (auto found = subscriptions_.find(label); found != subscriptions_.end()) {
    dropped = std::move(found->second);
    subscriptions_.erase(found);
  }
}

void PageLink::page_message(const std::string& label, const std::string& page_url, std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (!host_) {
      // Nothing handles them yet: kept within the bounds of the own pages' queue.
      if (pending_.size() < kOwnPagesMostWaiting && text.size() <= kOwnPagesMostWaitingBytes - pending_bytes_) {
        // Counted only when the text fits, so pending_bytes_ never passes the bound and the
        // subtraction in the check cannot wrap. With 1000 bytes left, a text of 1000 is kept and
        // one of 1001 is dropped without an answer.
        pending_bytes_ += text.size();
        pending_.push_back(Pending{label, page_url, std::move(text)});
      }
      return;
    }
  }
  hand_over(Pending{label, page_url, std::move(text)});
}

void PageLink::hand_over(Pending message) {
  HandOverQueue& queue = is_own_page(message.page_url) ? own_queue_ : outside_queue_;
  // Measured now, because the text is moved into the queued task below.
  const std::size_t bytes = message.text.size();
  // Asked before the push, while the message is still whole: refusing a call needs its text for
  // the id.
  if (!queue.has_room(bytes)) return refuse_waiting(message);
  (void)queue.push(
      [this, message = std::move(message)]() mutable {
        // Held until handle() returns, which is what detach() waits for.
        std::shared_lock handling(handling_);
        handle(message.label, message.page_url, std::move(message.text));
      },
      bytes);
}

void PageLink::refuse_waiting(const Pending& message) {
  // An outside page's post is answered never: it calls nothing.
  if (!is_own_page(message.page_url)) return;
  auto frame = core::parse_json(message.text);
  // Only a call has an answer to refuse with; other messages are dropped silently here.
  if (!frame || !frame->is_object() || frame->value("type", "") != "invoke") return;
  send(message.label, answer_frame(frame->value("id", core::Json()), false, core::Json(std::string(kTooManyWaitingText))));
}

void PageLink::subscribe(const std::string& label) {
  // Assigning by label replaces any subscription the label already had. The callback captures the
  // label by value and takes no lock of this class.
  subscriptions_[label] = host_->subscribe_events(label, [this, label](const shell::PageMessage& message) {
    send(label, shell::bridge::page_message_frame(message));
  });
}

void PageLink::send(const std::string& label, const std::string& frame) {
  if (native_) native_->send_to_app_page(label, frame);
}

void PageLink::handle(const std::string& label, const std::string& page_url, std::string text) {
  shell::BridgeHost* host = nullptr;
  {
    // The mutex covers only the copy of the pointer, so commands run without it. The host stays
    // valid afterwards because the caller holds handling_ shared.
    std::lock_guard lock(mutex_);
    host = host_;
  }
  if (!host) return;
  // An outside page's post is a web message, nothing more: it calls no
  // command and opens no channel.
  if (!is_own_page(page_url)) {
    (void)host->page_message(label, core::Json(std::move(text)));
    return;
  }
  auto frame = core::parse_json(text);
  if (!frame || !frame->is_object()) return send(label, shell::bridge::error_frame("unreadable message"));
  // Calls are taken out before parse_page_request(), which sees only the remaining kinds of frame.
  if (frame->value("type", "") == "invoke") return invoke(*host, label, page_url, *frame, text.size());
  auto request = shell::bridge::parse_page_request(text);
  if (!request) return send(label, shell::bridge::error_frame(request.error()));
  if (const auto* open = std::get_if<shell::bridge::OpenChannelRequest>(&*request)) {
    const std::uint64_t id = host->open_channel(
        [this, label](const shell::PageMessage& message) { send(label, shell::bridge::page_message_frame(message)); });
    // The nonce goes back beside the new id, so the page can match the answer to its request.
    return send(label, shell::bridge::channel_opened_frame(open->nonce, id));
  }
  // std::get throws for any other alternative, so a new kind of request needs its own branch
  // before this line.
  const auto& posted = std::get<shell::bridge::PageMessageRequest>(*request);
  if (auto delivered = host->page_message(label, posted.message); !delivered) {
    send(label, shell::bridge::error_frame(delivered.error()));
  }
}

void PageLink::invoke(shell::BridgeHost& host, const std::string& label, const std::string& page_url,
                      const core::Json& frame, std::size_t message_bytes) {
  // Copied, as the answer may be given after the frame is gone; a call without an id is answered
  // with null.
  const core::Json id = frame.value("id", core::Json());
  // Answered once the command let go of its arguments, whose memory then
  // goes back to the system as well.
  auto answer = [this, label, id, message_bytes](bool ok, core::Json value) {
    platform::give_back_memory_after(message_bytes);
    send(label, answer_frame(id, ok, std::move(value)));
  };
  const auto command = frame.find("command");
  if (command == frame.end() || !command->is_string()) return answer(false, "the call names no command");
  shell::Payload payload = core::Json::object();
  // Bytes win when a frame holds both kinds of payload. If "bytes" is absent or not a string,
  // "args" is tried, and with neither the command gets an empty object.
  if (const auto bytes = frame.find("bytes"); bytes != frame.end() && bytes->is_string()) {
    auto decoded = core::base64_decode(bytes->get<std::string>());
    if (!decoded) return answer(false, "the call's bytes are not base64");
    shell::RawBody body(decoded->size());
    std::copy(decoded->begin(), decoded->end(), body.data());
    payload = std::move(body);
  } else if (const auto args = frame.find("args"); args != frame.end()) {
    if (!shell::are_call_arguments(*args)) return answer(false, std::string(shell::kArgumentsNotObjectText));
    payload = *args;
  }
  shell::Headers headers;
  if (const auto given = frame.find("headers"); given != frame.end() && given->is_object()) {
    for (const auto& [name, value] : given->items()) {
      // Names are lowered, so X-Name arrives as x-name; a header whose value is not a string is
      // skipped and the call still goes on.
      if (value.is_string()) headers.emplace_back(core::ascii_lower(name), value.get<std::string>());
    }
  }
  // Our own pages are local; anything else the window shows is a remote
  // page and is held to the access table's remote grants.
  const context::CallOrigin origin =
      is_own_page(page_url) ? context::CallOrigin::local() : context::CallOrigin::remote(page_url);
  // From here the answer belongs to the call; the refusals above used it themselves and returned.
  host.dispatch(shell::IncomingCall{
      .command = command->get<std::string>(),
      .webview = {.label = label, .window_label = label, .origin = origin},
      .payload = std::move(payload),
      .headers = std::move(headers),
      .answer = std::move(answer),
  });
}

}  // namespace velmora::gtk_desktop
