#pragma once
// The loopback HTTP listener of one sign-in attempt. One thread of its own serves every
// connection at once: it reads each request head up to a byte and a line limit, within a deadline
// for the whole request, and parks every complete request, whatever its method and target, until
// the attempt decides its answer; the attempt takes them one at a time, in arrival order. So a
// connection that sends slowly, or sends too much, costs a bounded buffer and never holds back
// the browser's callback on another connection. Each connection carries one request and is closed
// after its answer. Requests still parked when the listener closes are dropped: they get status
// 500 with an empty body.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "wendlow/platform/error.hpp"
#include "wendlow/platform/loopback_socket.hpp"

namespace wendlow::embedder {

struct ListenerAnswer {
  int status = 500;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
};

struct ListenerRequest {
  std::uint64_t id = 0;
  std::string target;  // path and query exactly as received
};

// What one connection may cost. A browser's callback is one short head sent at once.
struct ListenerLimits {
  std::size_t max_head_bytes = 16 * 1024;  // request line, header lines and the blank line
  std::size_t max_header_lines = 64;
  std::chrono::milliseconds request_deadline{10'000};  // from accepting to the complete head
  std::size_t max_open_connections = 64;               // beyond it the oldest unfinished one is cut
};

class CallbackListener {
 public:
  explicit CallbackListener(ListenerLimits limits = {});
  ~CallbackListener();  // closes
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  // Binds 127.0.0.1 on a port the OS picks and starts serving. The error is the bare reason.
  Status open();
  int port() const { return port_; }

  // The next request, none when `deadline` passes first; an error when the listener failed.
  Result<std::optional<ListenerRequest>> next_request(std::chrono::steady_clock::time_point deadline);

  // Sends the answer of a request taken with next_request (sending failures are not reported).
  void answer(std::uint64_t id, ListenerAnswer answer);

  // Drops every parked request, stops serving and waits for the listener's thread.
  void close();

 private:
  struct Connection;
  void serve();

  ListenerLimits limits_;
  platform::LoopbackSocket socket_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ListenerRequest> waiting_;
  std::map<std::uint64_t, ListenerAnswer> answers_;
  bool closed_ = false;
  std::optional<std::string> failure_;
};

// The head of one request, read so far: the bytes, whether the blank line that ends it has come,
// and the verdict once it has (or once a limit is passed).
class RequestHead {
 public:
  enum class State { kIncomplete, kComplete, kTooLarge, kMalformed };
  explicit RequestHead(const ListenerLimits& limits) : limits_(limits) {}

  // How many more bytes may be read into the head.
  std::size_t room() const { return limits_.max_head_bytes - bytes_.size(); }
  // Takes received bytes (at most room()); returns the state after them.
  State take(std::string_view bytes);
  State state() const { return state_; }
  // The request target, once complete.
  const std::string& target() const { return target_; }

 private:
  State finish();

  ListenerLimits limits_;
  std::string bytes_;
  std::size_t scanned_ = 0;     // bytes already looked at for line ends
  std::size_t line_start_ = 0;  // where the line being read begins
  std::size_t lines_ = 0;       // complete lines so far, the request line included
  State state_ = State::kIncomplete;
  std::string target_;
};

}  // namespace wendlow::embedder
