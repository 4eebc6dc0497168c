#include "callback_listener.hpp"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace wendlow::embedder {
namespace {

// The browser sends its one request at once; an idle connection (a speculative preconnect) holds
// a server thread only this long, which bounds how long closing the listener can take.
constexpr auto kReadTimeout = std::chrono::seconds(2);

std::string errno_text(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
}

// Set on a server thread when the attempt's answer is an error status, for which the server
// calls the error handler next: that call must keep the answer, not hand the request over again.
thread_local bool t_attempt_answered_error = false;

// A browser's callback carries a dozen short headers. A request with more, or with more header
// bytes, is refused with 431 and never reaches the attempt. (Each header line is also bounded by
// the server itself.)
constexpr std::size_t kMaxHeaderCount = 64;
constexpr std::size_t kMaxHeaderBytes = 16384;

bool headers_within_bounds(const httplib::Request& req) {
  if (req.headers.size() > kMaxHeaderCount) return false;
  std::size_t bytes = 0;
  for (const auto& [name, value] : req.headers) bytes += name.size() + value.size() + 4;
  return bytes <= kMaxHeaderBytes;
}

void fill_response(ListenerAnswer answer, httplib::Response& res) {
  res.status = answer.status;
  if (!answer.content_type.empty()) {
    res.set_content(answer.body, answer.content_type.c_str());
  } else {
    res.body = std::move(answer.body);
  }
}

}  // namespace

CallbackListener::CallbackListener() : server_(std::make_unique<httplib::Server>()) {}

CallbackListener::~CallbackListener() { close(); }

Status CallbackListener::open() {
  server_->set_read_timeout(kReadTimeout);
  server_->set_write_timeout(kReadTimeout);
  // One request per connection: nothing waits on an idle keep-alive connection at close.
  server_->set_keep_alive_max_count(1);
  // Every request, whatever its method and path, goes to the attempt before any routing.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!headers_within_bounds(req)) {
      res.status = 431;
      t_attempt_answered_error = true;
      return httplib::Server::HandlerResponse::Handled;
    }
    ListenerAnswer answer;
    park(req.target, answer);
    fill_response(std::move(answer), res);
    t_attempt_answered_error = res.status >= 400;
    return httplib::Server::HandlerResponse::Handled;
  });
  // The server refuses some whole request lines with 400 before any handler runs: a target with a
  // second "?" (legal inside a query) or a method it does not know. The attempt looks at neither
  // the method nor anything but the target, so such a request goes to it like any other.
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) {
        if (std::exchange(t_attempt_answered_error, false)) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        const bool whole_request_line =
            !req.target.empty() && (req.version == "HTTP/1.1" || req.version == "HTTP/1.0");
        if (res.status != 400 || !whole_request_line) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        ListenerAnswer answer;
        park(req.target, answer);
        fill_response(std::move(answer), res);
        return httplib::Server::HandlerResponse::Handled;
      }));

  errno = 0;
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port < 0) {
    const int err = errno;
    return Error(err != 0 ? errno_text(err) : "cannot listen on 127.0.0.1");
  }
  port_ = port;

  accept_thread_ = std::thread([this] {
    const bool ok = server_->listen_after_bind();
    const int err = errno;
    std::lock_guard lock(mu_);
    accept_ended_ = true;
    if (!ok && !closed_) failure_ = err != 0 ? errno_text(err) : "the listener stopped accepting";
    cv_.notify_all();
  });
  // stop() only reaches a server that has started running; wait for that before going on.
  for (;;) {
    if (server_->is_running()) break;
    {
      std::lock_guard lock(mu_);
      if (accept_ended_) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void CallbackListener::park(const std::string& target, ListenerAnswer& out) {
  std::unique_lock lock(mu_);
  if (closed_) return;  // dropped: the default answer is 500, empty
  const std::uint64_t id = next_id_++;
  waiting_.push_back({id, target});
  cv_.notify_all();
  cv_.wait(lock, [&] { return closed_ || answers_.count(id) != 0; });
  if (auto it = answers_.find(id); it != answers_.end()) {
    out = std::move(it->second);
    answers_.erase(it);
  }
}

Result<std::optional<ListenerRequest>> CallbackListener::next_request(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return !waiting_.empty() || failure_.has_value(); });
  if (!waiting_.empty()) {
    ListenerRequest request = std::move(waiting_.front());
    waiting_.pop_front();
    return std::optional<ListenerRequest>(std::move(request));
  }
  if (failure_) return Error(*failure_);
  return std::optional<ListenerRequest>();
}

void CallbackListener::answer(std::uint64_t id, ListenerAnswer answer) {
  std::lock_guard lock(mu_);
  answers_[id] = std::move(answer);
  cv_.notify_all();
}

void CallbackListener::close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    waiting_.clear();
    cv_.notify_all();
  }
  if (accept_thread_.joinable()) {
    server_->stop();
    accept_thread_.join();  // also waits for the threads that are still answering
  }
}

}  // namespace wendlow::embedder
