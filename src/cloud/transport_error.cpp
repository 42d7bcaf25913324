#include "cloud/transport_error.hpp"

#include <cerrno>

#include "core/text.hpp"

namespace velmora::cloud {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (const auto part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

// libcurl's codes for "the server closed the connection before a whole answer".
constexpr int kCurlGotNothing = 52;
constexpr int kCurlPartialFile = 18;

}  // namespace

std::string_view io_error_kind_name(int os_errno) {
  switch (os_errno) {
    case ENOENT: return "NotFound";
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ESTALE: return "StaleNetworkFileHandle";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EDQUOT: return "QuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EDEADLK: return "Deadlock";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case E2BIG: return "ArgumentListTooLong";
    case EINTR: return "Interrupted";
    case ENOSYS:
    case EOPNOTSUPP: return "Unsupported";
    case ENOMEM: return "OutOfMemory";
    case EINPROGRESS: return "InProgress";
    case EMFILE:
    case ENFILE: return "TooManyOpenFiles";
    default: return "Uncategorized";
  }
}

TransportFacts transport_facts(const net::HttpError& error) {
  TransportFacts facts;
  facts.is_build = error.stage == net::NetworkStage::build_request;
  facts.is_timeout = error.stage == net::NetworkStage::timeout || error.os_errno == ETIMEDOUT;
  // A time limit that ran out while connecting is a time-out, not a failed connection.
  facts.is_connect = error.stage == net::NetworkStage::connect;
  if (error.os_errno != 0) {
    facts.io_error = IoErrorFacts{io_error_kind_name(error.os_errno), error.os_errno};
  } else if (error.curl_code == kCurlGotNothing || error.curl_code == kCurlPartialFile) {
    // The peer closed the stream early: no system error, an end of file.
    facts.io_error = IoErrorFacts{"UnexpectedEof", std::nullopt};
  } else if (error.stage == net::NetworkStage::timeout) {
    facts.io_error = IoErrorFacts{"TimedOut", std::nullopt};
  }
  std::string text = error.message;
  for (const auto& cause : error.causes) text += " " + cause;
  facts.text = core::ascii_lower(text);
  return facts;
}

CloudTransportCategory classify_transport_facts(const TransportFacts& facts, const net::HttpError& error,
                                                bool proxy_route) {
  using C = CloudTransportCategory;
  if (facts.is_build) return C::builder;
  if (facts.is_timeout) return C::timeout;
  const std::string_view kind = facts.io_error ? facts.io_error->kind : std::string_view();
  if (kind == "ConnectionReset" || kind == "ConnectionAborted" || kind == "BrokenPipe") return C::connection_reset;
  if (contains_any(facts.text, {"connection reset", "connection was reset", "forcibly closed"})) {
    return C::connection_reset;
  }
  if (kind == "UnexpectedEof") return C::connection_closed;
  if (contains_any(facts.text, {"connection closed", "incomplete message"})) return C::connection_closed;
  if (contains_any(facts.text, {"certificate", "tls", "handshake"})) return C::tls;
  if (!facts.is_connect) {
    if (error.stage == net::NetworkStage::send_request) return C::request;
    if (error.stage == net::NetworkStage::body) return C::response_body;
    return C::network;
  }
  if (proxy_route) return C::proxy_connect;
  if (contains_any(facts.text, {"dns", "resolve"})) return C::dns;
  return C::connect;
}

CloudTransportCategory classify_transport_error(const net::HttpError& error, bool proxy_route) {
  return classify_transport_facts(transport_facts(error), error, proxy_route);
}

}  // namespace velmora::cloud
