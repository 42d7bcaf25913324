#pragma once
// Packet channels between a producer and a receiver. On Linux a channel is a
// SOCK_SEQPACKET Unix socket (one packet per message, never split or merged),
// the receiver listens on an abstract-namespace name made of a fresh random
// token, both sides check the peer's process credentials (SO_PEERCRED) and a
// surface travels beside its packet as a descriptor (SCM_RIGHTS). A
// "resource" is such a descriptor as an unsigned 64-bit value (0 = none):
// whoever holds it owns it and frees it with release_resource.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "wire/packet.hpp"

namespace zandel_pontis {

struct Received {
  static constexpr struct Unfilled {
  } unfilled{};
  Received() : packet(blank_packet()) {}
  // For a buffer that is only read after a receive has filled it: the
  // packet's 16 KB are left unwritten until then.
  explicit Received(Unfilled) {}
  Packet packet;
  std::uint32_t peer_pid = 0;
  std::uint64_t resource = 0;
  // When the packet reached this end of the channel: on a receiver's channel
  // the kernel's stamp of its arrival (a packet may wait in the socket long
  // after that), elsewhere when it was read.
  std::chrono::steady_clock::time_point arrival{};
  void reset() {
    packet = blank_packet();
    peer_pid = 0;
    resource = 0;
    arrival = {};
  }
};

class Channel;

struct Candidate {
  Received received;
  std::unique_ptr<Channel> channel;
};

// One packet connection to one peer. Transports report by result codes:
// receives give 1 (a packet), 0 (time-out) or -1 (interrupted, closed or
// broken), and with a time-out of 0 read without any wait; sends give true only when the whole packet went out.
// Receives give -1 only once everything the peer sent before its end has
// been read: a peer that closes with packets of ours unread leaves a reset
// error in front of its own last packets, and that error is not the end.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void interrupt() = 0;
  virtual std::uint32_t peer_pid() const = 0;
  // The socket, for a caller that waits for it to become readable in a loop
  // of its own (it watches a duplicate: see SocketChannel's destructor).
  virtual int descriptor() const = 0;
  virtual int receive_packet(Received& out, std::uint32_t timeout_ms) = 0;
  // Reads, without waiting, the packets waiting now, up to out.size(), in
  // one call: how many were read (0: none), or -1 as receive_packet. A
  // broken message ends the batch; the packets before it are returned and
  // the next read gives -1.
  virtual int receive_waiting_packets(std::span<Received* const> out) = 0;
  // `credential` (kCredentialSize bytes), when given, goes out in place of
  // the packet's own credential field; the packet itself is not copied.
  virtual bool send_packet(const Packet& packet, std::uint64_t resource, const char* credential = nullptr) = 0;
  // Never waits: 1 sent, 0 not now (the socket is full or another send is
  // under way), -1 interrupted or broken.
  virtual int try_send_packet(const Packet& packet, std::uint64_t resource, const char* credential = nullptr) = 0;
  // Never waits: true when a receive would find a packet, the end of the
  // channel or an error now.
  virtual bool readable_now() const = 0;

  // Called once, before a second thread uses the channel.
  void bind_connection(std::uint64_t connection);
  // receive_packet, then on a bound channel the connection check: a packet
  // stamped with another id frees its resource, sets foreign_connection and
  // interrupts the channel for good.
  int receive(Received& out, std::uint32_t timeout_ms);
  // receive_waiting_packets with the same check. A foreign packet ends the
  // batch: the packets before it are returned, its resource and those of
  // the packets after it are freed, and the next read does what receive
  // does on a foreign packet.
  int receive_waiting(std::span<Received* const> out);
  // On a bound channel sends the packet stamped with the connection id.
  bool send(const Packet& packet, std::uint64_t resource);
  // try_send_packet with the same stamp.
  int try_send(const Packet& packet, std::uint64_t resource);

  std::atomic<bool> foreign_handle{false};
  std::uint64_t connection = 0;
  char connection_text[kCredentialSize] = {};
  std::atomic<bool> foreign_connection{false};

 private:
  const char* stamp() const { return connection != 0 ? connection_text : nullptr; }
  // Sets foreign_connection and interrupts the channel for good: -1.
  int refuse_foreign();
  bool foreign_pending_ = false;  // under the reading thread
};

class Listener {
 public:
  virtual ~Listener() = default;
  // 1: `out` holds a producer and its first packet; 0: nothing usable; -1: interrupted.
  virtual int accept(Candidate& out, std::uint32_t timeout_ms) = 0;
  virtual void interrupt() = 0;
};

// The receiver's listening point on endpoint.name. Each accepted socket must
// belong to this user and deliver its hello within hello_timeout_ms; the
// wait for that hello ends at once when the listener is interrupted. Its
// channels stamp every packet's arrival (Received::arrival).
std::unique_ptr<Listener> listen(const Endpoint& endpoint, std::uint32_t hello_timeout_ms);

// Connects to the endpoint's name and requires the listening process to be
// the endpoint's pid and to run as this user. `cancelled` (may be empty) is
// asked between 100 ms attempts while the receiver's backlog is full.
std::unique_ptr<Channel> connect_channel(const Endpoint& endpoint, const std::function<bool()>& cancelled);

std::uint32_t process_id();
void release_resource(std::uint64_t resource);

// "velmora-render-" followed by the token: the abstract socket name.
std::string transport_name(std::string_view token);

// 32 bytes from the kernel's random source as 64 lower-case hex digits.
std::string token();

}  // namespace zandel_pontis
