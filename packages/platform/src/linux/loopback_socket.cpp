#include "wendlow/platform/loopback_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "os_error.hpp"

namespace wendlow::platform {
namespace {

using linux_os::errno_error;

int fd_of(const LoopbackSocket& socket) { return static_cast<int>(socket.handle()); }

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

void LoopbackSocket::close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

Result<LoopbackListenSocket> listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno_error(errno);
  LoopbackListenSocket out{LoopbackSocket(static_cast<std::uintptr_t>(fd)), 0};
  sockaddr_in address = loopback_address(0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    return errno_error(errno);
  }
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return errno_error(errno);
  }
  out.port = ntohs(address.sin_port);
  return out;
}

Result<LoopbackSocket> connect_to_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno_error(errno);
  LoopbackSocket socket(static_cast<std::uintptr_t>(fd));
  const sockaddr_in address = loopback_address(port);
  int rc;
  while ((rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 &&
         errno == EINTR) {
  }
  if (rc != 0) return errno_error(errno);
  // Connected while blocking (a loopback connection completes at once), then like every other.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno_error(errno);
  return socket;
}

Result<std::optional<LoopbackSocket>> accept_connection(const LoopbackSocket& listener) {
  for (;;) {
    const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0)
      return std::optional<LoopbackSocket>(LoopbackSocket(static_cast<std::uintptr_t>(fd)));
    const int err = errno;
    if (err == EINTR) continue;
    // A connection that was reset before it was taken is simply gone.
    if (would_block(err) || err == ECONNABORTED) return std::optional<LoopbackSocket>();
    return errno_error(err);
  }
}

Result<Received> receive_some(const LoopbackSocket& socket, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket), buffer.data(), buffer.size(), 0);
    if (n > 0) return Received{static_cast<std::size_t>(n), false, false};
    if (n == 0) return Received{0, false, true};
    const int err = errno;
    if (err == EINTR) continue;
    if (would_block(err)) return Received{0, true, false};
    if (err == ECONNRESET) return Received{0, false, true};
    return errno_error(err);
  }
}

Result<std::size_t> send_some(const LoopbackSocket& socket, std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = errno;
    if (err == EINTR) continue;
    if (would_block(err)) return std::size_t{0};
    return errno_error(err);
  }
}

void shutdown_sending(const LoopbackSocket& socket) { ::shutdown(fd_of(socket), SHUT_WR); }

Status wait_for_sockets(std::span<SocketWait> waits, std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds(waits.size());
  for (std::size_t i = 0; i < waits.size(); ++i) {
    fds[i].fd = fd_of(*waits[i].socket);
    fds[i].events = waits[i].for_sending ? POLLOUT : POLLIN;
    waits[i].ready = false;
  }
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  int rc;
  while ((rc = ::poll(fds.data(), fds.size(), static_cast<int>(ms))) < 0 && errno == EINTR) {
  }
  if (rc < 0) return errno_error(errno);
  for (std::size_t i = 0; i < waits.size(); ++i) waits[i].ready = fds[i].revents != 0;
  return {};
}

}  // namespace wendlow::platform
