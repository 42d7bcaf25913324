// The producer process of the frame-sharing benchmark. Standard input is one
// end of a SOCK_SEQPACKET pair: it carries the benchmark's commands and, for
// the floor, the bare hand-over itself.
//   "p N": hand N 4K frames through the client library (surfaces are
//          acquired, stamped in place and submitted; never copied).
//   "f N": hand the same sealed memory file N times with SCM_RIGHTS, at most
//          kInFlight unanswered, the receiver answering each with "r".
//   "m":   answer the number of surface mappings this process made.
// Usage: bench_pontis_producer TX
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pontis-client/pontis_client.h"
#include "wire/surface.hpp"

namespace {

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
constexpr int kControl = 0;
constexpr int kInFlight = 3;  // as many as the receiver's frame limit lets the add-on have
constexpr std::size_t kMessage = 16520;  // the size of one protocol packet

int outstanding = 0;

// The next command; floor answers ("r") met on the way are counted off.
std::string next_command() {
  char buffer[64];
  for (;;) {
    const ssize_t got = ::recv(kControl, buffer, sizeof buffer, 0);
    if (got <= 0) return "q";
    if (buffer[0] == 'r') {
      --outstanding;
      continue;
    }
    return std::string(buffer, static_cast<std::size_t>(got));
  }
}

void send_with_descriptor(const void* message, std::size_t size, int fd) {
  iovec part{const_cast<void*>(message), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&header);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  ::sendmsg(kControl, &header, MSG_NOSIGNAL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char error[256] = {};
  zandel_pontis_client* client = zandel_pontis_connect(argv[1], error, sizeof error);
  if (!client) {
    std::fprintf(stderr, "bench_pontis_producer: %s\n", error);
    return 1;
  }
  const std::uint64_t size = zandel_pontis::surface_size(kWidth, kHeight);
  const int floor_fd = zandel_pontis::create_surface(size);
  auto* floor_pixels = static_cast<std::uint64_t*>(zandel_pontis::map_surface(floor_fd, size));
  std::vector<char> message(kMessage, 0);
  std::uint64_t frame_id = 0;
  zandel_pontis_activity activity;
  for (;;) {
    const std::string command = next_command();
    const long count = command.size() > 2 ? std::stol(command.substr(2)) : 0;
    if (command[0] == 'p') {
      for (long i = 0; i < count; ++i) {
        zandel_pontis_surface* surface = nullptr;
        while (!(surface = zandel_pontis_acquire(client, kWidth, kHeight)))
          if (zandel_pontis_poll(client, 100, &activity) < 0) return 1;
        // The frame is drawn in place: its first pixels carry its number.
        *static_cast<std::uint64_t*>(zandel_pontis_surface_native(surface)) = ++frame_id;
        if (!zandel_pontis_submit(client, surface, frame_id, "")) return 1;
      }
    } else if (command[0] == 'f') {
      for (long i = 0; i < count; ++i) {
        while (outstanding >= kInFlight) {
          char answer = 0;
          if (::recv(kControl, &answer, 1, 0) <= 0) return 1;
          if (answer == 'r') --outstanding;
        }
        *floor_pixels = ++frame_id;
        send_with_descriptor(message.data(), message.size(), floor_fd);
        ++outstanding;
      }
    } else if (command[0] == 'm') {
      const std::uint64_t mappings = zandel_pontis::surface_mappings();
      ::send(kControl, &mappings, sizeof mappings, MSG_NOSIGNAL);
    } else {
      break;
    }
  }
  zandel_pontis_close(client);
  return 0;
}
