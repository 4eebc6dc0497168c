#pragma once
// A scripted stand-in for the ingest service, for tests and benchmarks. It listens on 127.0.0.1
// only, speaks just enough HTTP/1.1 for one request per connection, records every request's raw
// bytes and headers in arrival order, and answers each from a script.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wendlow/platform/loopback_socket.hpp"

namespace wendlow::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;                                          // raw bytes, as received
  std::string header(std::string_view name) const;           // case-insensitive, "" when absent
};

struct ScriptedReply {
  int status = 202;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // wait before answering
  bool truncate_body = false;          // announce the body, send half of it, close
  bool close_without_answer = false;   // read the request, then close the connection
  // Blanks after `body`, announced in Content-Length and streamed from a small buffer until sent
  // or the client goes away: a huge answer that costs the server no memory.
  std::uint64_t body_padding = 0;
};

class FakeIngestServer {
 public:
  // `script` is called for every request with the request and its arrival number (from 0).
  using Script = std::function<ScriptedReply(const RecordedRequest&, std::size_t)>;

  explicit FakeIngestServer(Script script = {});
  ~FakeIngestServer();
  FakeIngestServer(const FakeIngestServer&) = delete;
  FakeIngestServer& operator=(const FakeIngestServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_script(Script script);
  // Off: requests are recorded without their bodies (a long benchmark would hold them all).
  void set_keep_bodies(bool keep) { keep_bodies_ = keep; }
  // Answers with "Connection: keep-alive" and reads further requests on the same connection, as
  // a real service does; without it every answer closes its connection.
  void set_keep_alive(bool keep) { keep_alive_ = keep; }
  // The connections accepted so far.
  std::size_t connection_count() const { return connections_accepted_; }

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Blocks until at least `n` requests arrived or the timeout passed; true when they did.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Bytes of answers (status line, headers and body) sent so far.
  std::uint64_t answer_bytes_sent() const { return answer_bytes_sent_; }

  // Inflates a gzip body; empty with ok=false when it is not a gzip stream.
  static std::pair<bool, std::string> gunzip(const std::string& body);

 private:
  void accept_loop();
  void serve(platform::LoopbackSocket& connection);
  // Reads and answers one request; true when the connection stays open for the next one.
  bool serve_one(platform::LoopbackSocket& connection, std::string& data,
                 const std::function<bool()>& read_more);

  platform::LoopbackSocket listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keep_bodies_{true};
  std::atomic<bool> keep_alive_{false};
  std::atomic<std::size_t> connections_accepted_{0};
  std::atomic<std::uint64_t> answer_bytes_sent_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Script script_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace wendlow::testing
