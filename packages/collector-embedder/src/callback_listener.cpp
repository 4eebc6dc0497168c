#include "callback_listener.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace wendlow::embedder {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long an answered connection waits for the peer to close its side, so that the answer is
// not lost to a reset when the peer sent more than its head, and how long closing the listener
// waits for answers still being sent.
constexpr auto kLingerTime = 1s;
// A peer that goes on sending after its answer is cut off after this much more.
constexpr std::size_t kLingerBytes = 64 * 1024;
// The listener looks at deadlines and at the closing flag at least this often, and at the
// attempt's answers this often while a request waits for one.
constexpr auto kIdleTick = 100ms;
constexpr auto kAnswerTick = 2ms;
// After a failed accept (no descriptors left, say) the listener tries again after this long.
constexpr auto kAcceptPause = 100ms;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Internal Server Error";
  }
}

std::string render(const ListenerAnswer& answer) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " ";
  out += reason_phrase(answer.status);
  out += "\r\n";
  if (!answer.content_type.empty()) out += "Content-Type: " + answer.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += answer.body;
  return out;
}

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "METHOD SP target SP HTTP/1.x": any token as the method, any target without blanks or control
// characters (a second "?" included), HTTP/1.0 or HTTP/1.1.
bool read_request_line(std::string_view line, std::string& target) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  const auto method = line.substr(0, first);
  const auto raw_target = line.substr(first + 1, second - first - 1);
  const auto version = line.substr(second + 1);
  if (!std::all_of(method.begin(), method.end(), is_token_char)) return false;
  for (const char c : raw_target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  target = std::string(raw_target);
  return true;
}

}  // namespace

RequestHead::State RequestHead::take(std::string_view bytes) {
  if (state_ != State::kIncomplete) return state_;
  bytes_.append(bytes.substr(0, room()));
  for (; scanned_ < bytes_.size(); ++scanned_) {
    if (bytes_[scanned_] != '\n') continue;
    std::string_view line(bytes_.data() + line_start_, scanned_ - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line_start_ = scanned_ + 1;
    if (line.empty()) {
      if (lines_ == 0) continue;  // blank lines before the request line are ignored
      ++scanned_;
      return state_ = finish();
    }
    // The request line and then at most max_header_lines header lines.
    if (++lines_ > limits_.max_header_lines + 1) return state_ = State::kTooLarge;
  }
  if (room() == 0) state_ = State::kTooLarge;
  return state_;
}

RequestHead::State RequestHead::finish() {
  std::string_view head(bytes_);
  while (head.starts_with("\r\n") || head.starts_with("\n")) {
    head.remove_prefix(head.starts_with("\n") ? 1 : 2);
  }
  auto line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!read_request_line(line, target_)) return State::kMalformed;
  // Nothing but the target is kept.
  bytes_ = std::string();
  return State::kComplete;
}

struct CallbackListener::Connection {
  enum class Phase { kReading, kParked, kSending, kLingering };
  Connection(platform::LoopbackSocket s, const ListenerLimits& limits, SteadyClock::time_point now)
      : socket(std::move(s)), head(limits), deadline(now + limits.request_deadline) {}

  void send_answer(const ListenerAnswer& answer, SteadyClock::time_point now,
                   std::chrono::milliseconds time) {
    out = render(answer);
    sent = 0;
    phase = Phase::kSending;
    deadline = now + time;
  }

  platform::LoopbackSocket socket;
  RequestHead head;
  Phase phase = Phase::kReading;
  SteadyClock::time_point deadline;
  std::uint64_t id = 0;
  std::string out;
  std::size_t sent = 0;
  std::size_t discarded = 0;  // bytes read and thrown away after the answer
};

CallbackListener::CallbackListener(ListenerLimits limits) : limits_(limits) {}

CallbackListener::~CallbackListener() { close(); }

Status CallbackListener::open() {
  auto listening = platform::listen_on_loopback();
  if (!listening) return std::move(listening).error();
  socket_ = std::move(listening->socket);
  port_ = listening->port;
  thread_ = std::thread([this] { serve(); });
  return {};
}

