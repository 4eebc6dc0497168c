#pragma once
// The loopback HTTP listener of one sign-in attempt. The server's own threads accept connections
// and park every complete request until the attempt decides its answer, whatever its method and
// also when its target holds more than one "?"; the attempt takes them one at a time, in arrival
// order. Requests still parked when the listener closes, and requests that arrive after, are
// dropped: they get status 500 with an empty body.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "wendlow/platform/error.hpp"

namespace httplib {
class Server;
}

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

class CallbackListener {
 public:
  CallbackListener();
  ~CallbackListener();  // closes
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  // Binds 127.0.0.1 on a port the OS picks and starts accepting. The error is the bare reason.
  Status open();
  int port() const { return port_; }

  // The next request, none when `deadline` passes first; an error when the server stopped
  // accepting on its own.
  Result<std::optional<ListenerRequest>> next_request(std::chrono::steady_clock::time_point deadline);

  // Sends the answer of a request taken with next_request (sending failures are not reported).
  void answer(std::uint64_t id, ListenerAnswer answer);

  // Drops every parked request, stops accepting and waits for the server's threads.
  void close();

 private:
  void park(const std::string& target, ListenerAnswer& out);

  std::unique_ptr<httplib::Server> server_;
  std::thread accept_thread_;
  int port_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ListenerRequest> waiting_;
  std::map<std::uint64_t, ListenerAnswer> answers_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
  bool accept_ended_ = false;
  std::optional<std::string> failure_;
};

}  // namespace wendlow::embedder
