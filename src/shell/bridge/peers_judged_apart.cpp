#include "shell/bridge/peers_judged_apart.hpp"

#include <fcntl.h>

#include <boost/asio/post.hpp>

namespace velmora::shell::bridge {

PeersJudgedApart::PeersJudgedApart(boost::asio::any_io_executor listener, std::function<void(Socket)> serve)
    : listener_(std::move(listener)), serve_(std::move(serve)) {}

PeersJudgedApart::~PeersJudgedApart() {
  const std::scoped_lock lock(gate_->mutex);
  gate_->open = false;
}

void PeersJudgedApart::judge(Socket socket, platform::SandboxRoots& sandboxes) {
  // The judge gets a descriptor of its own: the connection may be closed
  // here (the listener stopping) while it reads.
  platform::UniqueFd judged(::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0));
  if (!judged) return;
  try {
    const std::uint64_t id = next_id_++;
    waiting_.emplace(id, std::move(socket));
    platform::judge_peer_apart(sandboxes, std::move(judged), [this, gate = gate_, id](bool refused) {
      const std::scoped_lock lock(gate->mutex);
      if (!gate->open) return;
      boost::asio::post(listener_, [this, gate, id, refused] {
        if (gate->open) verdict(id, refused);
      });
    });
  } catch (const std::exception&) {
    // No memory for the judgment: the connection is closed unserved.
  }
}

void PeersJudgedApart::verdict(std::uint64_t id, bool refused) {
  const auto found = waiting_.find(id);
  if (found == waiting_.end()) return;
  Socket socket = std::move(found->second);
  waiting_.erase(found);
  if (!refused) serve_(std::move(socket));
}

}  // namespace velmora::shell::bridge