void CallbackListener::serve() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<platform::SocketWait> waits;
  std::array<char, 4096> buffer{};
  std::uint64_t next_id = 1;
  auto accept_again = SteadyClock::now();
  std::optional<SteadyClock::time_point> stop_by;  // set once closing began

  for (;;) {
    auto now = SteadyClock::now();
    if (!stop_by && stopping_) {
      // Closing: no more connections or reading; parked requests are dropped with a 500, and
      // answers already given are still sent for a short while.
      stop_by = now + kLingerTime;
      socket_.close();
    }
    {
      std::lock_guard lock(mu_);
      for (auto& c : connections) {
        if (c->phase != Connection::Phase::kParked) continue;
        if (auto it = answers_.find(c->id); it != answers_.end()) {
          c->send_answer(it->second, now, limits_.request_deadline);
          answers_.erase(it);
        } else if (stop_by) {
          c->send_answer(ListenerAnswer{}, now, kLingerTime);
        }
      }
    }
    if (stop_by) {
      // An answered connection is closed once its answer is out; nothing more is read from it.
      std::erase_if(connections, [](const auto& c) {
        return c->phase == Connection::Phase::kReading || c->phase == Connection::Phase::kLingering;
      });
      if (connections.empty() || now >= *stop_by) break;
    }

    // One wait over the listening socket and every connection that has something to do.
    waits.clear();
    const bool accepting = !stop_by && now >= accept_again;
    if (accepting) waits.push_back({&socket_, false});
    auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(kIdleTick);
    if (!accepting && !stop_by)
      tick = std::min(tick, std::chrono::ceil<std::chrono::milliseconds>(accept_again - now));
    for (auto& c : connections) {
      if (c->phase == Connection::Phase::kParked) {
        tick = std::min<std::chrono::milliseconds>(tick, kAnswerTick);
        continue;
      }
      waits.push_back({&c->socket, c->phase == Connection::Phase::kSending});
      tick =
          std::min(tick, std::max(std::chrono::milliseconds(0),
                                  std::chrono::ceil<std::chrono::milliseconds>(c->deadline - now)));
    }
    if (auto waited = platform::wait_for_sockets(waits, tick); !waited) {
      std::lock_guard lock(mu_);
      failure_ = std::move(waited).error().what();
      cv_.notify_all();
      break;
    }
    now = SteadyClock::now();

    std::size_t w = 0;
    if (accepting && waits[w++].ready) {
      for (;;) {
        auto accepted = platform::accept_connection(socket_);
        if (!accepted) {
          accept_again = now + kAcceptPause;
          break;
        }
        if (!accepted->has_value()) break;
        connections.push_back(std::make_unique<Connection>(std::move(**accepted), limits_, now));
      }
    }

    std::vector<Connection*> done;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = *connections[i];
      if (c.phase == Connection::Phase::kParked) continue;
      // A connection accepted in this round has no wait entry yet.
      const bool ready = w < waits.size() && waits[w].socket == &c.socket && waits[w++].ready;
      if (ready) {
        switch (c.phase) {
          case Connection::Phase::kReading: {
            auto got = platform::receive_some(
                c.socket, std::span(buffer.data(), std::min(buffer.size(), c.head.room())));
            if (!got || got->ended) {
              done.push_back(&c);
              break;
            }
            switch (c.head.take(std::string_view(buffer.data(), got->bytes))) {
              case RequestHead::State::kIncomplete:
                break;
              case RequestHead::State::kComplete: {
                c.phase = Connection::Phase::kParked;
                c.id = next_id++;
                std::lock_guard lock(mu_);
                waiting_.push_back({c.id, c.head.target()});
                cv_.notify_all();
                break;
              }
              case RequestHead::State::kTooLarge:
                c.send_answer({431, "", ""}, now, limits_.request_deadline);
                break;
              case RequestHead::State::kMalformed:
                c.send_answer({400, "", ""}, now, limits_.request_deadline);
                break;
            }
            break;
          }
          case Connection::Phase::kSending: {
            auto sent = platform::send_some(c.socket, std::string_view(c.out).substr(c.sent));
            if (!sent) {
              done.push_back(&c);
              break;
            }
            c.sent += *sent;
            if (c.sent == c.out.size()) {
              platform::shutdown_sending(c.socket);
              c.out = std::string();
              c.phase = Connection::Phase::kLingering;
              c.deadline = std::min(c.deadline, now + kLingerTime);
            }
            break;
          }
          case Connection::Phase::kLingering: {
            auto got = platform::receive_some(c.socket, buffer);
            if (!got || got->ended || (c.discarded += got->bytes) > kLingerBytes) {
              done.push_back(&c);
            }
            break;
          }
          case Connection::Phase::kParked:
            break;
        }
      }
      // The deadline covers the whole request: a head still incomplete then is cut off.
      if (c.phase != Connection::Phase::kParked && now >= c.deadline) done.push_back(&c);
    }
    // Too many unfinished connections: the oldest go, so the newest (the browser's, which sends
    // its request at once) is always read.
    std::size_t reading = 0;
    for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
      if ((*it)->phase == Connection::Phase::kReading && ++reading > limits_.max_open_connections) {
        done.push_back(it->get());
      }
    }
    std::erase_if(connections, [&](const auto& c) {
      return std::find(done.begin(), done.end(), c.get()) != done.end();
    });
  }

  connections.clear();
  socket_.close();
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

Result<std::optional<ListenerRequest>> CallbackListener::next_request(
    SteadyClock::time_point deadline) {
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
}

void CallbackListener::close() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  waiting_.clear();
}

}  // namespace wendlow::embedder
