// The producer process of the frame-sharing benchmark. Standard input is one
// end of a SOCK_SEQPACKET pair carrying the benchmark's commands:
//   "p N": hand N 4K frames through the client library (surfaces are
//          acquired, stamped in place and submitted; never copied).
//   "m":   answer the number of surface mappings this process made.
// Usage: bench_pontis_producer TX
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "pontis-client/pontis_client.h"
#include "wire/surface.hpp"

namespace {

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
constexpr int kControl = 0;

// The next command.
std::string next_command() {
  char buffer[64];
  const ssize_t got = ::recv(kControl, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "q";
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
