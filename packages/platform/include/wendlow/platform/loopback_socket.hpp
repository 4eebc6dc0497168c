#pragma once
// TCP on the IPv4 loopback interface for the program's own small listeners: a listening socket on
// 127.0.0.1 with a port the operating system picks, the connections it accepts, and one wait for
// readiness over many sockets. Every socket is non-blocking: a call never waits, the wait does.
// Error texts are the system's bare reasons; callers add the context.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

// One owned socket; closed when destroyed.
class LoopbackSocket {
 public:
  LoopbackSocket() = default;
  ~LoopbackSocket() { close(); }
  LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(other.release()) {}
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool is_open() const { return handle_ != kNone; }
  void close();

  // The system's handle (a file descriptor or a SOCKET), for the platform sources only.
  static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};
  explicit LoopbackSocket(std::uintptr_t handle) : handle_(handle) {}
  std::uintptr_t handle() const { return handle_; }

 private:
  std::uintptr_t release() {
    const auto h = handle_;
    handle_ = kNone;
    return h;
  }
  std::uintptr_t handle_ = kNone;
};

struct LoopbackListenSocket {
  LoopbackSocket socket;
  int port = 0;
};

// Listens on 127.0.0.1 at a port the system picks; no other program can bind the same port.
Result<LoopbackListenSocket> listen_on_loopback();

// A connection to 127.0.0.1:port (for tests and tools).
Result<LoopbackSocket> connect_to_loopback(int port);

// The next waiting connection of a listening socket; none when no connection is waiting.
Result<std::optional<LoopbackSocket>> accept_connection(const LoopbackSocket& listener);

struct Received {
  std::size_t bytes = 0;     // bytes placed in the buffer
  bool would_block = false;  // nothing was waiting
  bool ended = false;        // the peer ended its side (or reset the connection)
};
// What is waiting, up to `buffer.size()` bytes.
Result<Received> receive_some(const LoopbackSocket& socket, std::span<char> buffer);

// Sends what fits now: the number of bytes taken (0 when the socket's buffer is full). A peer that
// is gone is an error, never a signal.
Result<std::size_t> send_some(const LoopbackSocket& socket, std::string_view bytes);

// Sends no more: the peer reads the end of the stream after what was sent.
void shutdown_sending(const LoopbackSocket& socket);

struct SocketWait {
  const LoopbackSocket* socket = nullptr;
  bool for_sending = false;  // else for receiving (or accepting)
  bool ready = false;        // set by wait_for_sockets; also when the socket failed or hung up
};
// Waits until one of `waits` is ready or `timeout` passes (then none is ready).
Status wait_for_sockets(std::span<SocketWait> waits, std::chrono::milliseconds timeout);

}  // namespace wendlow::platform
