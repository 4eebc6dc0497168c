#include "callback_listener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/resident_memory.hpp"
#include "wendlow/platform/loopback_socket.hpp"

namespace wendlow::embedder {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using platform::LoopbackSocket;
using testing::resident_bytes;

std::string header_lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "X-H" + std::to_string(i) + ": v\r\n";
  return out;
}

TEST(RequestHead, StopsAtTheLimitsAndKeepsOnlyTheTarget) {
  using State = RequestHead::State;
  struct Case {
    std::string name, bytes;
    State state;
    std::string target = "";
  };
  const std::string big_value(16 * 1024, 'a');
  const Case cases[] = {
      {"plain", "GET /callback?state=1 HTTP/1.1\r\nHost: x\r\n\r\n", State::kComplete,
       "/callback?state=1"},
      {"line_feeds_only", "GET /a HTTP/1.0\nHost: x\n\n", State::kComplete, "/a"},
      {"blank_lines_first", "\r\n\r\nGET /a HTTP/1.1\r\n\r\n", State::kComplete, "/a"},
      {"any_method_and_second_question_mark", "BREW /cb?a=why?not HTTP/1.1\r\n\r\n",
       State::kComplete, "/cb?a=why?not"},
      {"sixty_four_headers", "GET / HTTP/1.1\r\n" + header_lines(64) + "\r\n", State::kComplete,
       "/"},
      {"sixty_five_headers", "GET / HTTP/1.1\r\n" + header_lines(65) + "\r\n", State::kTooLarge},
      // Refused as soon as the 65th line ends, without waiting for the rest of the head.
      {"sixty_five_headers_so_far", "GET / HTTP/1.1\r\n" + header_lines(65), State::kTooLarge},
      {"head_over_the_byte_limit", "GET / HTTP/1.1\r\nX: " + big_value, State::kTooLarge},
      {"still_coming", "GET / HTTP/1.1\r\nHost: x\r\n", State::kIncomplete},
      {"no_version", "GET /a\r\n\r\n", State::kMalformed},
      {"other_protocol", "GET /a SPDY/3\r\n\r\n", State::kMalformed},
      {"blank_in_target", "GET /a b HTTP/1.1\r\n\r\n", State::kMalformed},
      {"control_in_target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), State::kMalformed},
      {"empty_method", " /a HTTP/1.1\r\n\r\n", State::kMalformed},
      {"separator_in_method", "G(T /a HTTP/1.1\r\n\r\n", State::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerLimits limits;
    RequestHead head(limits);
    // Fed in small pieces, as a slow sender would.
    State state = State::kIncomplete;
    for (std::size_t at = 0; at < c.bytes.size() && state == State::kIncomplete; at += 7) {
      state =
          head.take(std::string_view(c.bytes).substr(at, std::min<std::size_t>(7, head.room())));
    }
    EXPECT_EQ(state, c.state);
    if (c.state == State::kComplete) {
      EXPECT_EQ(head.target(), c.target);
    }
    EXPECT_LE(head.room(), limits.max_head_bytes);
  }
}

// The attempt's side: answers every request with 404 until the one whose target is /done.
class Attempt {
 public:
  explicit Attempt(CallbackListener& listener) : listener_(listener) {
    thread_ = std::thread([this] {
      for (;;) {
        auto next = listener_.next_request(SteadyClock::now() + 30s);
        if (!next || !*next) return;
        const bool done = (*next)->target == "/done";
        listener_.answer((*next)->id, {done ? 200 : 404, "text/plain", done ? "ok" : ""});
        if (done) return;
      }
    });
  }
  ~Attempt() { thread_.join(); }

 private:
  CallbackListener& listener_;
  std::thread thread_;
};

// Waits for the socket to be readable and reads everything until the peer ends (or `limit`
// passes); the text read.
std::string read_answer(const LoopbackSocket& socket, SteadyClock::duration limit = 5s) {
  std::string out;
  char buf[4096];
  const auto until = SteadyClock::now() + limit;
  while (SteadyClock::now() < until) {
    platform::SocketWait wait{&socket};
    if (!platform::wait_for_sockets(std::span(&wait, 1), 50ms) || !wait.ready) continue;
    auto got = platform::receive_some(socket, buf);
    if (!got || got->ended) break;
    out.append(buf, got->bytes);
  }
  return out;
}

bool send_everything(const LoopbackSocket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = platform::send_some(socket, bytes);
    if (!sent) return false;
    bytes.remove_prefix(*sent);
    if (*sent == 0) {
      platform::SocketWait wait{&socket, true};
      (void)platform::wait_for_sockets(std::span(&wait, 1), 50ms);
    }
  }
  return true;
}

TEST(CallbackListener, RefusesAnEndlessHeadAfterItsLimitWithMemoryFlat) {
  CallbackListener listener;
  ASSERT_TRUE(listener.open());
  const std::size_t before = resident_bytes();

  // 8 KB header lines for as long as the listener takes them, up to 1 GiB, whatever it answers.
  auto client = platform::connect_to_loopback(listener.port());
  ASSERT_TRUE(client.ok());
  const std::string line = "X-Fill: " + std::string(8000, 'f') + "\r\n";
  std::string answer;
  std::uint64_t pushed = 0;
  ASSERT_TRUE(send_everything(*client, "GET /callback HTTP/1.1\r\n"));
  while (pushed < (1ull << 30)) {
    auto sent = platform::send_some(*client, line);
    if (!sent) break;  // cut off
    pushed += *sent;
    platform::SocketWait waits[2] = {{&*client, false}, {&*client, true}};
    (void)platform::wait_for_sockets(waits, 100ms);
    char buf[512];
    if (auto got = platform::receive_some(*client, buf); got.ok()) answer.append(buf, got->bytes);
  }
  // What arrived before the connection was cut is still there to read.
  answer += read_answer(*client, std::chrono::seconds(1));
  const std::size_t after = resident_bytes();
  // Cut off once the kernel's buffers and a little more were full.
  EXPECT_LT(pushed, 64u << 20) << "never cut off";
  EXPECT_EQ(answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answer;
  // The head is never kept beyond its 16 KiB, however much was sent.
  EXPECT_LT(after, before + (8u << 20)) << "before " << before << " after " << after;
}

TEST(CallbackListener, RefusesTooManyHeaderLines) {
  CallbackListener listener;
  ASSERT_TRUE(listener.open());
  auto client = platform::connect_to_loopback(listener.port());
  ASSERT_TRUE(client.ok());
  // The head never ends, but the 65th header line is enough to refuse it.
  ASSERT_TRUE(send_everything(*client, "GET /callback HTTP/1.1\r\n" + header_lines(65)));
  EXPECT_EQ(read_answer(*client).rfind("HTTP/1.1 431 ", 0), 0u);
}

TEST(CallbackListener, SlowSendersAreCutAtTheirDeadlineAndHoldNothingBack) {
  ListenerLimits limits;
  limits.request_deadline = 1500ms;
  CallbackListener listener(limits);
  ASSERT_TRUE(listener.open());
  Attempt attempt(listener);

  // 40 connections that each send one header line every 100 ms and never finish.
  std::vector<LoopbackSocket> slow;
  for (int i = 0; i < 40; ++i) {
    auto c = platform::connect_to_loopback(listener.port());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(send_everything(*c, "GET /slow HTTP/1.1\r\n"));
    slow.push_back(std::move(*c));
  }
  const auto slow_start = SteadyClock::now();
  std::atomic<bool> trickling = true;
  std::atomic<int> cut = 0;
  std::thread trickle([&] {
    std::vector<bool> ended(slow.size(), false);
    while (trickling) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        if (ended[i]) continue;
        char buf[256];
        auto got = platform::receive_some(slow[i], buf);
        if (!platform::send_some(slow[i], "X-Slow: 1\r\n").ok() || !got.ok() || got->ended) {
          ended[i] = true;
          ++cut;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  });

  std::this_thread::sleep_for(300ms);
  // The browser's callback on a connection of its own is answered at once.
  auto browser = platform::connect_to_loopback(listener.port());
  ASSERT_TRUE(browser.ok());
  const auto sent_at = SteadyClock::now();
  ASSERT_TRUE(send_everything(*browser, "GET /done HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string answer = read_answer(*browser);
  const auto answered_in = SteadyClock::now() - sent_at;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
  EXPECT_EQ(cut.load(), 0) << "slow connections cut before their deadline";
  EXPECT_LT(answered_in, 1s);

  // Every slow connection ends at its deadline, not before, and not much later.
  while (cut < static_cast<int>(slow.size()) && SteadyClock::now() - slow_start < 5s) {
    std::this_thread::sleep_for(20ms);
  }
  const auto all_cut_after = SteadyClock::now() - slow_start;
  trickling = false;
  trickle.join();
  EXPECT_EQ(cut.load(), 40);
  EXPECT_GE(all_cut_after, limits.request_deadline - 100ms);
  EXPECT_LT(all_cut_after, limits.request_deadline + 2s);
}

TEST(CallbackListener, ManyIdleConnectionsDoNotShutOutTheNewest) {
  ListenerLimits limits;
  limits.max_open_connections = 8;
  CallbackListener listener(limits);
  ASSERT_TRUE(listener.open());
  Attempt attempt(listener);
  std::vector<LoopbackSocket> idle;
  for (int i = 0; i < 20; ++i) {
    auto c = platform::connect_to_loopback(listener.port());
    ASSERT_TRUE(c.ok());
    idle.push_back(std::move(*c));
  }
  auto browser = platform::connect_to_loopback(listener.port());
  ASSERT_TRUE(browser.ok());
  ASSERT_TRUE(send_everything(*browser, "GET /done HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(read_answer(*browser).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(CallbackListener, ParkedRequestsAreDroppedWithA500WhenItCloses) {
  CallbackListener listener;
  ASSERT_TRUE(listener.open());
  auto client = platform::connect_to_loopback(listener.port());
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(send_everything(*client, "GET /callback HTTP/1.1\r\n\r\n"));
  auto next = listener.next_request(SteadyClock::now() + 5s);
  ASSERT_TRUE(next.ok() && next->has_value());
  EXPECT_EQ((*next)->target, "/callback");
  listener.close();
  EXPECT_EQ(read_answer(*client),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace wendlow::embedder
