/*
 * Opens Unix stream sockets by path and moves bytes over them, turning each failed system call
 * into a text built from errno. A socket is held in a UniqueFd from the moment it is made, so an
 * early error return closes it. The read and write helpers take a plain descriptor and leave it
 * open.
 */
#include "core/result.hpp"
#include "shell/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::shell {
namespace {

core::Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path needs room for its closing NUL, which the copy below includes: with Linux's 108-byte
  // sun_path, 107 bytes fit and 108 are refused.
  if (text.size() >= sizeof(address.sun_path)) return core::fail("socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) {
  // The socket API takes every address family through this one pointer type.
  return reinterpret_cast<const sockaddr*>(&address);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  // The field becomes -1 as the descriptor is closed, so a second reset or the destructor does not
  // close a reused number.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

core::Result<UniqueFd> listen_unix(const std::filesystem::path& path) {
  auto address = address_of(path);
  VELMORA_TRY(address);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return core::fail(errno_text("socket"));
  // bind fails on an existing path, so the old entry goes first; a path that was not there is no
  // error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core::fail(errno_text("unlink " + path.native()));
  if (::bind(fd.get(), as_sockaddr(*address), sizeof(*address)) != 0) {
    return core::fail(errno_text("bind " + path.native()));
  }
  // Runs before listen, so no client can connect until the mode is set.
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) return core::fail(errno_text("chmod " + path.native()));
  if (::listen(fd.get(), 16) != 0) return core::fail(errno_text("listen " + path.native()));
  return fd;
}

core::Result<UniqueFd> connect_unix(const std::filesystem::path& path) {
  auto address = address_of(path);
  VELMORA_TRY(address);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return core::fail(errno_text("socket"));
  if (::connect(fd.get(), as_sockaddr(*address), sizeof(*address)) != 0) {
    return core::fail(errno_text("connect " + path.native()));
  }
  return fd;
}

core::Result<unsigned> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return core::fail(errno_text("SO_PEERCRED"));
  }
  return static_cast<unsigned>(credentials.uid);
}

core::Result<void> set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // Only the remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us. A timeout of
  // zero means no limit to the socket API.
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) != 0) {
    return core::fail(errno_text("SO_RCVTIMEO"));
  }
  return {};
}

core::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error here instead of a SIGPIPE that would end the process.
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return core::fail(errno_text("send"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

core::Result<std::string> read_to_end(int fd, std::size_t cap) {
  std::string data;
  char buffer[16 * 1024];
  while (true) {
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(errno_text("recv"));
    }
    if (got == 0) return data;
    // Checked before appending, so `data` does not grow past `cap`; exactly `cap` bytes are
    // accepted.
    if (data.size() + static_cast<std::size_t>(got) > cap) {
      return core::fail("message larger than " + std::to_string(cap) + " bytes");
    }
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace velmora::shell
