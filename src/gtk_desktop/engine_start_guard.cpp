// The guard defines recvmsg for the whole process (the program exports it,
// so the libraries it loads, WebKit among them, call this one): every call
// goes to the kernel unchanged, and only the read WebKit makes of a
// helper's process id, when it finds the helper gone, gets an answer of
// ours. That read is told apart by its shape: a Unix socket passing
// credentials, one byte into one buffer, room for exactly one credentials
// message, no flags, and the end of the stream.
#include "gtk_desktop/engine_start_guard.hpp"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace velmora::gtk_desktop {
namespace {

std::atomic<bool> armed{false};

// Above the kernel's highest process id (PID_MAX_LIMIT, 2^22): no process
// ever has it, so a later kill() by this id finds nobody.
constexpr pid_t kNoProcess = INT_MAX;

bool passes_credentials(int fd) {
  int on = 0;
  socklen_t size = sizeof on;
  return ::getsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, &size) == 0 && on != 0;
}

// `control` is the room the caller gave for control messages (the kernel
// sets msg_controllen to what it wrote).
bool is_helper_id_read(int fd, const msghdr* message, int flags, std::size_t control) {
  return flags == 0 && message->msg_iovlen == 1 && message->msg_iov != nullptr && message->msg_iov[0].iov_len == 1 &&
         message->msg_control != nullptr && control == CMSG_SPACE(sizeof(ucred)) && passes_credentials(fd);
}

// The message a helper sends first: one byte and its credentials.
void answer_for_ended_helper(msghdr* message) {
  static_cast<char*>(message->msg_iov[0].iov_base)[0] = 0;
  message->msg_controllen = CMSG_SPACE(sizeof(ucred));
  std::memset(message->msg_control, 0, message->msg_controllen);
  cmsghdr* header = CMSG_FIRSTHDR(message);
  if (header == nullptr) return;  // never: the room was checked
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_CREDENTIALS;
  header->cmsg_len = CMSG_LEN(sizeof(ucred));
  const ucred credentials{kNoProcess, ::getuid(), ::getgid()};
  std::memcpy(CMSG_DATA(header), &credentials, sizeof credentials);
  message->msg_flags = 0;
}

void say_answered() {
  static constexpr char kLine[] =
      "velmora: a page engine helper process ended as it started; its windows see it as a crashed process\n";
  (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
}

}  // namespace

void arm_engine_start_guard() { armed.store(true); }

}  // namespace velmora::gtk_desktop

extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags) {
  using namespace velmora::gtk_desktop;
  const std::size_t control = message != nullptr ? message->msg_controllen : 0;
  const ssize_t got = ::syscall(SYS_recvmsg, fd, message, flags);
  if (got != 0 || message == nullptr || !armed.load(std::memory_order_relaxed) ||
      !is_helper_id_read(fd, message, flags, control)) {
    return got;
  }
  answer_for_ended_helper(message);
  say_answered();
  return 1;
}
