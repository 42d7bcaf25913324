#pragma once
// The connections of one listener whose peer is judged on a thread of its
// own (platform::judge_peer_apart: the judgment reads the machine's
// descriptor tables while a child runs where no sandbox could be made), so
// that the listener's threads serve the other connections meanwhile. Each
// waits here, unread, until its verdict; a served one is handed to the
// listener's executor, a refused one is closed there.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/sandbox_peers.hpp"

namespace velmora::shell::bridge {

class PeersJudgedApart {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  // `serve` runs on `listener`, the executor the listener accepts on.
  PeersJudgedApart(boost::asio::any_io_executor listener, std::function<void(Socket)> serve);
  // With the listener's threads ended: no verdict reaches it after this,
  // and the connections still waiting are closed.
  ~PeersJudgedApart();
  PeersJudgedApart(const PeersJudgedApart&) = delete;
  PeersJudgedApart& operator=(const PeersJudgedApart&) = delete;

  // On the listener's executor. Without the descriptor or memory for the
  // judgment the connection is closed unserved.
  void judge(Socket socket, platform::SandboxRoots& sandboxes);

 private:
  // Shared with the verdicts in flight: `open` is false once the listener is gone.
  struct Gate {
    std::mutex mutex;
    bool open = true;
  };
  void verdict(std::uint64_t id, bool refused);

  boost::asio::any_io_executor listener_;
  std::function<void(Socket)> serve_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  // On the listener's executor only.
  std::unordered_map<std::uint64_t, Socket> waiting_;
  std::uint64_t next_id_ = 0;
};

}  // namespace velmora::shell::bridge
