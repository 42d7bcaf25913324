// The floor of the frame-sharing comparison: the bare hand-over of a 4K
// frame between two processes, written on Linux alone. One sealed memory
// file (3840 x 2160 BGRA, mapped once by the producer) travels beside a
// packet the size of a protocol packet over a SOCK_SEQPACKET pair with
// SCM_RIGHTS; the receiver checks it as any receiver must (a sealed file of
// the frame's size), closes it and answers each frame with one byte (a
// receiver in Node.js, pontis_floor_addon.c, may answer with a packet). It is
// the least any cross-process frame hand-over pays: a send, a receive and a
// wake-up on each side per frame, and no pixel copied.
//   bench_pontis_floor produce
//       standard input: the benchmark's commands ("f N": hand N frames, at
//       most kInFlight unanswered; "q" or the end: stop); standard output:
//       the hand-over socket.
//   bench_pontis_floor receive BURST
//       standard input: the hand-over socket; standard output: a socket on
//       which one packet "d" says that BURST more frames were answered.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr std::uint64_t kFrameBytes = 3840ull * 2160 * 4;  // a whole number of pages
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr int kInFlight = 3;             // the add-on receiver's frame limit in the comparison
constexpr std::size_t kMessage = 16520;  // the size of one protocol packet
constexpr int kCommands = 0;
constexpr int kHandOut = 1;
constexpr int kHandIn = 0;
constexpr int kNotices = 1;

int produce() {
  const int surface = ::memfd_create("bench-floor-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (surface < 0 || ::ftruncate(surface, kFrameBytes) != 0 || ::fcntl(surface, F_ADD_SEALS, kSeals) != 0) return 1;
  void* mapped = ::mmap(nullptr, kFrameBytes, PROT_READ | PROT_WRITE, MAP_SHARED, surface, 0);
  if (mapped == MAP_FAILED) return 1;
  auto* pixels = static_cast<std::uint64_t*>(mapped);
  static char message[kMessage];
  std::uint64_t frame_id = 0;
  int outstanding = 0;
  char command[64];
  for (;;) {
    const ssize_t got = ::recv(kCommands, command, sizeof command - 1, 0);
    if (got <= 0 || command[0] != 'f') return 0;
    command[got] = '\0';
    const long count = std::atol(command + 2);
    for (long i = 0; i < count; ++i) {
      for (; outstanding >= kInFlight; --outstanding) {
        static char answer[kMessage];  // an answer is one byte or a packet
        if (::recv(kHandOut, answer, sizeof answer, 0) < 1) return 1;
      }
      *pixels = ++frame_id;  // the frame is drawn in place
      iovec part{message, sizeof message};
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
      std::memcpy(CMSG_DATA(rights), &surface, sizeof surface);
      if (::sendmsg(kHandOut, &header, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message)) return 1;
      ++outstanding;
    }
  }
}

int receive(long burst) {
  static char message[kMessage];
  for (long answered = 1;; ++answered) {
    iovec part{message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    if (::recvmsg(kHandIn, &header, MSG_CMSG_CLOEXEC) <= 0) return 0;
    const cmsghdr* rights = CMSG_FIRSTHDR(&header);
    if (!rights || rights->cmsg_type != SCM_RIGHTS) return 1;
    int surface = -1;
    std::memcpy(&surface, CMSG_DATA(rights), sizeof surface);
    struct stat status{};
    const int seals = ::fcntl(surface, F_GET_SEALS);
    const bool sound = ::fstat(surface, &status) == 0 && static_cast<std::uint64_t>(status.st_size) >= kFrameBytes &&
                       seals >= 0 && (seals & kSeals) == kSeals;
    ::close(surface);
    if (!sound) return 1;
    if (::send(kHandIn, "r", 1, MSG_NOSIGNAL) != 1) return 1;
    if (answered % burst == 0 && ::send(kNotices, "d", 1, MSG_NOSIGNAL) != 1) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "produce" && argc == 2) return produce();
  if (mode == "receive" && argc == 3 && std::atol(argv[2]) > 0) return receive(std::atol(argv[2]));
  std::fprintf(stderr, "usage: bench_pontis_floor produce | receive BURST\n");
  return 2;
}
