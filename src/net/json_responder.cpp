#include "net/json_responder.hpp"

#include "core/text.hpp"
#include "shell/bridge/local_answer.hpp"
#include "shell/bridge/local_server.hpp"

namespace velmora::net {
namespace {

// A request larger than this is not read further; the answer goes out.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// Reads the request's lines up to the blank one and answers with the body
// whatever was asked; any end, silence, line that is not UTF-8, deadline or
// kMaxRequestBytes ends the reading early, so a client that trickles bytes
// cannot hold the hand-over.
class JsonHandOver final : public shell::LocalExchange {
 public:
  explicit JsonHandOver(const std::string& body) : body_(body) {}

  std::optional<std::string> feed(std::string_view bytes) override {
    for (const char c : bytes) {
      ++read_;
      line_ += c;
      if (c == '\n') {
        if (line_ == "\n" || line_ == "\r\n" || !core::is_valid_utf8(std::string_view(line_))) return answer();
        line_.clear();
      }
      if (read_ >= kMaxRequestBytes) return answer();
    }
    return std::nullopt;
  }
  std::string end_of_stream() override { return answer(); }
  std::string timed_out(shell::LocalTimeout) override { return answer(); }
  bool has_head() const override { return false; }

 private:
  std::string answer() const { return shell::local_answer_text("200 OK", "application/json", {}, body_); }

  const std::string& body_;
  std::string line_;
  std::size_t read_ = 0;
};

}  // namespace

void serve_json_once(platform::ProcessTree& tree, int listener, std::string body, JsonResponderOptions options) {
  shell::LocalServerOptions serving;
  serving.max_connections = 1;
  serving.one_connection = true;
  serving.accept_deadline = options.deadline;
  serving.head_deadline = options.deadline;
  serving.request_deadline = options.deadline;
  serving.io_timeout = options.read_wait;
  shell::LocalServer::run(tree, platform::UniqueFd(listener), std::move(serving), [&body](const shell::LocalPeer&) {
    return shell::LocalAdmission{std::make_unique<JsonHandOver>(body), {}};
  });
}

std::thread start_json_responder(platform::ProcessTree& tree, int listener, std::string body,
                                 JsonResponderOptions options) {
  return std::thread([&tree, listener, body = std::move(body), options]() mutable {
    serve_json_once(tree, listener, std::move(body), options);
  });
}

}  // namespace velmora::net
