// (winsock2.h before windows.h)
#include "wendlow/platform/loopback_socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "win_text.hpp"

namespace wendlow::platform {
namespace {

SOCKET socket_of(const LoopbackSocket& socket) { return static_cast<SOCKET>(socket.handle()); }

Error socket_error(int code) {
  return Error(windows_os::system_error_text(static_cast<DWORD>(code)));
}
Error last_socket_error() { return socket_error(WSAGetLastError()); }

// Winsock is started once for the process and never stopped.
Status start_winsock() {
  static int result = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0) return socket_error(result);
  return {};
}

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

Status make_non_blocking(SOCKET s) {
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return last_socket_error();
  return {};
}

Result<LoopbackSocket> new_socket() {
  if (auto started = start_winsock(); !started) return std::move(started).error();
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_socket_error();
  return LoopbackSocket(static_cast<std::uintptr_t>(s));
}

}  // namespace

void LoopbackSocket::close() {
  if (handle_ != kNone) closesocket(static_cast<SOCKET>(handle_));
  handle_ = kNone;
}

Result<LoopbackListenSocket> listen_on_loopback() {
  auto socket = new_socket();
  if (!socket) return std::move(socket).error();
  const SOCKET s = socket_of(*socket);
  // Without this another program could bind the same address and port and take connections.
  BOOL exclusive = TRUE;
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0) {
    return last_socket_error();
  }
  sockaddr_in address = loopback_address(0);
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, SOMAXCONN) != 0) {
    return last_socket_error();
  }
  if (auto st = make_non_blocking(s); !st) return std::move(st).error();
  int size = sizeof address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return last_socket_error();
  }
  return LoopbackListenSocket{std::move(*socket), ntohs(address.sin_port)};
}

Result<LoopbackSocket> connect_to_loopback(int port) {
  auto socket = new_socket();
  if (!socket) return std::move(socket).error();
  const sockaddr_in address = loopback_address(port);
  if (connect(socket_of(*socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return last_socket_error();
  }
  // Connected while blocking (a loopback connection completes at once), then like every other.
  if (auto st = make_non_blocking(socket_of(*socket)); !st) return std::move(st).error();
  return std::move(*socket);
}

Result<std::optional<LoopbackSocket>> accept_connection(const LoopbackSocket& listener) {
  const SOCKET s = accept(socket_of(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAECONNRESET) return std::optional<LoopbackSocket>();
    return socket_error(err);
  }
  LoopbackSocket socket(static_cast<std::uintptr_t>(s));
  // An accepted socket takes the listener's mode; set it anyway so nothing depends on that.
  if (auto st = make_non_blocking(s); !st) return std::move(st).error();
  return std::optional<LoopbackSocket>(std::move(socket));
}

Result<Received> receive_some(const LoopbackSocket& socket, std::span<char> buffer) {
  const int len = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  const int n = recv(socket_of(socket), buffer.data(), len, 0);
  if (n > 0) return Received{static_cast<std::size_t>(n), false, false};
  if (n == 0) return Received{0, false, true};
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return Received{0, true, false};
  if (err == WSAECONNRESET || err == WSAECONNABORTED) return Received{0, false, true};
  return socket_error(err);
}

Result<std::size_t> send_some(const LoopbackSocket& socket, std::string_view bytes) {
  const int len = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  const int n = send(socket_of(socket), bytes.data(), len, 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return std::size_t{0};
  return socket_error(err);
}

void shutdown_sending(const LoopbackSocket& socket) { shutdown(socket_of(socket), SD_SEND); }

Status wait_for_sockets(std::span<SocketWait> waits, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> fds(waits.size());
  for (std::size_t i = 0; i < waits.size(); ++i) {
    fds[i].fd = socket_of(*waits[i].socket);
    fds[i].events = waits[i].for_sending ? POLLWRNORM : POLLRDNORM;
    waits[i].ready = false;
  }
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  if (fds.empty()) {
    Sleep(static_cast<DWORD>(ms));
    return {};
  }
  if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<INT>(ms)) == SOCKET_ERROR) {
    return last_socket_error();
  }
  for (std::size_t i = 0; i < waits.size(); ++i) waits[i].ready = fds[i].revents != 0;
  return {};
}

}  // namespace wendlow::platform
